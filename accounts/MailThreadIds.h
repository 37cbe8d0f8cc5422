#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The Message-ID and References of each received mail, kept in a table of
// our own beside mailInfoTable, so that an answer names the mail it answers
// and other clients thread it.
class MailThreadIds
{
public:
    struct Ids
    {
        QString messageId;      // without angle brackets
        QStringList references; // oldest first, without angle brackets
    };

    explicit MailThreadIds(QSqlDatabase db);

    bool remember(const QString &mailId, const Ids &ids);
    Ids of(const QString &mailId) const;

    // The ids of a Message-ID, In-Reply-To or References header value.
    static QStringList idsIn(const QByteArray &headerValue);

private:
    bool ensureTable() const;

    QSqlDatabase m_db;
    mutable bool m_ready = false;
};

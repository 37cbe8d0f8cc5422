#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// Mails written here that belong on an IMAP account's server: a sent mail
// for the server's Sent, a saved draft for its Drafts (replacing the copy
// saved before), or a draft that is gone here (sent, or deleted) and must
// go there too. Kept in a table of the account's database until a sync
// round has put them on the server, so sending or saving never waits for
// the IMAP server and nothing is lost while it is out of reach.
class ImapOutbox
{
public:
    static constexpr const char *Table = "imapOutbox";

    enum class Role { Sent = 0, Drafts = 1 };

    struct Entry
    {
        qint64 seq = 0;
        Role role = Role::Sent;
        QString mailid;
        // Empty: a Drafts entry that only takes the earlier copy away.
        QByteArray message;
    };

    explicit ImapOutbox(QSqlDatabase db);

    // Queues one mail. Only the newest of a draft counts: earlier queued
    // copies of the same draft are dropped.
    bool queue(Role role, const QString &mailid, const QByteArray &message);
    QList<Entry> entries();
    bool done(qint64 seq);
    QString lastError() const { return m_error; }

    // The same for an account by address: nothing (and true) when the
    // account is no IMAP account.
    static bool queueFor(const QString &address, Role role, const QString &mailid, const QByteArray &message);

private:
    bool ensureTable();

    QSqlDatabase m_db;
    QString m_error;
};

#pragma once

#include "app/OperationResult.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Rebuilds stored mails from their kept originals (MailOriginalStore)
// through the decoder of today: after a decoder change, a mail stored with
// the old one reads as a newly received one would. Sender, recipients,
// subject, date, body and attachments are replaced; what the user did with
// the mail (its folder, lock, read mark, quick reply) stays. Each mail is
// one transaction: its new attachment files are written first, the row is
// updated, and only after the commit the old files go; a failed mail keeps
// its row and files as they were.
//
// A mail without an original (written here, received before originals
// were kept) is left as it is and counted.
class MailRedecode : public QObject
{
    Q_OBJECT

public:
    struct Summary
    {
        int redecoded = 0;
        int withoutOriginal = 0;
        QStringList failed; // mail ids
    };

    explicit MailRedecode(const QString &address, QObject *parent = nullptr);
    ~MailRedecode() override;

    // The mails named, or every mail of the account when `mailIds` is empty.
    OperationResult run(const QStringList &mailIds = QStringList());
    Summary summary() const { return m_summary; }

    // A mail's bytes decoded the way a received one is (POP3S way), into a
    // record holding `record.mailid` already; attachments are saved under
    // "Download" as for received mail.
    static void decodeOriginal(const QByteArray &bytes, ReceivedMailRecord &record);

public Q_SLOTS:
    void cancel() { m_cancelled = true; }

Q_SIGNALS:
    void progress(int done, int total);

private:
    bool redecodeOne(const QString &mailId);

    QString m_address;
    QString m_connectionName;
    QSqlDatabase m_db;
    bool m_cancelled = false;
    Summary m_summary;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// A locked mail kept sealed in the account's database: its subject, body,
// quick-reply text, attachment list and the files of its download folder
// go, sealed (MailSeal) to the account's lock key, into a table of their
// own, and the plain copies are removed (the kept original too); the row keeps sender, date, size
// and flags, which is what the list shows. Unsealing writes them back.
//
// Crash safety: sealing commits the sealed copy and the blanked row in one
// transaction before any file is removed; unsealing writes the files before
// the transaction that restores the row. A sealed row is the truth: after
// a crash, recover() removes plain files left beside one. Every mail stays
// whole, sealed or plain.
//
// The database connection must be the account's (its working folder holds
// the download folder). Nothing here asks the service: keys are handed in.
class MailSealStore
{
public:
    static constexpr const char *TableName = "sealedMails";
    // A test may name a step here (environment) to have the process killed
    // there: "sealed-committed", "files-removed", "files-restored".
    static constexpr const char *KillAtVariable = "MAILCLIENT_SEAL_KILL_AT";

    struct Opened
    {
        QString subject;
        QString content;
        QString quickReply;
        QString attachment;
        // Paths relative to the working folder, with their bytes.
        QList<QPair<QString, QByteArray>> files;
        // The mail as the server sent it, where one was kept.
        std::optional<QByteArray> original;
    };

    static bool ensureTable(QSqlDatabase db);
    static bool isSealed(QSqlDatabase db, const QString &mailId);

    // Seals the mail to `publicKey`; a sealed mail is left as it is.
    static bool seal(QSqlDatabase db, const QString &mailId, const QByteArray &publicKey, QString *problem);
    // Reads the sealed mail without writing anything.
    static bool open(QSqlDatabase db, const QString &mailId, const QByteArray &privateKey, Opened *opened,
                     QString *problem);
    // Writes the plain copies back; a mail that is not sealed is left.
    static bool unseal(QSqlDatabase db, const QString &mailId, const QByteArray &privateKey, QString *problem);
    // Removes plain files left beside sealed mails; the count removed.
    static int recover(QSqlDatabase db);
    // Rewrites what the database still holds of removed text: the search
    // index merged, freed pages zeroed, the log emptied into the file.
    static void scrub(QSqlDatabase db);
};

#pragma once

#include "app/OperationResult.h"
#include "retrieval/AttachmentStore.h"

#include <QFile>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class MailRecordStore;
class MboxReader;

// Imports mail files into a folder of an account: .eml files, mbox files
// (either quoting style, see MboxReader) and Maildir folders (their cur/
// and new/ files); a folder of .eml files is read as well. Each message is
// decoded and stored exactly as a received one (ReceivedMessageDecoder,
// MailRecordStore), so it is searchable, threads, keeps its attachments and
// its original bytes.
//
//     auto *import = new MailImport(address, MailRecordTable::Inbox, paths, this);
//     connect(import, &MailImport::progress, ...);
//     connect(import, &MailImport::finished, ...);
//     import->start();      // in slices on the event loop; or run() to the end
//
// A message with the Message-ID and date of a stored mail of the account
// (or the very bytes of one) is skipped and counted as a duplicate. A file
// that cannot be read, is not a mail, or holds a message that cannot be
// stored is named in brokenFiles and the import goes on with the next.
class MailImport : public QObject
{
    Q_OBJECT

public:
    struct Summary
    {
        int imported = 0;
        int duplicates = 0;
        // "PATH" for a whole file, "PATH (message N)" for one mail of an mbox.
        QStringList brokenFiles;
    };

    // Folders mail can be imported into, by the names mailctl uses.
    static int folderByName(const QString &name);

    MailImport(const QString &address, int folder, const QStringList &paths, QObject *parent = nullptr);
    ~MailImport() override;

    // Whether the original bytes are kept beside each mail (the receive
    // runs' setting); on unless told otherwise.
    void setKeepOriginals(bool keep) { m_keepOriginals = keep; }

    // Opens the account and lists the files; on failure nothing runs and
    // no signal follows.
    OperationResult start();
    // start() and then the whole import before returning; finished() is
    // emitted as well.
    OperationResult run();
    Summary summary() const { return m_summary; }

public Q_SLOTS:
    // Stops after the message in progress; what was stored stays and
    // finished() still comes, with a Cancelled result.
    void cancel();

Q_SIGNALS:
    // Bytes of the files read so far, of `total`.
    void progress(qint64 done, qint64 total);
    void finished(const MailImport::Summary &summary, const OperationResult &result);

private:
    struct Source
    {
        QString path;
        bool mbox = false;
    };

    OperationResult prepare();
    // Handles messages for a while; false once everything is done.
    bool step();
    void runSlice();
    void finish(const OperationResult &result);
    void broken(const QString &where, const QString &why);
    void importMessage(const QByteArray &bytes, const QString &where);
    bool isDuplicate(const QString &mailId, const QString &messageId, const QString &date);
    void closeSource();

    QString m_address;
    int m_folder;
    QStringList m_paths;
    bool m_keepOriginals = true;
    bool m_cancelled = false;
    bool m_finished = false;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unique_ptr<MailRecordStore> m_store;
    std::unique_ptr<AttachmentStore::Journal> m_journal;
    QList<Source> m_sources;
    qsizetype m_next = 0;
    qint64 m_total = 0;
    qint64 m_done = 0;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<MboxReader> m_mbox;
    Summary m_summary;
    // Mails stored since the last commit: lost with a failed one.
    int m_uncommitted = 0;
};

Q_DECLARE_METATYPE(MailImport::Summary)

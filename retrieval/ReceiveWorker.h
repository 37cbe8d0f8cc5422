#pragma once

#include "retrieval/AttachmentStore.h"

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"
#include "component/Pop3Session.h"
#include "retrieval/ReceiveWorkerKind.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class ComponentMessage;
class MailRecordStore;

// What the two receive workers (ThreadReceive, ThreadSSL) share: connecting
// on their own thread, the fetch-decode-store loop, progress, the stop flag,
// and the run's own database connection.
//
// A worker stores through a connection it opens on its own thread for the
// run (same file, WAL), never through one of the user-interface thread, and
// closes it before it ends. Rows are committed in small groups (a few dozen
// mails or 50 ms, whichever comes first); progress is reported after each
// commit, so what was reported as handled is on disk. A run that is killed
// loses at most the open group, which the next run, skipping the stored ids,
// fetches again. The attachment files of that group are listed in the
// account's attachment journal before they are written; the next run first
// removes those whose mail has no row.
//
// A worker is stopped and joined before it goes, also when its owner or the
// program goes while it runs: the destructor and the exit of the application
// object request the stop, cut short a transfer in progress and wait.
class ReceiveWorker : public QThread
{
    Q_OBJECT

public:
    // The four properties every received message is parsed with (also a
    // mail opened from a file).
    static void setParseProperties(ComponentMessage &message);

    // What a run needs, read by its owner on the user-interface thread.
    struct Setup
    {
        QString address;
        QString password;
        QStringList knownIds;
        TransportPolicy policy;
        // Component way: the account's server settings.
        QString server;
        QString port;
        bool implicitTls = false;
        // Special provider's way: its domain.
        QString providerDomain;
        bool stlsOfferedBefore = false;
        // Mails are committed and reported together at most this far apart.
        int groupMails = 50;
        int groupMilliseconds = 50;
        // Messages the server lists as larger are left on it and named in
        // the run's result; the mails after them still come.
        qint64 maxMessageBytes = Pop3Session::MaxMessageBytes;
        // Whether each mail's bytes are kept as the server sent them.
        bool keepOriginals = true;
    };

    ~ReceiveWorker() override;

    QString address() const { return m_setup.address; }
    // Messages of this run not among the known ids, and those of them stored.
    int newCount() const { return m_newCount.load(); }
    int storedCount() const { return m_storedCount.load(); }
    // The last mail this run stored (reset values when none).
    ReceivedMailRecord lastStoredRecord() const;
    // Why the run ended early; success otherwise (also when stopped).
    OperationResult result() const;
    // The value the run reports in its completion: new messages (component
    // way) or stored ones (libcurl way).
    virtual int completionCount() const = 0;

    // Stops and joins every worker that is still running; the application
    // object's destruction calls it too.
    static void stopAndJoinAll();

Q_SIGNALS:
    // `handled` messages of `total` are done (stored, blank or failed).
    // The total is -1 until known; it is reported once with handled 0 when
    // the listing is read.
    void progressed(int handled, int total);
    // One per stored mail, after its row was committed.
    void mailStored(const ReceivedMailRecord &record);

public Q_SLOTS:
    // Takes effect before the next message, never in the middle of one.
    void stop();

protected:
    ReceiveWorker(const Setup &setup, QObject *parent);

    // Derived destructors call this first, while their members still exist.
    void stopAndJoin();

    const Setup &setup() const { return m_setup; }
    bool isStopRequested() const { return m_stop.load(); }
    const std::atomic<bool> *abortFlag() const { return &m_abort; }
    bool isKnown(const QString &uid) const;
    void setFailure(const OperationResult &result);

    // Opened and closed on the worker thread.
    bool openRunDatabase();
    void closeRunDatabase();
    // The account remembers a server that offered STLS.
    void rememberStls(const Pop3Session &session);

    // Fetches, decodes and stores the messages of `numbers` (newest first,
    // their ids in `uids`), `total` being the count for progress.
    void receiveMessages(Pop3Session &session, const QList<int> &numbers, const QStringList &uids, int total,
                         ReceiveWorkerKind kind);
    void reportTotal(int total);

private:
    void flush(int total, bool force);
    // The first storage failure of the run ends it, with this as its result.
    void storageFailed(const QString &detail);

    Setup m_setup;
    QSet<QString> m_knownIds;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unique_ptr<MailRecordStore> m_store;
    std::unique_ptr<AttachmentStore::Journal> m_journal;
    QList<ReceivedMailRecord> m_uncommitted;
    QElapsedTimer m_sinceCommit;
    int m_handled = 0;
    int m_reportedHandled = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abort{false};
    std::atomic<int> m_newCount{0};
    std::atomic<int> m_storedCount{0};
    mutable QMutex m_mutex;
    ReceivedMailRecord m_lastStored;
    OperationResult m_result;
    OperationResult m_storageFailure;
};

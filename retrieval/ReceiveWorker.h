#pragma once

#include "retrieval/ReceiveWorkerKind.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class ComponentMessage;

// What the two receive workers (ThreadReceive, ThreadSSL) share: their
// progress and completion signals, the stop flag, and the run's own database
// connection.
//
// A worker stores through a connection it opens on its own thread for the
// run (same file, WAL), never through one of the user-interface thread, and
// closes it before it ends. Every row is its own transaction, so a run that
// is stopped or killed keeps what it stored and the next run, skipping the
// stored ids, completes the rest.
//
// A worker is stopped and joined before it goes, also when its owner or the
// program goes while it runs: the destructor and the exit of the application
// object request the stop, cut short a libcurl transfer in progress and wait.
class ReceiveWorker : public QThread
{
    Q_OBJECT

public:
    ~ReceiveWorker() override;

    QString address() const { return m_address; }
    // Messages of this run not among the known ids, and those of them stored.
    int newCount() const { return m_newCount.load(); }
    int storedCount() const { return m_storedCount.load(); }
    // The last mail this run stored, for the new-mail popup
    // (MailRecordStore::toSqlRecord gives its row); reset values when nothing
    // was stored.
    ReceivedMailRecord lastStoredRecord() const;
    // Why the run ended without receiving (no listing, no database, ...);
    // empty otherwise.
    QString failure() const;

    // Stops and joins every worker that is still running; the application
    // object's destruction calls it too.
    static void stopAndJoinAll();

Q_SIGNALS:
    void signalUpdateProgressBarStepByStep();
    void signalReceiveOverAllMails(int count, QString address);

public Q_SLOTS:
    // Takes effect before the next message, never in the middle of one.
    void slotManualStopReceiveMail();

protected:
    ReceiveWorker(const QString &address, const QStringList &knownIds, QObject *parent);

    // Derived destructors call this first, while their members still exist.
    void stopAndJoin();

    bool isStopRequested() const { return m_stop.load(); }
    const std::atomic<bool> *abortFlag() const { return &m_abort; }
    bool isKnown(const QString &uid) const;
    void countNew() { ++m_newCount; }
    void setFailure(const QString &text);

    // The four properties every received message is parsed with.
    static void setParseProperties(ComponentMessage &message);

    // Opened and closed on the worker thread.
    bool openRunDatabase();
    void closeRunDatabase();
    // Hands the record to the store; counts it and keeps it when stored.
    bool storeRecord(const ReceivedMailRecord &record, ReceiveWorkerKind kind);

private:
    QString m_address;
    QSet<QString> m_knownIds;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abort{false};
    std::atomic<int> m_newCount{0};
    std::atomic<int> m_storedCount{0};
    mutable QMutex m_mutex;
    ReceivedMailRecord m_lastStored;
    QString m_failure;
};

#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"
#include "component/Pop3Session.h"
#include "retrieval/ReceivedMailRecord.h"
#include "retrieval/ThreadAuto.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ImapSyncRun;
class ReceiveWorker;

// One receive run for an account, as the mail view and "mailctl receive"
// make it: start() reads what the run needs (stored ids, password, server
// settings, trust, the special provider's domain, what the account remembers
// of the server's TLS) on the calling thread, chooses the way by the
// account's domain, and starts the worker, which connects on its own thread.
//
//     auto *run = new ReceiveRun(address, env, this);
//     connect(run, &ReceiveRun::progress, dialog, &progressDialog::...);
//     connect(run, &ReceiveRun::mailStored, this, &View::...);
//     connect(run, &ReceiveRun::finished, this, &View::...);
//     if (const OperationResult started = run->start(); !started) ...
//
// The run owns its worker: deleting the run (or its owner) stops the worker
// after the message in progress and joins it; rows committed so far stay.
// Signals arrive on the run's thread, queued, in order, finished() last.
class ReceiveRun : public QObject
{
    Q_OBJECT

public:
    // Imap: the account keeps its inbox in step with an IMAP server; the
    // run is one sync round (ImapSyncRun) and has no receive worker.
    enum class Way { None, Component, Tls, Imap };
    // Receives under `env`: its trust and routing, the key to the stored
    // passwords, the special provider's domain and whether the mails'
    // original bytes are kept (no view source, no .eml of them when not).
    ReceiveRun(const QString &address, const ClientEnvironment &env, QObject *parent = nullptr);
    ~ReceiveRun() override;

    QString address() const { return m_address; }
    // Known once start() chose it.
    Way way() const { return m_way; }
    bool isRunning() const;
    // Rows are committed and progress reported every `mails` mails or
    // `milliseconds`, whichever comes first (1 mail: after each one).
    void setCommitGroup(int mails, int milliseconds);
    // Messages the server lists as larger than this stay on it and are
    // named in the result (Pop3Session::MaxMessageBytes unless set).
    void setMessageLimit(qint64 bytes) { m_maxMessageBytes = bytes; }
    // The worker, while the run lasts; for tests and diagnostics.
    ReceiveWorker *worker() const { return m_worker.get(); }

    // Reads what the run needs and makes the worker without starting it, so
    // a caller can wire the worker directly first. start() does it when
    // needed. On failure (no such account, no database) nothing runs and
    // no signal follows.
    OperationResult prepare();
    OperationResult start();

    // The ids of every stored mail of the account.
    static QStringList knownMailIds(const QString &address);
    // The account is the special provider's (Pop3Retrieval::isSpecialProvider).
    static bool usesTlsWay(const QString &address, const QString &providerDomain);

    // The periodic triggers the accounts ask for: one per listed account
    // whose "settime" is "1", in list order, the period from its "interval"
    // and the first delay 30 seconds times its place in the list.
    struct AutoReceive
    {
        QString address;
        int intervalMinutes = 0;
        int firstDelaySeconds = 0;
    };
    static QList<AutoReceive> autoReceiveSchedule();
    static constexpr int AutoReceiveSpacingSeconds = 30;
    // Creates and starts those triggers as children of `view`, each wired to
    // `slot`, which then starts a run on the view's thread.
    template <typename Receiver>
    static QList<ThreadAuto *> startAutoReceive(Receiver *view, void (Receiver::*slot)(const QString &));

public Q_SLOTS:
    // Stops after the message in progress; finished() still comes.
    void cancel();

Q_SIGNALS:
    // `handled` of `total` messages are done; `total` is -1 until the
    // mailbox was listed and may change once then.
    void progress(int handled, int total);
    // One per stored mail, after its row was committed.
    void mailStored(const ReceivedMailRecord &record);
    // The run is over: messages found new, messages stored, and why it
    // ended early (success also when cancelled).
    void finished(int newCount, int storedCount, const OperationResult &result);

private:
    void onWorkerFinished();
    void publishOwnKey();
    void settle(int newCount, int storedCount, const OperationResult &result);

    QString m_address;
    ClientEnvironment m_env;
    Way m_way = Way::None;
    int m_groupMails = 50;
    int m_groupMilliseconds = 50;
    qint64 m_maxMessageBytes = Pop3Session::MaxMessageBytes;
    bool m_prepared = false;
    bool m_started = false;
    std::unique_ptr<ReceiveWorker> m_worker;
    ImapSyncRun *m_imap = nullptr;
    // The own key's publishing, when due, runs beside the retrieval; a
    // retrieval over before it waits in these.
    bool m_publishing = false;
    bool m_settled = false;
    int m_newCount = 0;
    int m_storedCount = 0;
    OperationResult m_result;
};

template <typename Receiver>
QList<ThreadAuto *> ReceiveRun::startAutoReceive(Receiver *view, void (Receiver::*slot)(const QString &))
{
    QList<ThreadAuto *> triggers;
    for (const AutoReceive &entry : autoReceiveSchedule()) {
        auto *trigger = new ThreadAuto(entry.address, entry.intervalMinutes, entry.firstDelaySeconds, view);
        QObject::connect(trigger, &ThreadAuto::signalGetDataFromServer, view, slot);
        trigger->start(QThread::InheritPriority);
        triggers << trigger;
    }
    return triggers;
}

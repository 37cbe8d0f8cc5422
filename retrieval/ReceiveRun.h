#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QObject;
class ReceiveWorker;
class ThreadAuto;

// The start of one receive run for an account, as the mail view and
// "mailctl receive" make it: the stored ids are read, the way is chosen by
// the account's domain, and the worker is created and wired, ready to start.
//
//     ReceiveRun run = ReceiveRun::prepare(address);
//     if (run.worker) {
//         run.connectProgress(dialog);   // progressDialog, created with run.total
//         run.connectView(view);
//         run.start();
//     }
//
// Runs on the user-interface thread: it reads the account's database through
// that thread's connection and, for the component way, connects and counts
// the messages before the worker exists.
class ReceiveRun
{
public:
    enum class Way { None, Component, Tls };

    Way way = Way::None;
    // Not started; deletes itself when finished, which can come before a
    // queued slot of finished() runs: read it in the completion slot
    // (signalReceiveOverAllMails comes first) or in a direct slot of
    // finished(). Null when there is nothing
    // to receive (empty mailbox, failed connection, unknown account).
    ReceiveWorker *worker = nullptr;
    // The progress dialog's first total: the message count on the component
    // way, 1 on the TLS way (whose worker sends the real total).
    int total = 0;
    // Why no worker was made, when that was not simply an empty mailbox.
    QString failure;

    static ReceiveRun prepare(const QString &address);

    // The ids of every stored mail of the account.
    static QStringList knownMailIds(const QString &address);
    // The domain after "@" is exactly the special provider's (case matters).
    static bool usesTlsWay(const QString &address);
    static bool usesTlsWay(const QString &address, const QString &providerDomain);

    // Worker steps and total to the dialog's slotUpdateByOneStep() and
    // slotUpdateTotalNum(int), its signalCancelProgressBarManual() to the
    // worker's stop slot. False when the object lacks one of them.
    bool connectProgress(QObject *progress) const;
    // The end of the run to the view's slotThreadProgressBarStopManual(int,QString)
    // (component way) or slotThreadSSLProgressBarStopManual(int,QString) (TLS way).
    bool connectView(QObject *view) const;
    void start() const;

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
    // the view's slotGetDataFromServer(QString).
    static QList<ThreadAuto *> startAutoReceive(QObject *view);
};

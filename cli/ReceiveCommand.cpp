#include "cli/ReceiveCommand.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/ReceiveWorker.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

// Stands in for the progress dialog and the mail view: the same slots and
// signal, written to the terminal.
class ReceiveProgress : public QObject
{
    Q_OBJECT

public:
    ReceiveProgress(QTextStream &out, int total) : m_out(out), m_total(total) {}

    int over = -1;

Q_SIGNALS:
    void signalCancelProgressBarManual();

public Q_SLOTS:
    void slotUpdateTotalNum(int total)
    {
        m_total = total;
        m_out << "messages on the server: " << total << Qt::endl;
    }
    void slotUpdateByOneStep()
    {
        ++m_steps;
        // The last step only says the run is over.
        if (m_steps <= m_total)
            m_out << "handled " << m_steps << Qt::endl;
    }
    void slotThreadProgressBarStopManual(int count, const QString &)
    {
        over = count;
        m_out << "found new: " << count << Qt::endl;
    }
    void slotThreadSSLProgressBarStopManual(int count, const QString &)
    {
        over = count;
    }

private:
    QTextStream &m_out;
    int m_total = 0;
    int m_steps = 0;
};

} // namespace

int ReceiveCommand::run(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl receive ADDRESS"), 2);
    QString address;
    QString reason;
    if (!AccountAddress::validate(ctx.args.first(), &address, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(ctx.args.first(), reason));
    getUserAccountInfo info;
    if (!info.loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account \"%1\"").arg(address));

    ReceiveRun run = ReceiveRun::prepare(address);
    if (!run.worker) {
        if (!run.failure.isEmpty()) {
            ctx.err << "mailctl: receive " << address << ": " << run.failure << Qt::endl;
            ctx.out << 0 << Qt::endl;
            return 1;
        }
        ctx.out << "messages on the server: 0" << Qt::endl << 0 << Qt::endl;
        return 0;
    }

    ctx.out << "receiving " << address
            << (run.way == ReceiveRun::Way::Tls ? " over POP3S (libcurl)" : " over the mail component's POP3")
            << Qt::endl;
    if (run.way == ReceiveRun::Way::Component)
        ctx.out << "messages on the server: " << run.total << Qt::endl;

    ReceiveProgress progress(ctx.out, run.way == ReceiveRun::Way::Component ? run.total : 0);
    run.connectProgress(&progress);
    run.connectView(&progress);

    ReceiveWorker *worker = run.worker;
    int stored = 0;
    QString failure;
    QEventLoop loop;
    // Read on the worker's thread as it ends: the worker is certainly alive
    // there, while its deferred deletion may come first on this thread.
    QObject::connect(worker, &QThread::finished, worker, [&loop, &stored, &failure, worker] {
        stored = worker->storedCount();
        failure = worker->failure();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }, Qt::DirectConnection);

    interrupted = false;
    struct sigaction action = {};
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    QTimer watch;
    bool stopping = false;
    QObject::connect(&watch, &QTimer::timeout, &progress, [&] {
        if (interrupted && !stopping) {
            stopping = true;
            ctx.err << "mailctl: stopping after the message in progress" << Qt::endl;
            Q_EMIT progress.signalCancelProgressBarManual();
        }
    });
    watch.start(100);

    QElapsedTimer clock;
    clock.start();
    run.start();
    loop.exec();
    watch.stop();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    if (!failure.isEmpty() && progress.over < 0) {
        ctx.err << "mailctl: receive " << address << ": " << failure << Qt::endl;
        ctx.out << 0 << Qt::endl;
        return 1;
    }
    ctx.out << "stored " << stored << " in " << clock.elapsed() << " ms" << Qt::endl;
    ctx.out << stored << Qt::endl;
    return 0;
}

#include "ReceiveCommand.moc"

/*
 * Runs one receive for an account and reports it as lines: the server's message count and one
 * handled line per message while it runs, then a summary, with the number of stored mails always
 * last. SIGINT and SIGTERM only set a flag. A 100 ms timer checks that flag and asks the run to
 * cancel after the message in progress, and the previous handlers are put back when the loop ends.
 * For an account with a service token, the lock list is synced afterwards.
 */
#include "cli/ReceiveCommand.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/ReceiveRun.h"
#include "secure/MailLocks.h"
#include "secure/ServiceToken.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <csignal>

namespace {

// Set by the signal handler, which does nothing else. Being atomic lets the timer in the event
// loop read it.
std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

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

    ReceiveRun run(address, ctx.env);
    int total = -1;
    int printed = 0;
    // One line per handled message, written as the run reports them.
    QObject::connect(&run, &ReceiveRun::progress, &run, [&](int handled, int newTotal) {
        // A negative total is never printed. Handled lines never go past the known total, so none
        // appear while it is unknown. Example: with total 5 and handled jumping from 0 to 3,
        // handled 1, 2 and 3 are printed at once.
        if (newTotal != total && newTotal >= 0) {
            total = newTotal;
            ctx.out << "messages on the server: " << total << '\n';
        }
        for (; printed < handled && printed < qMax(total, 0);)
            ctx.out << "handled " << ++printed << '\n';
        ctx.out.flush();
    });
    int foundNew = 0;
    int stored = 0;
    OperationResult result;
    QEventLoop loop;
    QObject::connect(&run, &ReceiveRun::finished, &loop,
                     [&](int newCount, int storedCount, const OperationResult &outcome) {
                         foundNew = newCount;
                         stored = storedCount;
                         result = outcome;
                         loop.quit();
                     });

    const OperationResult started = run.start();
    if (!started) {
        ctx.err << "mailctl: receive " << address << ": " << started.message << Qt::endl;
        // A 0 is printed even on this failure, so the last line is always the stored count.
        ctx.out << 0 << Qt::endl;
        return 1;
    }
    ctx.out << "receiving " << address
            << (run.way() == ReceiveRun::Way::Imap  ? " by an IMAP sync"
                : run.way() == ReceiveRun::Way::Tls ? " over POP3S (libcurl)"
                                                    : " over the mail component's POP3")
            << Qt::endl;

    // Reset before the handlers go in, so a flag left from an earlier run in the same process
    // cancels nothing.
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
    QObject::connect(&watch, &QTimer::timeout, &run, [&] {
        if (interrupted && !stopping) {
            stopping = true;
            ctx.err << "mailctl: stopping after the message in progress" << Qt::endl;
            run.cancel();
        }
    });
    watch.start(100);

    QElapsedTimer clock;
    clock.start();
    loop.exec();
    watch.stop();
    // The old handlers come back only after the loop, so an interrupt at any point of the run
    // reaches onInterrupt.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    if (!result) {
        ctx.err << "mailctl: receive " << address << ": " << result.message << Qt::endl;
        // The mails stored before a failure are still counted on the last line, and the status is
        // 1.
        ctx.out << stored << Qt::endl;
        return 1;
    }
    if (run.way() == ReceiveRun::Way::Component && total >= 0)
        ctx.out << "found new: " << foundNew << '\n';
    // As in the window: after a retrieval the local lock flags follow the
    // service's list, for an account this device enrolled.
    if (ServiceToken::exists(address)) {
        MailLocks locks(ctx.env);
        QEventLoop syncLoop;
        QObject::connect(&locks, &MailLocks::signalGetSecurityListFinished, &syncLoop,
                         [&](const OperationResult &synced, const QStringList &) {
                             // A failed lock sync is reported but leaves the status at 0.
                             if (!synced)
                                 ctx.err << "mailctl: " << synced.message << Qt::endl;
                             syncLoop.quit();
                         });
        locks.syncLockList(address);
        syncLoop.exec();
    }
    ctx.out << "stored " << stored << " in " << clock.elapsed() << " ms" << Qt::endl;
    ctx.out << stored << Qt::endl;
    return 0;
}

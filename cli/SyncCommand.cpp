/*
 * Runs an IMAP sync or watch for one account through ImapSyncRun, waiting in a local event loop
 * for its finished signal. In watch mode it also streams each stored mail id to stdout and writes
 * progress to stderr. SIGINT and SIGTERM are caught only while that loop runs. The handler sets a
 * flag, a 100 ms timer checks it and cancels the run, and the old handlers come back afterwards.
 * read records a read mark in the local IMAP state.
 */
#include "cli/SyncCommand.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "imap/ImapMailState.h"
#include "imap/ImapSyncRun.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <csignal>

namespace {

// The signal handler only sets this flag; cancelling happens from the timer inside the event loop.
std::atomic<bool> interrupted{false};

extern "C" void onSyncInterrupt(int)
{
    interrupted = true;
}

} // namespace

int SyncCommand::sync(CommandContext &ctx)
{
    return run(ctx, false);
}

int SyncCommand::watch(CommandContext &ctx)
{
    return run(ctx, true);
}

int SyncCommand::read(CommandContext &ctx)
{
    // --unread may stand anywhere. removeAll strips it before the positional arguments are
    // counted.
    const bool unread = ctx.args.removeAll(QStringLiteral("--unread")) > 0;
    if (ctx.args.size() != 2)
        return ctx.fail(QStringLiteral("usage: mailctl read ADDRESS MAILID [--unread]"), 2);
    QString address;
    QString reason;
    if (!AccountAddress::validate(ctx.args.first(), &address, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(ctx.args.first(), reason));
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account \"%1\"").arg(address));
    if (!ImapSyncRun::isImapAccount(address))
        return ctx.fail(QStringLiteral("\"%1\" is not an IMAP account").arg(address));
    ImapMailState state(getUserAccountInfo::openAccountDatabase(address));
    // markRead takes the new state directly: true marks the mail read, false (with --unread) marks
    // it unread.
    if (!state.markRead(ctx.args.at(1), !unread))
        return ctx.fail(QStringLiteral("cannot keep the read mark: %1").arg(state.lastError()));
    return 0;
}

int SyncCommand::run(CommandContext &ctx, bool watch)
{
    const char *verb = watch ? "watch" : "sync";
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl %1 ADDRESS").arg(QLatin1String(verb)), 2);
    QString address;
    QString reason;
    if (!AccountAddress::validate(ctx.args.first(), &address, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(ctx.args.first(), reason));
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account \"%1\"").arg(address));

    ImapSyncRun run(address, ctx.env);
    int stored = 0;
    OperationResult result;
    QEventLoop loop;
    if (watch) {
        // One line per mail as it arrives, for whoever reads the pipe.
        QObject::connect(&run, &ImapSyncRun::mailStored, &run, [&](const ReceivedMailRecord &record) {
            ctx.out << record.mailid << Qt::endl;
        });
        QObject::connect(&run, &ImapSyncRun::idling, &run, [&] { ctx.err << "mailctl: idling" << Qt::endl; });
        QObject::connect(&run, &ImapSyncRun::roundFinished, &run, [&](int, const OperationResult &r) {
            if (!r)
                ctx.err << "mailctl: watch " << address << ": " << r.message << Qt::endl;
        });
    }
    QObject::connect(&run, &ImapSyncRun::finished, &loop, [&](int storedCount, const OperationResult &outcome) {
        stored = storedCount;
        result = outcome;
        loop.quit();
    });
    // If start fails, no finished signal will come, so it reports at once. A sync still prints 0,
    // so its last stdout line is always the stored count.
    if (const OperationResult started = run.start(watch); !started) {
        ctx.err << "mailctl: " << verb << ' ' << address << ": " << started.message << Qt::endl;
        if (!watch)
            ctx.out << 0 << Qt::endl;
        return 1;
    }

    // Reset, so a flag left set by an earlier run does not cancel this one at the first tick.
    interrupted = false;
    struct sigaction action = {};
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    action.sa_handler = onSyncInterrupt;
    sigemptyset(&action.sa_mask);
    // The previous handlers are saved, so they can be restored once the loop ends.
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &run, [&] {
        if (interrupted)
            run.cancel();
    });
    // A signal takes effect at the next tick, up to 100 ms later, and the run then stops after the
    // message in progress.
    poll.start(100);
    loop.exec();
    poll.stop();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    // A failed sync still prints how many mails it stored before failing, so the count line is
    // always last.
    if (!result) {
        ctx.err << "mailctl: " << verb << ' ' << address << ": " << result.message << Qt::endl;
        if (!watch)
            ctx.out << stored << Qt::endl;
        return 1;
    }
    if (!watch)
        ctx.out << stored << Qt::endl;
    return 0;
}

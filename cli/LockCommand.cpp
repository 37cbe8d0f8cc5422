#include "cli/LockCommand.h"

#include "cli/ListCommand.h"
#include "accounts/MailRecordTable.h"
#include "browse/MailLockFlow.h"
#include "browse/SecurityGate.h"
#include "secure/MailLocks.h"

#include <QEventLoop>

namespace {

// The command line asks nobody: the device's enrolment token is what the
// service checks, and the security code guards only what a window shows.
class CommandGate : public SecurityGate
{
public:
    // A missing token is the service request's own failure to report.
    bool ensureEnrolled(const QString &) override { return true; }
    bool askToSetCode(const QString &) override { return true; }
    bool askForCode(const QString &) override { return true; }
    void tellNoAttemptsLeft(const QString &, bool) override {}
};

// Runs `call` and, when it sent something, waits for `signal`.
template<typename Signal, typename Call>
bool waitFor(MailLockFlow *sender, Signal signal, Call call)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    if (!call())
        return false;
    loop.exec();
    return true;
}

} // namespace

int LockCommand::lock(CommandContext &ctx)
{
    return change(ctx, true);
}

int LockCommand::unlock(CommandContext &ctx)
{
    return change(ctx, false);
}

int LockCommand::change(CommandContext &ctx, bool locked)
{
    const QString verb = locked ? QStringLiteral("lock") : QStringLiteral("unlock");
    if (ctx.args.size() < 2)
        return ctx.fail(QStringLiteral("usage: mailctl %1 ADDRESS MAILID...").arg(verb), 2);
    const QString address = ctx.args.first().trimmed();
    QSqlDatabase db;
    if (const int status = ListCommand::openAccount(ctx, address, &db))
        return status;
    QStringList notEncrypted;
    QStringList unknown;
    const QStringList keys = MailLocks::lockKeysOf(db, ctx.args.mid(1), locked, &notEncrypted, &unknown);
    for (const QString &id : unknown)
        ctx.err << "mailctl: no mail " << id << " in " << address << Qt::endl;
    for (const QString &id : notEncrypted)
        ctx.err << "mailctl: mail " << id << " is not encrypted; only encrypted mail can be locked" << Qt::endl;
    if (!unknown.isEmpty() || !notEncrypted.isEmpty())
        return 1;
    if (keys.isEmpty()) {
        ctx.out << (locked ? "already locked" : "already unlocked") << Qt::endl;
        return 0;
    }
    CommandGate gate;
    MailLockFlow flow(&gate);
    OperationResult result;
    QObject::connect(&flow, &MailLockFlow::signalLockSettled, &flow,
                     [&result](const MailLockFlow::Outcome &outcome) { result = outcome.result; });
    // The folder a mail is in changes nothing here: each request goes as
    // from the inbox.
    const bool sent = waitFor(&flow, &MailLockFlow::signalLockSettled, [&] {
        return locked ? flow.lock(address, MailRecordTable::Inbox, keys)
                      : flow.unlock(address, MailRecordTable::Inbox, keys);
    });
    if (!sent)
        return ctx.fail(QStringLiteral("no security code attempts are left for %1; reset the code first").arg(address));
    if (!result)
        return ctx.fail(result.message);
    ctx.out << (locked ? "locked " : "unlocked ") << keys.size() << Qt::endl;
    return 0;
}

int LockCommand::locks(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl locks ADDRESS"), 2);
    const QString address = ctx.args.first().trimmed();
    QSqlDatabase db;
    if (const int status = ListCommand::openAccount(ctx, address, &db))
        return status;
    CommandGate gate;
    MailLockFlow flow(&gate);
    OperationResult result;
    QObject::connect(&flow, &MailLockFlow::signalLockListSynced, &flow,
                     [&result](const QString &, const OperationResult &r) { result = r; });
    waitFor(&flow, &MailLockFlow::signalLockListSynced, [&] {
        flow.syncLockList(address);
        return true;
    });
    if (!result)
        return ctx.fail(result.message);
    for (const QString &id : MailLocks::lockedMailIds(db))
        ctx.out << id << '\n';
    ctx.out.flush();
    return 0;
}

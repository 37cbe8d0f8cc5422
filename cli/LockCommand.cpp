#include "cli/LockCommand.h"

#include "cli/ListCommand.h"
#include "secure/MailLocks.h"

#include <QEventLoop>

namespace {

// Runs one MailLocks request and waits for its signal.
template<typename Signal, typename Call>
OperationResult wait(MailLocks &locks, Signal signal, Call call, QStringList *keys = nullptr)
{
    OperationResult result;
    QEventLoop loop;
    QObject::connect(&locks, signal, &loop, [&](const OperationResult &r, const QStringList &k) {
        result = r;
        if (keys)
            *keys = k;
        loop.quit();
    });
    call();
    loop.exec();
    return result;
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
    MailLocks mailLocks;
    const OperationResult result = locked
        ? wait(mailLocks, &MailLocks::signalLockFinished, [&] { mailLocks.lock(address, keys); })
        : wait(mailLocks, &MailLocks::signalUnlockFinished, [&] { mailLocks.unlock(address, keys); });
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
    MailLocks mailLocks;
    const OperationResult result = wait(mailLocks, &MailLocks::signalGetSecurityListFinished,
                                        [&] { mailLocks.syncLockList(address); });
    if (!result)
        return ctx.fail(result.message);
    for (const QString &id : MailLocks::lockedMailIds(db))
        ctx.out << id << '\n';
    ctx.out.flush();
    return 0;
}

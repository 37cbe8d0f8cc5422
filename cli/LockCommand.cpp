/*
 * Runs lock, unlock and locks from the command line through MailLockFlow, waiting on its signals
 * in a local event loop. change turns mail ids into lock keys with MailLocks, refuses the whole
 * request when any id is unknown or not encrypted, and sends the rest in one request. CommandGate
 * takes the place of the window's prompts: it asks nothing, reads the security code from input
 * when the flow needs one, and keeps the reason for a refusal in problem, which the commands
 * report in place of the flow's own message.
 */
#include "cli/LockCommand.h"

#include "cli/ListCommand.h"
#include "accounts/MailRecordTable.h"
#include "browse/MailLockFlow.h"
#include "browse/SecurityGate.h"
#include "secure/MailLocks.h"
#include "secure/SecurityCodeFlow.h"

#include <QEventLoop>

namespace {

// The command line asks nobody for enrolment or a new code; unlocking needs
// the security code, taken from the first line of standard input and
// checked with the service on this device, as the window's prompt does.
class CommandGate : public SecurityGate
{
public:
    // Keeps a reference to the input stream, so the gate must not outlive it. The environment is
    // held as a copy.
    CommandGate(QTextStream &in, const ClientEnvironment &env)
        : m_in(in)
        , m_env(env)
    {
    }

    // A missing token is the service request's own failure to report.
    bool ensureEnrolled(const QString &) override { return true; }
    bool askToSetCode(const QString &) override { return true; }
    // Blocks in a nested event loop until the service answers the code check, so the flow gets a
    // yes or no at once. An empty first line fails without asking the service.
    bool askForCode(const QString &account) override
    {
        QString code = m_in.readLine();
        if (code.endsWith(QLatin1Char('\r')))
            code.chop(1);
        if (code.isEmpty()) {
            problem = QStringLiteral("no security code on standard input");
            return false;
        }
        SecurityCodeFlow flow(account, m_env.serviceBaseUrl, m_env.policy);
        OperationResult result;
        QEventLoop loop;
        QObject::connect(&flow, &SecurityCodeFlow::signalStepAnswered, &loop,
                         [&](SecurityCodeFlow::Step, const OperationResult &r) {
                             result = r;
                             loop.quit();
                         });
        flow.checkCode(code);
        loop.exec();
        if (!result)
            problem = result.message;
        return result.ok();
    }
    // Only records the message, which change reports when the flow ends without success.
    void tellNoAttemptsLeft(const QString &account, bool) override
    {
        problem = QStringLiteral("no security code attempts are left for %1; reset the code first").arg(account);
    }

    QString problem;

private:
    QTextStream &m_in;
    ClientEnvironment m_env;
};

// Runs `call` and, when it sent something, waits for `signal`.
template<typename Signal, typename Call>
bool waitFor(MailLockFlow *sender, Signal signal, Call call)
{
    // The connection is made before call runs. When call returns false nothing was sent, so there
    // is no wait and the caller sees false.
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
    // Splits the ids into keys to send, ids with no mail and ids of mail that is not encrypted. An
    // empty key list with no problems is reported as already in the wanted state.
    const QStringList keys = MailLocks::lockKeysOf(db, ctx.args.mid(1), locked, &notEncrypted, &unknown);
    for (const QString &id : unknown)
        ctx.err << "mailctl: no mail " << id << " in " << address << Qt::endl;
    for (const QString &id : notEncrypted)
        ctx.err << "mailctl: mail " << id << " is not encrypted; only encrypted mail can be locked" << Qt::endl;
    // One bad id stops the whole request with status 1, after every problem has been listed.
    if (!unknown.isEmpty() || !notEncrypted.isEmpty())
        return 1;
    if (keys.isEmpty()) {
        ctx.out << (locked ? "already locked" : "already unlocked") << Qt::endl;
        return 0;
    }
    CommandGate gate(ctx.in, ctx.env);
    MailLockFlow flow(ctx.env, &gate);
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
        return ctx.fail(gate.problem.isEmpty() ? QStringLiteral("nothing was sent for %1").arg(address) : gate.problem);
    if (!result)
        return ctx.fail(gate.problem.isEmpty() ? result.message : gate.problem);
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
    CommandGate gate(ctx.in, ctx.env);
    MailLockFlow flow(ctx.env, &gate);
    OperationResult result;
    QObject::connect(&flow, &MailLockFlow::signalLockListSynced, &flow,
                     [&result](const QString &, const OperationResult &r) { result = r; });
    // syncLockList returns nothing to check, so the lambda always returns true and the command
    // waits for signalLockListSynced.
    waitFor(&flow, &MailLockFlow::signalLockListSynced, [&] {
        flow.syncLockList(address);
        return true;
    });
    if (!result)
        return ctx.fail(result.message);
    // Read from the database only after the sync has settled.
    for (const QString &id : MailLocks::lockedMailIds(db))
        ctx.out << id << '\n';
    ctx.out.flush();
    return 0;
}

#include "cli/ServiceCommand.h"

#include "accounts/getUserAccountInfo.h"
#include "secure/ServiceEnrollment.h"

#include <QEventLoop>

namespace {

// Runs one enrollment step and waits for its signal.
template<typename Signal, typename Call>
OperationResult wait(ServiceEnrollment &enrollment, Signal signal, Call call)
{
    OperationResult result;
    QEventLoop loop;
    QObject::connect(&enrollment, signal, &loop, [&result, &loop](const OperationResult &r) {
        result = r;
        loop.quit();
    });
    call();
    loop.exec();
    return result;
}

// True when trying again with a mailed code could help.
bool codeCouldHelp(const OperationResult &result)
{
    return result.code == OperationResult::PeerRefused || result.code == OperationResult::LoginFailed;
}

} // namespace

int ServiceCommand::run(CommandContext &ctx)
{
    const QString verb = ctx.args.value(0);
    ctx.args.removeFirst();
    if (verb == QLatin1String("enroll"))
        return enroll(ctx);
    if (verb == QLatin1String("status"))
        return status(ctx);
    return ctx.fail(QStringLiteral("usage: mailctl service enroll|status ADDRESS"), 2);
}

int ServiceCommand::enroll(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl service enroll ADDRESS   (the mailed code: first line of stdin)"), 2);
    const QString address = ctx.args.first().trimmed();
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));

    ServiceEnrollment enrollment;
    if (ServiceEnrollment::isLocalService()) {
        // A service of this machine may trust a first enrollment without a code.
        const OperationResult local = wait(enrollment, &ServiceEnrollment::signalFinished,
                                           [&] { enrollment.finish(address, QString()); });
        if (local) {
            ctx.out << "enrolled " << address << Qt::endl;
            return 0;
        }
        if (!codeCouldHelp(local))
            return ctx.fail(local.message);
    }

    const OperationResult sent = wait(enrollment, &ServiceEnrollment::signalCodeSent,
                                      [&] { enrollment.start(address); });
    if (!sent)
        return ctx.fail(sent.message);
    ctx.err << "mailctl: a code was mailed to " << address << "; give it on standard input" << Qt::endl;

    QString code = ctx.in.readLine();
    if (code.endsWith(QLatin1Char('\r')))
        code.chop(1);
    code = code.trimmed();
    if (code.isEmpty())
        return ctx.fail(QStringLiteral("no code on standard input"));
    const OperationResult done = wait(enrollment, &ServiceEnrollment::signalFinished,
                                      [&] { enrollment.finish(address, code); });
    if (!done)
        return ctx.fail(done.message);
    ctx.out << "enrolled " << address << Qt::endl;
    return 0;
}

int ServiceCommand::status(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl service status ADDRESS"), 2);
    const QString address = ctx.args.first().trimmed();
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));
    const bool enrolled = ServiceEnrollment::isEnrolled(address);
    ctx.out << (enrolled ? "enrolled " : "not enrolled ") << address << Qt::endl;
    return enrolled ? 0 : 1;
}

/*
 * Dispatches the service verbs to ServiceEnrollment and ServiceRevocation, which report their
 * results through signals. Each step is made blocking by a local QEventLoop that quits when the
 * matching signal arrives. Every verb first checks that the address belongs to a known account.
 * Enrollment against a local service first tries a finish with no code. Only if that fails does it
 * ask for a mailed code and read it from standard input.
 */
#include "cli/ServiceCommand.h"

#include "accounts/getUserAccountInfo.h"
#include "secure/ServiceEnrollment.h"
#include "secure/ServiceRevocation.h"

#include <QDateTime>
#include <QEventLoop>

namespace {

// Runs one step of a use case and waits for its signal.
template<typename UseCase, typename Signal, typename Call>
OperationResult wait(UseCase &enrollment, Signal signal, Call call)
{
    OperationResult result;
    QEventLoop loop;
    // The loop quits on the first emission of `signal`, and the OperationResult that emission
    // carries is returned.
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
    // Used after the code-less local attempt. These two codes fall through to the mailed-code
    // path; any other failure ends the enrollment.
    return result.code == OperationResult::PeerRefused || result.code == OperationResult::LoginFailed;
}

} // namespace

int ServiceCommand::run(CommandContext &ctx)
{
    const QString verb = ctx.args.value(0);
    // The verb is consumed here, so each handler sees ADDRESS as its first argument.
    ctx.args.removeFirst();
    if (verb == QLatin1String("enroll"))
        return enroll(ctx);
    if (verb == QLatin1String("status"))
        return status(ctx);
    if (verb == QLatin1String("devices"))
        return devices(ctx);
    if (verb == QLatin1String("revoke"))
        return revoke(ctx);
    return ctx.fail(QStringLiteral("usage: mailctl service enroll|status|devices|revoke ADDRESS"), 2);
}

int ServiceCommand::enroll(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl service enroll ADDRESS   (the mailed code: first line of stdin)"), 2);
    const QString address = ctx.args.first().trimmed();
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));

    ServiceEnrollment enrollment(ctx.env);
    // Only a local service gets the code-less first attempt; any other service goes straight to
    // the mailed code.
    if (ServiceEnrollment::isLocalService(ctx.env.serviceBaseUrl)) {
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
    // Only the first line of stdin is read. A trailing CR from CRLF input is dropped before
    // trimming.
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
    // The exit status carries the answer too: 0 when enrolled, 1 when not.
    const bool enrolled = ServiceEnrollment::isEnrolled(address);
    ctx.out << (enrolled ? "enrolled " : "not enrolled ") << address << Qt::endl;
    return enrolled ? 0 : 1;
}

int ServiceCommand::devices(CommandContext &ctx)
{
    if (ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl service devices ADDRESS"), 2);
    const QString address = ctx.args.first().trimmed();
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));
    ServiceRevocation revocation(ctx.env);
    QList<ServiceRevocation::Device> list;
    OperationResult result;
    // Waited for by hand, because signalDevicesListed carries a device list as well as the result,
    // and wait() captures only one argument.
    QEventLoop loop;
    QObject::connect(&revocation, &ServiceRevocation::signalDevicesListed, &loop,
                     [&](const OperationResult &r, const QList<ServiceRevocation::Device> &devices) {
                         result = r;
                         list = devices;
                         loop.quit();
                     });
    revocation.listDevices(address);
    loop.exec();
    if (!result)
        return ctx.fail(result.message);
    // Device times are seconds since the epoch, printed as ISO 8601 in UTC.
    auto when = [](qint64 seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    };
    // One tab-separated line per device: id, creation time, last use, and a "this device" marker
    // on the current one.
    for (const ServiceRevocation::Device &device : list) {
        ctx.out << device.id << '\t' << when(device.createdAt) << '\t' << when(device.lastUsedAt)
                << (device.current ? "\tthis device" : "") << Qt::endl;
    }
    return 0;
}

int ServiceCommand::revoke(CommandContext &ctx)
{
    if (ctx.args.isEmpty() || ctx.args.size() > 2)
        return ctx.fail(QStringLiteral("usage: mailctl service revoke ADDRESS [DEVICEID]"), 2);
    const QString address = ctx.args.first().trimmed();
    if (!getUserAccountInfo().loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));
    ServiceRevocation revocation(ctx.env);
    // With no DEVICEID, value(1) is empty, and the device running mailctl is revoked instead.
    const QString device = ctx.args.value(1).trimmed();
    const OperationResult result = wait(revocation, &ServiceRevocation::signalRevoked, [&] {
        if (device.isEmpty())
            revocation.revokeThisDevice(address);
        else
            revocation.revokeDevice(address, device);
    });
    if (!result)
        return ctx.fail(result.message);
    ctx.out << "revoked " << (device.isEmpty() ? QStringLiteral("this device") : device) << " for " << address
            << Qt::endl;
    return 0;
}

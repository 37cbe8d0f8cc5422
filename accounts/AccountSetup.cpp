#include "accounts/AccountSetup.h"
#include "app/LogCategories.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "compose/SmtpSession.h"

#include <QDebug>

namespace {

AccountSettings defaults(const QString &address)
{
    AccountSettings s;
    s.mailtype = QLatin1String(AccountSetup::DefaultMailType);
    s.mailaddress = address.trimmed();
    s.recport = QString::number(AccountSetup::DefaultPop3Port);
    s.sendport = QString::number(AccountSetup::DefaultSmtpPort);
    s.settime = AccountSetup::DefaultAutomaticCheck;
    s.interval = QString::number(AccountSetup::DefaultIntervalMinutes);
    return s;
}

quint16 portOf(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= 65535 ? quint16(n) : 0;
}

} // namespace

AccountSetup::Request AccountSetup::automatic(const QString &address, const QString &password)
{
    Request r;
    r.settings = defaults(address);
    const QString domain = r.settings.mailaddress.section(QLatin1Char('@'), 1);
    r.settings.recserver = QStringLiteral("pop.") + domain;
    r.settings.sendserver = QStringLiteral("smtp.") + domain;
    r.password = password;
    return r;
}

AccountSetup::Request AccountSetup::manual(const QString &mailType, const QString &address, const QString &password,
                                          const QString &recServer, const QString &recPort,
                                          const QString &sendServer, const QString &sendPort)
{
    Request r = withServers(address, password, recServer, recPort, sendServer, sendPort);
    r.settings.mailtype = mailType;
    r.tlsPort = portOf(sendPort);
    return r;
}

AccountSetup::Request AccountSetup::withServers(const QString &address, const QString &password,
                                               const QString &recServer, const QString &recPort,
                                               const QString &sendServer, const QString &sendPort)
{
    Request r;
    r.settings = defaults(address);
    r.settings.recserver = recServer.trimmed();
    r.settings.recport = recPort.trimmed();
    r.settings.sendserver = sendServer.trimmed();
    r.settings.sendport = sendPort.trimmed();
    r.password = password;
    return r;
}

AccountSetup::AccountSetup(QObject *parent)
    : QObject(parent)
    , m_policy(TransportPolicy::fromSettings())
{
}

void AccountSetup::setTimeouts(int connectionMs, int responseMs)
{
    m_connectionTimeout = connectionMs;
    m_responseTimeout = responseMs;
}

OperationResult AccountSetup::check(const Request &request, QString *address)
{
    const QString operation = QStringLiteral("add account");
    QString reason;
    if (!AccountAddress::validate(request.settings.mailaddress, address, &reason))
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("invalid account address \"%1\": %2")
                                            .arg(request.settings.mailaddress, reason));
    if (request.password.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no password"));
    if (request.settings.sendserver.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no SMTP server"));
    if (!portOf(request.settings.sendport) || !request.tlsPort)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("invalid SMTP port \"%1\"").arg(request.settings.sendport));
    return OperationResult::success();
}

OperationResult AccountSetup::testLogin(const Request &request)
{
    const QString &address = request.settings.mailaddress;
    SmtpSession session(request.settings.sendserver, address.trimmed(), request.password);
    session.setTransportPolicy(m_policy);
    const quint16 port = portOf(request.settings.sendport);
    session.setAccountSettings(port, false);
    session.setFallbackPorts(port, request.tlsPort);
    if (m_connectionTimeout >= 0 && m_responseTimeout >= 0)
        session.setTimeouts(m_connectionTimeout, m_responseTimeout);
    if (session.open() == SmtpSession::LoggedIn) {
        session.client()->quit();
        return OperationResult::success();
    }
    const OperationResult failed = session.result();
    return {failed.code, QStringLiteral("SMTP login test for %1: %2").arg(address.trimmed(), failed.message)};
}

OperationResult AccountSetup::finish(const OperationResult &result)
{
    if (!result)
        qCDebug(lcAccounts) << "account setup:" << result.message;
    m_running = false;
    Q_EMIT signalFinished(result);
    return result;
}

OperationResult AccountSetup::run(const Request &request)
{
    if (m_running)
        return OperationResult::failure(OperationResult::Busy, QStringLiteral("add account"),
                                        QStringLiteral("refused: another account setup is still running"));
    m_running = true;

    QString address;
    const OperationResult checked = check(request, &address);
    if (!checked)
        return finish(checked);

    AccountSettings settings = request.settings;
    settings.mailaddress = address;
    if (request.storedValueKey.isEmpty())
        return finish(OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("add account %1").arg(address),
                                               QStringLiteral("no stored-value key")));
    settings.password = getUserAccountInfo::encodeStoredValue(request.password, request.storedValueKey);
    getUserAccountInfo store;
    // A listed address is refused by createAccount (with its notice) before
    // anyone waits for a server.
    if (!store.loadAccountList().contains(address) && request.loginTest) {
        const OperationResult login = testLogin(request);
        Q_EMIT signalLoginTested(login);
        if (!login)
            return finish(login);
    }
    const OperationResult created = store.createAccount(settings);
    if (created)
        Q_EMIT signalAccountCreated(address);
    return finish(created);
}

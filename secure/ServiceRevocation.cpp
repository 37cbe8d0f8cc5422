/*
 * Checks each request, sends it to the service and turns the reply into one signal. All three
 * public calls meet in send(), which records the reply in m_pending (what isBusy() reads) and
 * routes it to replied(). Checks that fail go through fail(), which queues the signal. replied()
 * parses the device list or, for this device, drops the local token.
 */
#include "secure/ServiceRevocation.h"

#include "accounts/AccountAddress.h"
#include "secure/SecureService.h"
#include "secure/ServiceToken.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

ServiceRevocation::ServiceRevocation(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

ServiceRevocation::~ServiceRevocation()
{
    // Disconnecting first keeps the abort's finished signal from reaching replied() on an object
    // being destroyed.
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
    }
}

void ServiceRevocation::fail(Kind kind, const OperationResult &result)
{
    // A zero timer delivers the signal after the call returns, so connections the caller makes
    // right after the call still receive it.
    QTimer::singleShot(0, this, [this, kind, result] {
        if (kind == Kind::List)
            Q_EMIT signalDevicesListed(result, {});
        else
            Q_EMIT signalRevoked(result);
    });
}

void ServiceRevocation::revokeThisDevice(const QString &address)
{
    send(Kind::RevokeThis, address, QString::fromLatin1(RevokeCurrentPath), {address},
         QStringLiteral("revoke this device's access for %1").arg(address));
}

void ServiceRevocation::revokeDevice(const QString &address, const QString &deviceId)
{
    const QString operation = QStringLiteral("revoke the device %1 of %2").arg(deviceId, address);
    // Only sixteen lowercase hex digits pass, so "00ff00ff00ff00ff" is sent while an upper-case id
    // fails before any request.
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{16}$"));
    if (!id.match(deviceId).hasMatch()) {
        fail(Kind::RevokeOther, OperationResult::failure(OperationResult::InvalidInput, operation,
                                                         QStringLiteral("a device id is 16 hex digits")));
        return;
    }
    send(Kind::RevokeOther, address, QString::fromLatin1(RevokePath), {address, deviceId}, operation);
}

void ServiceRevocation::listDevices(const QString &address)
{
    send(Kind::List, address, QString::fromLatin1(ListPath), {address},
         QStringLiteral("list the devices of %1").arg(address));
}

void ServiceRevocation::send(Kind kind, const QString &address, const QString &path, const QStringList &values,
                             const QString &operation)
{
    QString why;
    OperationResult::Code code = OperationResult::InvalidInput;
    // Busy is checked first, so a call made while another waits never reaches the token removal
    // below.
    if (isBusy()) {
        code = OperationResult::Busy;
        why = QStringLiteral("a request is still waiting for the service");
    } else if (!AccountAddress::validate(address, nullptr, &why)) {
        // `why` names the fault of the address.
    } else if (!ServiceToken::exists(address)) {
        code = OperationResult::NotFound;
        why = QStringLiteral("this device is not enrolled for %1").arg(address);
    } else if (!SecureService::url(m_env.serviceBaseUrl, QStringLiteral("/"), {}).isValid()) {
        why = QStringLiteral("the secure mail service is not configured (SecureService/BaseUrl of config.ini "
                             "must be an https address)");
    } else {
        QNetworkReply *reply = SecureService::get(SecureService::url(m_env.serviceBaseUrl, path, values), address, this,
                                                  m_env.policy);
        m_pending = reply;
        connect(reply, &QNetworkReply::finished, this,
                [this, kind, reply, address, operation] { replied(kind, reply, address, operation); });
        return;
    }
    OperationResult result = OperationResult::failure(code, operation, why);
    // Without a service to ask, the local token still goes.
    if (kind == Kind::RevokeThis && code != OperationResult::Busy && !ServiceToken::remove(address))
        result = OperationResult::failure(OperationResult::StorageFailed, operation,
                                          QStringLiteral("the local token could not be deleted"));
    fail(kind, result);
}

void ServiceRevocation::replied(Kind kind, QNetworkReply *reply, const QString &address, const QString &operation)
{
    reply->deleteLater();
    // Cleared before any signal, so a slot reacting to the result can start the next request
    // without getting Busy.
    m_pending = nullptr;
    const QByteArray body = SecureService::readReply(reply);
    OperationResult result = SecureService::outcome(reply, body, operation);
    if (kind == Kind::List) {
        QList<Device> devices;
        if (result) {
            // Each field arrives as a string: a "createdAt" of "1700000000" becomes that many
            // seconds, a missing field becomes 0, and "current" is true only for "1".
            const QJsonArray rows = QJsonDocument::fromJson(body).object().value(QLatin1String("deviceList")).toArray();
            for (const QJsonValue &row : rows) {
                const QJsonObject o = row.toObject();
                devices.append({o.value(QLatin1String("deviceId")).toString(),
                                o.value(QLatin1String("createdAt")).toString().toLongLong(),
                                o.value(QLatin1String("lastUsedAt")).toString().toLongLong(),
                                o.value(QLatin1String("current")).toString() == QLatin1String("1")});
            }
        }
        Q_EMIT signalDevicesListed(result, devices);
        return;
    }
    if (kind == Kind::RevokeThis) {
        // A token the service no longer knows is as good as revoked.
        if (result.code == OperationResult::LoginFailed)
            result = OperationResult::success();
        // This runs for every outcome, so a network failure or a refusal still leaves no token on
        // disk; RevokeOther leaves the local token alone.
        if (!ServiceToken::remove(address))
            result = OperationResult::failure(OperationResult::StorageFailed, operation,
                                              QStringLiteral("the local token could not be deleted"));
    }
    Q_EMIT signalRevoked(result);
}

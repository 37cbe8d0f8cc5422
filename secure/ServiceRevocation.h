#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;

// Ends device access to the secure mail service for an account, and lists
// the account's devices. revokeThisDevice() asks the service to forget this
// device's token and deletes the local copy whatever the service answered:
// a removed account's token must not stay on disk because the service was
// out of reach. Account removal and `mailctl service revoke|devices` drive
// this one use case.
//
// Each call ends in one signal, also for input errors (then queued). One
// call at a time: a call made while another waits fails with Busy.
class ServiceRevocation : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *RevokeCurrentPath = "/MailServer/deviceManager.action?op=revokeCurrent&userMail=%1";
    static constexpr const char *RevokePath = "/MailServer/deviceManager.action?op=revoke&userMail=%1&deviceId=%2";
    static constexpr const char *ListPath = "/MailServer/deviceManager.action?op=list&userMail=%1";

    struct Device
    {
        QString id;
        qint64 createdAt = 0;  // seconds since the epoch
        qint64 lastUsedAt = 0; // recorded at most hourly
        bool current = false;  // the device this profile's token belongs to
    };

    // Asks the service `env` names.
    explicit ServiceRevocation(const ClientEnvironment &env, QObject *parent = nullptr);
    ~ServiceRevocation() override;

    // Ok when the service forgot the token, or no longer knew it. The
    // local token is gone afterwards in every case.
    void revokeThisDevice(const QString &address);
    // Another device of the account, by the id listDevices() gave.
    void revokeDevice(const QString &address, const QString &deviceId);
    void listDevices(const QString &address);

    bool isBusy() const { return !m_pending.isNull(); }

Q_SIGNALS:
    void signalRevoked(const OperationResult &result);
    void signalDevicesListed(const OperationResult &result, const QList<ServiceRevocation::Device> &devices);

private:
    enum class Kind { RevokeThis, RevokeOther, List };
    void send(Kind kind, const QString &address, const QString &path, const QStringList &values,
              const QString &operation);
    void fail(Kind kind, const OperationResult &result);
    void replied(Kind kind, QNetworkReply *reply, const QString &address, const QString &operation);

    ClientEnvironment m_env;
    QPointer<QNetworkReply> m_pending;
};

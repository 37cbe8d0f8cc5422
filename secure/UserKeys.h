#pragma once

#include "app/ClientEnvironment.h"
#include "secure/MailKeyPair.h"

#include <QObject>
#include <QString>

class QNetworkReply;

// The RSA key pair of the account in use, fetched from the secure mail
// service and kept in memory only.
//
// The two key texts are process-wide: the Base64 body of a PEM key without
// armour or line breaks (public key as SubjectPublicKeyInfo, private key as
// PKCS#1). They start empty and change only when a granted key reply
// arrives; the last granted reply wins, whichever account it was for. Reads
// are safe from any thread.
class UserKeys : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *LoginPath =
        "/MailServer/userLogin.action?userMail=%1&userPhone=%2&userDeviceId=&deviceType=2";

    // Asks the service `env` names.
    explicit UserKeys(const ClientEnvironment &env, QObject *parent = nullptr);

    static QString publicKeyText();
    static QString privateKeyText();
    // Both texts, read together, for the crypto calls.
    static MailKeyPair keyPair();

    // Asks the service for the key pair of `address`; an empty address means
    // the first account of "loginAccount.txt" (no request when there is
    // none). The reply arrives at slotGetRSAReplyFinished(). Call on the
    // user-interface thread: the account's database is read here.
    void requestUserKeys(const QString &address);

Q_SIGNALS:
    // After a reply was handled; `granted` tells whether the key texts
    // were replaced.
    void signalUserKeysReplied(bool granted);

public Q_SLOTS:
    void slotGetRSAReplyFinished(QNetworkReply *reply);

private:
    static void setKeyTexts(const QString &publicKey, const QString &privateKey);

    ClientEnvironment m_env;
};

#include "secure/UserKeys.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QReadWriteLock>

namespace {

// Receive workers may read while a key reply is being stored.
QReadWriteLock keyLock;
QString publicKey;
QString privateKey;

// The key arrives as Base64 of the key text; the text itself may carry line
// breaks from the service's PEM writer, which the key texts never hold.
QString keyTextFromReply(const QJsonValue &value)
{
    QString text = QString::fromUtf8(QByteArray::fromBase64(value.toString().toLatin1()));
    text.remove(QStringLiteral("\r\n"));
    return text;
}

constexpr const char *AddressProperty = "userKeysAddress";

} // namespace

UserKeys::UserKeys(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

QString UserKeys::publicKeyText()
{
    QReadLocker lock(&keyLock);
    return publicKey;
}

QString UserKeys::privateKeyText()
{
    QReadLocker lock(&keyLock);
    return privateKey;
}

MailKeyPair UserKeys::keyPair()
{
    QReadLocker lock(&keyLock);
    return {publicKey, privateKey};
}

void UserKeys::setKeyTexts(const QString &publicText, const QString &privateText)
{
    QWriteLocker lock(&keyLock);
    publicKey = publicText;
    privateKey = privateText;
}

void UserKeys::requestUserKeys(const QString &address)
{
    getUserAccountInfo accounts;
    QString user = address;
    if (user.isEmpty()) {
        // Every entry of the list file is preceded by an empty line, so the
        // first account is the first non-empty line.
        user = accounts.loadAccountList().value(0);
        if (user.isEmpty())
            return;
    }
    const QString phone = AccountSettingsStore(user).bindingAccount();
    QNetworkReply *reply = SecureService::get(
        SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(LoginPath), {user, phone}), this, m_env.policy);
    // The phone of the reply belongs to the account asked for, also when
    // the caller left the choice to the list file.
    reply->setProperty(AddressProperty, user);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { slotGetRSAReplyFinished(reply); });
}

void UserKeys::slotGetRSAReplyFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    const QJsonDocument doc = QJsonDocument::fromJson(SecureService::readReply(reply));
    if (!doc.isObject()) {
        Q_EMIT signalUserKeysReplied(false);
        return;
    }
    const QJsonObject object = doc.object();
    // Only an explicit "isSuccess": false grants; anything else keeps the keys.
    const QJsonValue verdict = object.value(QLatin1String("isSuccess"));
    if (!verdict.isBool() || verdict.toBool()) {
        Q_EMIT signalUserKeysReplied(false);
        return;
    }
    setKeyTexts(keyTextFromReply(object.value(QLatin1String("publicKey"))),
                keyTextFromReply(object.value(QLatin1String("privateKey"))));
    const QString phone = object.value(QLatin1String("phone")).toString();
    if (!phone.isEmpty())
        AccountSettingsStore(reply->property(AddressProperty).toString()).setBindingAccount(phone);
    Q_EMIT signalUserKeysReplied(true);
}

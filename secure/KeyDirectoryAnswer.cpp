/*
 * Checks the key directory's JSON answers before anything in them is used. A shared first step
 * rejects a service refusal and parses the rest as a JSON object. Text that is not an object
 * yields an empty object, which the field checks that follow then reject. Lookup answers pass a
 * chain of checks on the key, each failing with its own reason, while restore answers are bounded
 * in size and decoded from base64url.
 */
#include "secure/KeyDirectoryAnswer.h"

#include "mailcrypto/OpenPgpEngine.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace {

bool grantedObject(const QByteArray &replyText, QJsonObject *object, QString *problem)
{
    if (SecureService::isServiceRefusal(replyText)) {
        *problem = QStringLiteral("the service refused");
        return false;
    }
    *object = QJsonDocument::fromJson(replyText).object();
    return true;
}

} // namespace

QByteArray KeyDirectoryAnswer::urlBase64(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool KeyDirectoryAnswer::readLookup(const QByteArray &replyText, const QString &address, QByteArray *publicKey,
                                    QString *fingerprint, QString *problem)
{
    QJsonObject object;
    if (!grantedObject(replyText, &object, problem))
        return false;
    const QJsonValue keyValue = object.value(QLatin1String("publicKey"));
    if (!keyValue.isString()) {
        *problem = QStringLiteral("the answer carries no key");
        return false;
    }
    const QByteArray key = keyValue.toString().toUtf8();
    // The limit is checked on the UTF-8 bytes before the engine parses anything.
    if (key.size() > MaxKeyBytes) {
        *problem = QStringLiteral("the key is larger than %1 bytes").arg(MaxKeyBytes);
        return false;
    }
    const QStringList primaries = OpenPgpEngine::primaryFingerprints(key);
    if (primaries.size() != 1) {
        *problem = primaries.isEmpty() ? QStringLiteral("the answer holds no OpenPGP key")
                                       : QStringLiteral("the answer holds more than one key");
        return false;
    }
    if (OpenPgpEngine::hasSecret(key)) {
        *problem = QStringLiteral("the answer holds secret key material");
        return false;
    }
    if (!OpenPgpEngine::keyNamesAddress(key, address)) {
        *problem = QStringLiteral("the key is not one that encrypts for %1").arg(address);
        return false;
    }
    // The service's word on the fingerprint must match what the key says.
    const QString told = object.value(QLatin1String("fingerprint")).toString().toUpper();
    // A missing fingerprint field is accepted; a present one is upper-cased and compared with the
    // engine's first primary fingerprint.
    if (!told.isEmpty() && told != primaries.first()) {
        *problem = QStringLiteral("the fingerprint of the answer is not the key's");
        return false;
    }
    *publicKey = OpenPgpEngine::publicKeyOf(key);
    *fingerprint = primaries.first();
    // publicKey and fingerprint are already written when this last check fails; publicKey is then
    // empty.
    if (publicKey->isEmpty()) {
        *problem = QStringLiteral("the key does not read");
        return false;
    }
    return true;
}

bool KeyDirectoryAnswer::readBackup(const QByteArray &replyText, QByteArray *backup, QString *problem)
{
    QJsonObject object;
    if (!grantedObject(replyText, &object, problem))
        return false;
    const QByteArray text = object.value(QLatin1String("backup")).toString().toLatin1();
    // The bound is the base64 length of MaxBackupBytes plus slack: 16384 * 4 / 3 + 4 = 21849
    // characters, while 16384 bytes take 21846 unpadded characters.
    if (text.isEmpty() || text.size() > MaxBackupBytes * 4 / 3 + 4) {
        *problem = QStringLiteral("the answer carries no backup of a plausible size");
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                                  | QByteArray::OmitTrailingEquals
                                                                  | QByteArray::AbortOnBase64DecodingErrors);
    // Any character outside the base64url alphabet aborts decoding, and a text that decodes to
    // nothing is refused as well.
    if (!decoded || decoded.decoded.isEmpty()) {
        *problem = QStringLiteral("the backup is not base64url");
        return false;
    }
    *backup = decoded.decoded;
    return true;
}

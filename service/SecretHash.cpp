#include "service/SecretHash.h"

#include "service/MasterKey.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QString Keyed = QStringLiteral("hmac-pbkdf2-sha256");
const QString Wrapped = QStringLiteral("pbkdf2-sha256-hmac");
const QString Unkeyed = QStringLiteral("pbkdf2-sha256");

QByteArray pbkdf2(const QByteArray &secret, const QByteArray &salt, int iterations)
{
    QByteArray out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        return {};
    return out;
}

QByteArray keyedCode(const MasterKey &key, const QString &user, const QString &code)
{
    return key.mac(QByteArrayLiteral("safe-code\n") + user.toUtf8() + '\n' + code.toUtf8());
}

QByteArray wrapHash(const MasterKey &key, const QString &user, const QByteArray &hash)
{
    return key.mac(QByteArrayLiteral("safe-code-wrap\n") + user.toUtf8() + '\n' + hash);
}

QString format(const QString &kind, int iterations, const QByteArray &salt, const QByteArray &hash)
{
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kind)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

struct Parsed
{
    QString kind;
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool parse(const QString &stored, Parsed *out)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4)
        return false;
    bool ok = false;
    out->kind = parts.at(0);
    out->iterations = parts.at(1).toInt(&ok);
    if (!ok || out->iterations < 1)
        return false;
    out->salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    out->hash = QByteArray::fromBase64(parts.at(3).toLatin1());
    return true;
}

QByteArray newSalt()
{
    QByteArray salt(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size()));
    return salt;
}

} // namespace

QString SecretHash::hashSafeCode(const MasterKey &key, const QString &user, const QString &code)
{
    const QByteArray salt = newSalt();
    return format(Keyed, SafeCodeIterations, salt, pbkdf2(keyedCode(key, user, code), salt, SafeCodeIterations));
}

bool SecretHash::verifySafeCode(const MasterKey &key, const QString &user, const QString &code, const QString &stored)
{
    Parsed p;
    if (!parse(stored, &p))
        return false;
    if (p.kind == Keyed) {
        const QByteArray hash = pbkdf2(keyedCode(key, user, code), p.salt, p.iterations);
        return !hash.isEmpty() && equal(hash, p.hash);
    }
    const QByteArray hash = pbkdf2(code.toUtf8(), p.salt, p.iterations);
    if (hash.isEmpty())
        return false;
    if (p.kind == Wrapped)
        return equal(wrapHash(key, user, hash), p.hash);
    return p.kind == Unkeyed && equal(hash, p.hash);
}

bool SecretHash::isOutdated(const QString &stored)
{
    return !stored.startsWith(Keyed + QLatin1Char('$'));
}

QString SecretHash::wrapUnkeyed(const MasterKey &key, const QString &user, const QString &stored)
{
    Parsed p;
    if (!parse(stored, &p) || p.kind != Unkeyed)
        return {};
    return format(Wrapped, p.iterations, p.salt, wrapHash(key, user, p.hash));
}

QString SecretHash::unkeyedSafeCodeHash(const QString &code)
{
    const QByteArray salt = newSalt();
    return format(Unkeyed, SafeCodeIterations, salt, pbkdf2(code.toUtf8(), salt, SafeCodeIterations));
}

QString SecretHash::newToken()
{
    QByteArray bytes(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString SecretHash::tokenHash(const QByteArray &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}

QString SecretHash::newCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

bool SecretHash::equal(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

#pragma once

#include <QByteArray>
#include <QString>

class MasterKey;

// Hashes of the secrets the service keeps: the four-digit security code as a
// salted slow hash (PBKDF2-HMAC-SHA256) of an HMAC under the master key,
// device tokens as SHA-256 (random 256-bit values need no slowness, and
// every request looks one up).
//
// Ten thousand codes fall to any slow hash in minutes once the store is
// copied; keying the hash with the master key, which lives in its own file,
// means a copied store alone does not give the code.
class SecretHash
{
public:
    // Tuned so one check takes a few tens of milliseconds on a small server.
    static constexpr int SafeCodeIterations = 60000;

    // "hmac-pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in Base64;
    // the slow hash runs over HMAC(key, user, code), so the hash is bound to
    // its user as well.
    static QString hashSafeCode(const MasterKey &key, const QString &user, const QString &code);
    // Takes every form the service ever stored: the keyed one, the wrapped
    // form of an earlier unkeyed hash, and (until the store is migrated) the
    // unkeyed one itself.
    static bool verifySafeCode(const MasterKey &key, const QString &user, const QString &code, const QString &stored);
    // True when `stored` is not yet the keyed form hashSafeCode() makes.
    static bool isOutdated(const QString &stored);
    // An unkeyed hash of earlier versions ("pbkdf2-sha256$...") keyed without
    // the code: "pbkdf2-sha256-hmac$ITERATIONS$SALT$HMAC(key, user, hash)".
    // Empty when `stored` is not of that form.
    static QString wrapUnkeyed(const MasterKey &key, const QString &user, const QString &stored);
    // The unkeyed form earlier versions stored; kept to read and migrate
    // their stores.
    static QString unkeyedSafeCodeHash(const QString &code);

    // A fresh device token: 256 random bits, Base64url without padding.
    static QString newToken();
    // Lower-case hex SHA-256 of the token text, as stored and looked up.
    static QString tokenHash(const QByteArray &token);

    // A fresh six-digit code, uniformly drawn.
    static QString newCode();

    // Compares without an early exit.
    static bool equal(const QByteArray &a, const QByteArray &b);
};

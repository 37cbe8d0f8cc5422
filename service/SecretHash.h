#pragma once

#include <QByteArray>
#include <QString>

// Hashes of the secrets the service keeps: the four-digit security code as a
// salted slow hash (PBKDF2-HMAC-SHA256; a code of 10 000 values needs the
// cost, and the server's attempt limit does the rest), device tokens as
// SHA-256 (random 256-bit values need no slowness, and every request looks
// one up).
class SecretHash
{
public:
    // Tuned so one check takes a few tens of milliseconds on a small server.
    static constexpr int SafeCodeIterations = 60000;

    // "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in Base64.
    static QString hashSafeCode(const QString &code);
    static bool verifySafeCode(const QString &code, const QString &stored);

    // A fresh device token: 256 random bits, Base64url without padding.
    static QString newToken();
    // Lower-case hex SHA-256 of the token text, as stored and looked up.
    static QString tokenHash(const QByteArray &token);

    // A fresh six-digit code, uniformly drawn.
    static QString newCode();

    // Compares without an early exit.
    static bool equal(const QByteArray &a, const QByteArray &b);
};

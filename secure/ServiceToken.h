#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QString>

// The device token that proves to the secure mail service which user is
// asking: one per account, in "Accounts/<address>/ServiceToken" of the
// profile folder, readable by the owner only. The token is a bearer secret:
// it is never logged, shown or passed anywhere but the Authorization header.
//
// Paths are relative to the working folder (the profile folder). An address
// that is not a valid account address names no file: reads give nothing,
// writes fail with InvalidInput.
class ServiceToken
{
public:
    static constexpr const char *FileName = "ServiceToken";
    // The service's tokens are 43 characters (256 bits, base64url); anything
    // far longer is not a token and must not reach a header.
    static constexpr int MaxLength = 512;

    // "Accounts/<address>/ServiceToken", empty for an invalid address.
    static QString path(const QString &address);

    // The stored token, empty when there is none or the file does not hold
    // a well-formed one.
    static QByteArray read(const QString &address);
    static bool exists(const QString &address) { return !read(address).isEmpty(); }

    // Replaces the token as a whole: written to a file created with mode
    // 0600 beside it and renamed over it, so no other user ever can read it,
    // not even for a moment, and a crash leaves the old token or the new one.
    // The account's folder must exist (NotFound otherwise).
    static OperationResult write(const QString &address, const QByteArray &token);

    // True when no token is left (also when there was none).
    static bool remove(const QString &address);

    // base64url characters only (padding allowed), 16 to MaxLength long: no
    // blank, line end or other byte that could reshape a header.
    static bool isWellFormed(const QByteArray &token);
};

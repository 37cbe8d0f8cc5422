#pragma once

#include "secure/MailKeyPair.h"
#include "service/MasterKey.h"

#include <QByteArray>
#include <QString>

// The users' RSA key pairs: made once per user, kept with the private key
// sealed under the master key (the user's address as associated data, so a
// sealed key copied to another user's row does not open).
class UserKeyStore
{
public:
    // The mail format carries RSA blocks of at most 128 bytes.
    static constexpr int KeyBits = 1024;

    // A fresh pair as the client reads it: Base64 bodies of the PEM keys
    // (SubjectPublicKeyInfo, PKCS#1), no armour, no line breaks.
    static bool generate(MailKeyPair *pair);

    static QByteArray sealPrivateKey(const MasterKey &key, const QString &address, const QString &privateKeyText);
    static bool openPrivateKey(const MasterKey &key, const QString &address, const QByteArray &sealed,
                               QString *privateKeyText);
};

#pragma once

#include <QString>

// A user's RSA key pair as the service hands it out: the Base64 bodies of
// the PEM keys without armour or line breaks (public key as
// SubjectPublicKeyInfo, private key as PKCS#1). The crypto code takes it as
// an argument; whoever fetched it decides how long it lives.
struct MailKeyPair
{
    QString publicKeyText;
    QString privateKeyText;

    bool isEmpty() const { return publicKeyText.isEmpty() && privateKeyText.isEmpty(); }
};

#pragma once

#include <QByteArray>
#include <QString>

// The "Autocrypt:" mail header (Level 1): the sender's address and its
// public key, so a peer can answer encrypted.
class AutocryptHeader
{
public:
    // A header's value holds at most this much: a Curve25519 key in its
    // small form is under 1 KB, a large RSA key about 3 KB.
    static constexpr qsizetype MaxValueBytes = 16384;

    QString address;
    bool preferEncrypt = false;
    QByteArray keyData; // binary key packets

    // Reads a header value ("addr=...; prefer-encrypt=mutual; keydata=...").
    // False for a value the rules say to ignore: no addr or keydata, an
    // attribute twice, an unknown attribute without a leading "_", keydata
    // that is not base64, or a value over MaxValueBytes.
    static bool parse(const QByteArray &value, AutocryptHeader *out);
    // The header line for `address` and a key in its small base64 form,
    // folded at 76 columns, without the final CR LF.
    static QByteArray format(const QString &address, const QByteArray &keyDataBase64);
};

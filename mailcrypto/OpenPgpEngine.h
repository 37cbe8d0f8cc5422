#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// OpenPGP on librnp: every call builds its own in-memory keyring from the
// keys handed in, so no key reaches a file or another call unless the
// caller keeps it. Keys travel as armored or binary key blocks; fingerprints
// are upper-case hex without blanks.
class OpenPgpEngine
{
public:
    struct GeneratedKey
    {
        QByteArray secretKey;  // armored, protected by the passphrase
        QByteArray publicKey;  // armored
        QString fingerprint;
    };

    enum SignatureState {
        Unsigned,      // no signature at all
        GoodSignature, // made by one of the keys handed in as signers
        BadSignature,  // the key is known and the signature does not hold
        UnknownSigner, // made by a key not handed in
    };

    struct Opened
    {
        QByteArray plain;
        bool encrypted = false;
        SignatureState signature = Unsigned;
        // Of the signing key when it was known, else empty.
        QString signerFingerprint;
        // The key id the signature names (hex), also for an unknown key.
        QString signerKeyId;
    };

    // An Ed25519 signing key with a Curve25519 encryption subkey for
    // `userId` ("Name <address>" or the bare address).
    static OperationResult generate(const QString &userId, const QByteArray &passphrase, GeneratedKey *out);

    // The primary key's fingerprint of the first key in `keyData`
    // (armored, binary or bare base64); empty when it holds none.
    static QString fingerprintOf(const QByteArray &keyData);
    // The public part of the first key in `keyData`, armored; empty when
    // it holds none.
    static QByteArray publicKeyOf(const QByteArray &keyData);
    // The first key of `keyData` as a whole armored block (its secret part
    // too when it has one and `secret` is set).
    static QByteArray armored(const QByteArray &keyData, bool secret);
    // The public part of the first key in `keyData`, binary; empty when it
    // holds none.
    static QByteArray binaryPublicKey(const QByteArray &keyData);
    // The small key form mail headers carry (primary key, the user id for
    // `address`, encryption subkey), base64 without line breaks.
    static QByteArray autocryptKeyData(const QByteArray &keyData, const QString &address);
    // Whether `keyData` holds a key that can encrypt and whose user ids
    // name `address`.
    static bool keyNamesAddress(const QByteArray &keyData, const QString &address);

    // The addresses the user ids of the first key in `keyData` name
    // ("Name <a@b>" or a bare address), lower case.
    static QStringList addressesOf(const QByteArray &keyData);
    // Whether any key of `keyData` (primary key or subkey) holds a secret
    // part, protected or not.
    static bool hasSecret(const QByteArray &keyData);
    // The fingerprints of every primary key in `keyData`, in order.
    static QStringList primaryFingerprints(const QByteArray &keyData);

    // `plain` encrypted with `passphrase` alone (no key), binary, with an
    // integrity check; empty on failure or for an empty passphrase.
    static QByteArray encryptWithPassphrase(const QByteArray &plain, const QByteArray &passphrase);
    // The plain text of a message from encryptWithPassphrase(); a wrong
    // passphrase, a changed message or one that is not passphrase-encrypted
    // gives a failure.
    static OperationResult decryptWithPassphrase(const QByteArray &message, const QByteArray &passphrase,
                                                 QByteArray *plain);
    // The secret key (armored) protected by `newPassphrase` instead of
    // `oldPassphrase`; empty when `oldPassphrase` does not unlock it.
    static QByteArray reprotected(const QByteArray &secretKey, const QByteArray &oldPassphrase,
                                  const QByteArray &newPassphrase);

    // Signs `plain` with `signerSecretKey` and encrypts it to every key of
    // `recipientKeys`; the result is an armored OpenPGP message.
    static OperationResult encryptAndSign(const QByteArray &plain, const QList<QByteArray> &recipientKeys,
                                          const QByteArray &signerSecretKey, const QByteArray &passphrase,
                                          QByteArray *armoredOut);

    // Opens an OpenPGP message (armored or binary; encrypted, signed or
    // both) with `secretKey` and checks its signature against `signerKeys`
    // only. A message that does not decrypt or whose integrity check fails
    // gives a failure and no text.
    static OperationResult decryptAndVerify(const QByteArray &message, const QByteArray &secretKey,
                                            const QByteArray &passphrase, const QList<QByteArray> &signerKeys,
                                            Opened *out);
    // Checks a detached signature over `signedBytes` against `signerKeys`.
    static SignatureState verifyDetached(const QByteArray &signedBytes, const QByteArray &signature,
                                         const QList<QByteArray> &signerKeys, QString *fingerprint, QString *keyId);
};

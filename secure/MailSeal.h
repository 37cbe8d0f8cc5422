#pragma once

#include <QByteArray>

// Sealing a locked mail on disk. Each mail gets its own random AES-256-GCM
// key; that key is wrapped to the account's lock key pair (X25519: an
// ephemeral key agreement, HKDF-SHA256, AES-256-GCM), so anyone may seal
// while only the holder of the private half opens. Keys are raw 32-byte
// X25519 keys; every result is self-contained bytes.
class MailSeal
{
public:
    static constexpr int KeySize = 32;
    static constexpr int NonceSize = 12;
    static constexpr int TagSize = 16;

    static bool generateKeyPair(QByteArray *privateKey, QByteArray *publicKey);
    // A fresh random per-mail key.
    static QByteArray newMailKey();

    // Empty on a bad public key.
    static QByteArray wrapKey(const QByteArray &publicKey, const QByteArray &mailKey);
    // False on a wrong private key or damaged bytes.
    static bool unwrapKey(const QByteArray &privateKey, const QByteArray &wrapped, QByteArray *mailKey);

    // nonce + ciphertext + tag; `associated` ties the result to its place
    // (a mail and a field), so sealed bytes moved elsewhere do not open.
    static QByteArray encrypt(const QByteArray &mailKey, const QByteArray &plain, const QByteArray &associated);
    static bool decrypt(const QByteArray &mailKey, const QByteArray &sealed, const QByteArray &associated,
                        QByteArray *plain);
};

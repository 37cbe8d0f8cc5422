#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

// RSA for the encrypted-mail format: private-key "encryption" (PKCS#1 v1.5
// type 1 padding, no digest) seals the mail key, public-key "decryption"
// opens it. One instance per encryption or decryption; it owns its keys.
class mailRSA : public QObject
{
    Q_OBJECT

public:
    // The reader holds a sealed block in a 129-byte buffer, so the format
    // carries RSA blocks of at most 128 bytes: keys up to 1024 bits.
    static constexpr int MaxBlockSize = 128;

    explicit mailRSA(QObject *parent = nullptr);
    ~mailRSA() override;

    // `keyText` is the Base64 body of a SubjectPublicKeyInfo PEM key.
    void loadPublicKey(const QString &keyText);
    // `keyText` is the Base64 body of a PKCS#1 RSA private key.
    void loadPrivateKey(const QString &keyText);

    bool hasPublicKey() const { return m_publicKey != nullptr; }
    bool hasPrivateKey() const { return m_privateKey != nullptr; }

    // Both return the produced length (the key's block size) and put the
    // block-size output into `to`, or -1 without a key of the needed kind or
    // when the RSA operation fails.
    int privateEncrypt(const unsigned char *from, int length, QByteArray *to);
    int publicDecrypt(const unsigned char *from, int length, QByteArray *to);

    // The key text as the PEM reader gets it: line feeds before positions
    // 64, 129, 194, ... of the growing text, below the original length,
    // unless one is there already; then the armour lines of `kind`
    // ("PUBLIC KEY" or "RSA PRIVATE KEY").
    static QByteArray pemText(const QByteArray &keyText, const char *kind);

private:
    EVP_PKEY *m_publicKey = nullptr;
    EVP_PKEY *m_privateKey = nullptr;
};

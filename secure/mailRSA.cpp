#include "secure/mailRSA.h"
#include "app/LogCategories.h"

#include <QDebug>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

QByteArray oldestErrorText()
{
    char buffer[512] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    // What is left belongs to this failure too; a worker thread's queue must
    // not carry it into the next mail.
    ERR_clear_error();
    return QByteArray(buffer);
}

enum class KeyKind { Public, Private };

// Reads a PEM key and keeps it only when it is RSA and small enough for the
// format; the debug line names the failure.
EVP_PKEY *readKey(const QString &keyText, KeyKind kind)
{
    const bool isPublic = kind == KeyKind::Public;
    const QByteArray pem = mailRSA::pemText(keyText.toUtf8(), isPublic ? "PUBLIC KEY" : "RSA PRIVATE KEY");
    // Errors left by earlier calls on this thread (a DES padding check that
    // failed) would otherwise be reported as this key's failure.
    ERR_clear_error();
    BIO *bio = BIO_new_mem_buf(pem.constData(), -1);
    if (!bio) {
        qCDebug(lcSecure) << "BIO_new_mem_buf failed!";
        return nullptr;
    }
    EVP_PKEY *key = isPublic ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) {
        const QByteArray error = oldestErrorText();
        if (isPublic)
            qCDebug(lcSecure).noquote() << QLatin1String("load public key failed[") + QString::fromLatin1(error) + QLatin1Char(']');
        else
            qCDebug(lcSecure).noquote() << QLatin1String("load private key failed[") + QString::fromLatin1(error) + QLatin1Char(']');
        return nullptr;
    }
    QString refusal;
    if (!EVP_PKEY_is_a(key, "RSA"))
        refusal = QStringLiteral("not an RSA key");
    else if (EVP_PKEY_get_size(key) > mailRSA::MaxBlockSize)
        refusal = QStringLiteral("RSA key of %1 bits; the mail format carries keys of at most %2 bits")
                      .arg(EVP_PKEY_get_bits(key))
                      .arg(mailRSA::MaxBlockSize * 8);
    if (!refusal.isEmpty()) {
        qCDebug(lcSecure).noquote() << QLatin1String(isPublic ? "load public key failed[" : "load private key failed[") + refusal
                                  + QLatin1Char(']');
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

// Raw PKCS#1 v1.5 with the private key (type 1 padding) or its inverse with
// the public key: sign / verify-recover without a digest.
int runRsa(EVP_PKEY *key, bool seal, const unsigned char *from, int length, QByteArray *to)
{
    if (!key || !from || length < 0 || !to)
        return -1;
    const int blockSize = EVP_PKEY_get_size(key);
    to->fill('\0', blockSize);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) {
        if (!seal)
            qCDebug(lcSecure) << "pubkey_decrypt:malloc error!\n";
        return -1;
    }
    size_t outLength = size_t(blockSize);
    auto *out = reinterpret_cast<unsigned char *>(to->data());
    bool ok = false;
    if (seal) {
        ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
            && EVP_PKEY_sign(ctx, out, &outLength, from, size_t(length)) == 1;
    } else {
        ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
            && EVP_PKEY_verify_recover(ctx, out, &outLength, from, size_t(length)) == 1;
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return -1;
    }
    return int(outLength);
}

} // namespace

mailRSA::mailRSA(QObject *parent)
    : QObject(parent)
{
}

mailRSA::~mailRSA()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
}

QByteArray mailRSA::pemText(const QByteArray &keyText, const char *kind)
{
    QByteArray body = keyText;
    const qsizetype originalLength = body.size();
    if (originalLength > 64) {
        for (qsizetype p = 64; p < originalLength; p += 65) {
            if (body.at(p) != '\n')
                body.insert(p, '\n');
        }
    }
    return "-----BEGIN " + QByteArray(kind) + "-----\n" + body + "\n-----END " + QByteArray(kind) + "-----\n";
}

void mailRSA::loadPublicKey(const QString &keyText)
{
    EVP_PKEY_free(m_publicKey);
    m_publicKey = readKey(keyText, KeyKind::Public);
}

void mailRSA::loadPrivateKey(const QString &keyText)
{
    EVP_PKEY_free(m_privateKey);
    m_privateKey = readKey(keyText, KeyKind::Private);
}

int mailRSA::privateEncrypt(const unsigned char *from, int length, QByteArray *to)
{
    return runRsa(m_privateKey, true, from, length, to);
}

int mailRSA::publicDecrypt(const unsigned char *from, int length, QByteArray *to)
{
    return runRsa(m_publicKey, false, from, length, to);
}

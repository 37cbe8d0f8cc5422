/*
 * Makes an RSA key pair with OpenSSL, writes each key as PEM into a memory BIO and keeps only the
 * Base64 body. It seals and opens the private key text through MasterKey, with the user's address
 * as associated data.
 */
#include "service/UserKeyStore.h"

#include <QList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

// Drops the armour lines that start with "-----" and joins the trimmed remaining lines, so the
// wrapped PEM lines become one Base64 string with no line breaks.
QString pemBody(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QString body;
    for (const QByteArray &line : QByteArray(data, int(size)).split('\n')) {
        if (!line.startsWith("-----"))
            body += QString::fromLatin1(line.trimmed());
    }
    return body;
}

} // namespace

bool UserKeyStore::generate(MailKeyPair *pair)
{
    EVP_PKEY *key = EVP_RSA_gen(KeyBits);
    if (!key)
        return false;
    BIO *pub = BIO_new(BIO_s_mem());
    BIO *priv = BIO_new(BIO_s_mem());
    // The && chain stops early: if either BIO failed to allocate, nothing is written and ok is
    // false, and the frees below still run.
    const bool ok = pub && priv && PEM_write_bio_PUBKEY(pub, key) == 1
        && PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok) {
        pair->publicKeyText = pemBody(pub);
        pair->privateKeyText = pemBody(priv);
    }
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    // An empty body counts as failure as well; when ok is false, `pair` is left untouched.
    return ok && !pair->publicKeyText.isEmpty() && !pair->privateKeyText.isEmpty();
}

QByteArray UserKeyStore::sealPrivateKey(const MasterKey &key, const QString &address, const QString &privateKeyText)
{
    // Latin-1 loses nothing here, because the key text is Base64 and therefore ASCII.
    return key.seal(privateKeyText.toLatin1(), address.toUtf8());
}

bool UserKeyStore::openPrivateKey(const MasterKey &key, const QString &address, const QByteArray &sealed,
                                  QString *privateKeyText)
{
    QByteArray plain;
    // A different address, a different master key or altered sealed bytes make the open fail, and
    // `privateKeyText` is then left as it was.
    if (!key.open(sealed, address.toUtf8(), &plain))
        return false;
    *privateKeyText = QString::fromLatin1(plain);
    return true;
}

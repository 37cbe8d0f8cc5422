/*
 * Implements per-mail sealing with OpenSSL. A random 32-byte mail key encrypts data with
 * AES-256-GCM. wrapKey protects that key for a recipient: it agrees a secret between a fresh
 * ephemeral X25519 key and the recipient's public key, stretches it with HKDF-SHA256 and encrypts
 * the mail key under the result. unwrapKey repeats the agreement from the private side, using the
 * ephemeral public key stored at the front of the wrapped bytes. Failures come back as empty byte
 * arrays or false.
 */
#include "secure/MailSeal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// This HKDF info label binds derived wrapping keys to this one use, so the same shared secret
// under another label gives a different key.
const char WrapInfo[] = "mail seal key wrap v1";

// Deleters for the OpenSSL handles, so each unique_ptr frees its object on every early return.
struct PkeyFree
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree
{
    void operator()(EVP_KDF *p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree
{
    void operator()(EVP_KDF_CTX *p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Views a QByteArray as the unsigned bytes OpenSSL expects. The non-const overload goes through
// data(), which detaches a shared copy before it is written.
const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

unsigned char *bytes(QByteArray &a)
{
    return reinterpret_cast<unsigned char *>(a.data());
}

// Copies the raw key bytes out. The private key is skipped when its pointer is null, while the
// public key is always written. A length other than KeySize counts as failure.
bool rawKeys(EVP_PKEY *key, QByteArray *privateKey, QByteArray *publicKey)
{
    size_t size = MailSeal::KeySize;
    if (privateKey) {
        privateKey->resize(MailSeal::KeySize);
        if (EVP_PKEY_get_raw_private_key(key, bytes(*privateKey), &size) != 1 || size != MailSeal::KeySize)
            return false;
    }
    size = MailSeal::KeySize;
    publicKey->resize(MailSeal::KeySize);
    return EVP_PKEY_get_raw_public_key(key, bytes(*publicKey), &size) == 1 && size == MailSeal::KeySize;
}

QByteArray agree(EVP_PKEY *own, EVP_PKEY *peer)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    size_t size = 0;
    // This is the two-call form: the first derive, with a null buffer, reports the secret's size,
    // and the second fills it.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1)
        return {};
    QByteArray secret(int(size), Qt::Uninitialized);
    if (EVP_PKEY_derive(ctx.get(), bytes(secret), &size) != 1)
        return {};
    // Only the bytes the second call reported are kept.
    secret.resize(int(size));
    // An all-zero result means a low-order peer key: refuse it.
    if (secret.count('\0') == secret.size())
        return {};
    return secret;
}

QByteArray hkdf(const QByteArray &secret, const QByteArray &salt)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return {};
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    // The OSSL_PARAM constructors take non-const pointers, so the inputs and the digest name are
    // copied into writable locals that outlive the derive call.
    QByteArray s = secret;
    QByteArray sa = salt;
    QByteArray info(WrapInfo);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, s.data(), size_t(s.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, sa.data(), size_t(sa.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    // The output length asks HKDF for exactly one 32-byte key.
    QByteArray out(MailSeal::KeySize, Qt::Uninitialized);
    if (!ctx || EVP_KDF_derive(ctx.get(), bytes(out), size_t(out.size()), params) != 1)
        return {};
    return out;
}

} // namespace

bool MailSeal::generateKeyPair(QByteArray *privateKey, QByteArray *publicKey)
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    // A null privateKey yields just the public half.
    return key && rawKeys(key.get(), privateKey, publicKey);
}

QByteArray MailSeal::newMailKey()
{
    QByteArray key(KeySize, Qt::Uninitialized);
    // An RNG failure gives an empty key, which wrapKey and encrypt then refuse by its size.
    if (RAND_bytes(bytes(key), KeySize) != 1)
        return {};
    return key;
}

QByteArray MailSeal::wrapKey(const QByteArray &publicKey, const QByteArray &mailKey)
{
    if (publicKey.size() != KeySize || mailKey.size() != KeySize)
        return {};
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(publicKey), KeySize));
    Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    QByteArray ephemeralPublic;
    if (!peer || !ephemeral || !rawKeys(ephemeral.get(), nullptr, &ephemeralPublic))
        return {};
    const QByteArray secret = agree(ephemeral.get(), peer.get());
    // Salt and associated data are both the ephemeral public key followed by the recipient's (64
    // bytes), so a wrapped key only opens for the pair it was made with.
    const QByteArray wrapKey = secret.isEmpty() ? QByteArray() : hkdf(secret, ephemeralPublic + publicKey);
    if (wrapKey.isEmpty())
        return {};
    const QByteArray sealed = encrypt(wrapKey, mailKey, ephemeralPublic + publicKey);
    // The layout is ephemeral public key (32), nonce (12), encrypted mail key (32) and tag (16):
    // 92 bytes, the exact size unwrapKey demands.
    return sealed.isEmpty() ? QByteArray() : ephemeralPublic + sealed;
}

bool MailSeal::unwrapKey(const QByteArray &privateKey, const QByteArray &wrapped, QByteArray *mailKey)
{
    if (privateKey.size() != KeySize || wrapped.size() != KeySize + NonceSize + KeySize + TagSize)
        return false;
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), KeySize));
    const QByteArray ephemeralPublic = wrapped.left(KeySize);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(ephemeralPublic), KeySize));
    QByteArray publicKey;
    // The own public key is recomputed from the private one so that the salt and associated data
    // match what wrapKey used.
    if (!own || !peer || !rawKeys(own.get(), nullptr, &publicKey))
        return false;
    const QByteArray secret = agree(own.get(), peer.get());
    const QByteArray wrapKey = secret.isEmpty() ? QByteArray() : hkdf(secret, ephemeralPublic + publicKey);
    // A decrypt that succeeds but gives anything other than 32 bytes is refused.
    return !wrapKey.isEmpty() && decrypt(wrapKey, wrapped.mid(KeySize), ephemeralPublic + publicKey, mailKey)
        && mailKey->size() == KeySize;
}

QByteArray MailSeal::encrypt(const QByteArray &mailKey, const QByteArray &plain, const QByteArray &associated)
{
    if (mailKey.size() != KeySize)
        return {};
    // Output is sized up front as nonce, then ciphertext as long as plain (GCM adds no padding),
    // then tag. Example: 32 plain bytes give 12 + 32 + 16 = 60.
    QByteArray out(NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    // The random nonce is written straight into the output's first bytes and used from there.
    unsigned char *nonce = bytes(out);
    if (RAND_bytes(nonce, NonceSize) != 1)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // Associated data is fed with a null output buffer before the plaintext and skipped when
    // empty; the tag is written right after the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(mailKey), nonce) != 1
        || (!associated.isEmpty()
            && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associated), associated.size()) != 1)
        || EVP_EncryptUpdate(ctx.get(), nonce + NonceSize, &length, bytes(plain), plain.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), nonce + NonceSize + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, nonce + NonceSize + plain.size()) != 1)
        return {};
    return out;
}

bool MailSeal::decrypt(const QByteArray &mailKey, const QByteArray &sealed, const QByteArray &associated,
                       QByteArray *plain)
{
    if (mailKey.size() != KeySize || sealed.size() < NonceSize + TagSize)
        return false;
    // The nonce is the first 12 bytes and the tag the last 16; everything between is ciphertext,
    // possibly none.
    const int textSize = sealed.size() - NonceSize - TagSize;
    QByteArray out(textSize, Qt::Uninitialized);
    QByteArray tag = sealed.right(TagSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The expected tag is set before the final call, which fails on any change to key, nonce,
    // ciphertext, tag or associated data; plain is then left untouched.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(mailKey), bytes(sealed)) != 1
        || (!associated.isEmpty()
            && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associated), associated.size()) != 1)
        || EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(sealed) + NonceSize, textSize) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + length, &length) != 1)
        return false;
    *plain = out;
    return true;
}

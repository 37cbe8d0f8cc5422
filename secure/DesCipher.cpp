/*
 * Encrypts and decrypts byte arrays with single DES in ECB mode through OpenSSL's EVP interface.
 * Both public functions go through runDes, which loads the providers once, sizes the key to 8
 * bytes, and makes one init, update and final pass.
 */
#include "secure/DesCipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace {

// DES lives in OpenSSL 3's legacy provider. Loading a provider explicitly
// stops the default one from loading implicitly, so load both, once.
void loadProviders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

QByteArray desKey(const QByteArray &key)
{
    // Example: the key "abc" becomes "abc" plus five zero bytes, and a 12-byte key keeps only its
    // first 8.
    QByteArray k = key.left(8);
    k.append(QByteArray(8 - k.size(), '\0'));
    return k;
}

QByteArray runDes(const QByteArray &input, const QByteArray &key, bool encrypt)
{
    loadProviders();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QByteArray();
    const QByteArray k = desKey(key);
    // The extra room covers the padding block that the final step can add; padding stays at EVP's
    // default, so 8 plain bytes encrypt to 16.
    QByteArray out(input.size() + 64, '\0');
    int updateLen = 0;
    int finalLen = 0;
    auto *outBuf = reinterpret_cast<unsigned char *>(out.data());
    const auto *keyBuf = reinterpret_cast<const unsigned char *>(k.constData());
    if (EVP_CipherInit_ex(ctx, EVP_des_ecb(), nullptr, keyBuf, nullptr, encrypt ? 1 : 0) == 1) {
        if (EVP_CipherUpdate(ctx, outBuf, &updateLen,
                             reinterpret_cast<const unsigned char *>(input.constData()),
                             int(input.size())) != 1)
            updateLen = 0;
        if (EVP_CipherFinal_ex(ctx, outBuf + updateLen, &finalLen) != 1)
            finalLen = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    // The output is cut to what was written. A failed init gives an empty array, and a failed
    // final, such as bad padding on decrypt, keeps only the update output.
    out.truncate(updateLen + finalLen);
    return out;
}

} // namespace

QByteArray desEncrypt(const QByteArray &plain, const QByteArray &key)
{
    return runDes(plain, key, true);
}

QByteArray desDecrypt(const QByteArray &cipher, const QByteArray &key)
{
    return runDes(cipher, key, false);
}

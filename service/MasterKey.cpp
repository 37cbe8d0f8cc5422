/*
 * Loads or creates the raw master key file and uses the key, through OpenSSL, for authenticated
 * sealing and for keyed hashing. seal and open do nothing unless the key is exactly Size bytes,
 * and a value opens only under the same key and associated data it was sealed with.
 */
#include "service/MasterKey.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These are the nonce and tag lengths of the layout that seal writes and open reads, so a sealed
// value is 28 bytes longer than its plain text.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
} // namespace

MasterKey MasterKey::fromBytes(const QByteArray &bytes)
{
    MasterKey key;
    key.m_key = bytes;
    return key;
}

bool MasterKey::loadOrCreate(const QString &file, MasterKey *key, QString *problem)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat st;
    // Any stat failure is taken as a missing file and leads to a new random key.
    if (::stat(path.constData(), &st) != 0) {
        QByteArray bytes(Size, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), Size) != 1) {
            *problem = QStringLiteral("no random bytes for a new master key");
            return false;
        }
        // O_EXCL makes creation fail if the file appeared after the stat, so an existing key is
        // never overwritten, and mode 0600 keeps it to the owner.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            *problem = QStringLiteral("cannot create the master key file %1").arg(file);
            return false;
        }
        // The key counts as stored only once all Size bytes are written and flushed to disk;
        // otherwise the partial file is removed, so the next start does not load it.
        const bool written = ::write(fd, bytes.constData(), Size) == Size && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(path.constData());
            *problem = QStringLiteral("cannot write the master key file %1").arg(file);
            return false;
        }
        *key = fromBytes(bytes);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = QStringLiteral("the master key %1 is not a file").arg(file);
        return false;
    }
    // Any group or other permission bit refuses the file; the message gives the mode as four octal
    // digits, such as 0644.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *problem = QStringLiteral("the master key file %1 is open to others (mode %2); make it 0600")
                       .arg(file)
                       .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the master key file %1").arg(file);
        return false;
    }
    // Reading one byte more than Size tells a longer file from a correct one: 33 bytes read, or
    // fewer than 32, are both refused.
    const QByteArray bytes = f.read(Size + 1);
    if (bytes.size() != Size) {
        *problem = QStringLiteral("the master key file %1 must hold exactly %2 bytes").arg(file).arg(Size);
        return false;
    }
    *key = fromBytes(bytes);
    return true;
}

QByteArray MasterKey::seal(const QByteArray &plain, const QByteArray &associated) const
{
    if (!isValid())
        return {};
    // This makes room for nonce, ciphertext and tag; a 10-byte plain text gives 12 + 10 + 16 = 38
    // bytes. Every call fills the nonce with fresh random bytes.
    QByteArray out(NonceSize + plain.size() + TagSize, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (RAND_bytes(o, NonceSize) != 1)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The associated data goes in with no output buffer, so it is authenticated but not stored.
    // GCM adds no padding, so the tag is written right after the plain-size ciphertext. Any failed
    // step gives an empty result.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()), o) == 1
        && EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(associated.constData()),
                             int(associated.size()))
            == 1
        && EVP_EncryptUpdate(ctx, o + NonceSize, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                             int(plain.size()))
            == 1
        && EVP_EncryptFinal_ex(ctx, o + NonceSize + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TagSize, o + NonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

bool MasterKey::open(const QByteArray &sealed, const QByteArray &associated, QByteArray *plain) const
{
    // Anything shorter than nonce plus tag, 28 bytes, cannot be a sealed value.
    if (!isValid() || sealed.size() < NonceSize + TagSize)
        return false;
    const auto *s = reinterpret_cast<const unsigned char *>(sealed.constData());
    const int cipherSize = int(sealed.size()) - NonceSize - TagSize;
    QByteArray out(cipherSize, '\0');
    QByteArray tag = sealed.right(TagSize);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The tag is set before the final step, which fails when the key, the associated data or the
    // bytes do not match; plain is left untouched then.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()), s) == 1
        && EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(associated.constData()),
                             int(associated.size()))
            == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len, s + NonceSize, cipherSize) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok)
        *plain = out;
    return ok;
}

QByteArray MasterKey::mac(const QByteArray &data) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // This gives a 32-byte SHA-256 digest, or an empty result if HMAC fails.
    if (!HMAC(EVP_sha256(), m_key.constData(), int(m_key.size()),
              reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), digest, &size))
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

#pragma once

#include <QByteArray>
#include <QString>

// The 32-byte key that seals the users' private keys (AES-256-GCM) and keys
// the hashes of verification codes. It lives in a file of its own, made with
// mode 0600 when missing; a file others may read, or of the wrong size, is
// refused rather than used.
class MasterKey
{
public:
    static constexpr int Size = 32;

    // On failure `problem` says why, for stderr.
    static bool loadOrCreate(const QString &file, MasterKey *key, QString *problem);
    static MasterKey fromBytes(const QByteArray &bytes);

    bool isValid() const { return m_key.size() == Size; }

    // nonce (12 random bytes) + ciphertext + tag (16 bytes); `associated`
    // binds the result to its owner, so a sealed value moved to another
    // owner does not open.
    QByteArray seal(const QByteArray &plain, const QByteArray &associated) const;
    // Empty on a wrong key, owner or damaged data.
    bool open(const QByteArray &sealed, const QByteArray &associated, QByteArray *plain) const;

    // HMAC-SHA256 under the key: short codes stored this way cannot be
    // recovered by trying all of them without the key.
    QByteArray mac(const QByteArray &data) const;

private:
    QByteArray m_key;
};

/*
 * Keeps the account's own secret key, its passphrase, and what is derived from them. ensure loads
 * the key file when it exists, and otherwise generates a key with a random passphrase and hands it
 * to replace. replace proves that the passphrase opens the key, writes the passphrase and then the
 * key file, and ends in load. The members are therefore always refilled from what was actually
 * stored.
 */
#include "mailcrypto/OwnOpenPgpKey.h"

#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/PassphraseStore.h"
#include "mailcrypto/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

OwnOpenPgpKey::OwnOpenPgpKey(const QString &accountsFolder, const QString &address, PassphraseStore *passphrases)
    : m_accountsFolder(accountsFolder)
    , m_address(address.trimmed())
    , m_passphrases(passphrases)
{
}

QString OwnOpenPgpKey::keyPath() const
{
    // For folder "/a" and address "x@y" this is "/a/x@y/openpgp-secret.asc". The address was
    // trimmed in the constructor.
    return QDir(m_accountsFolder).filePath(m_address + QStringLiteral("/openpgp-secret.asc"));
}

OperationResult OwnOpenPgpKey::load()
{
    const QString operation = QStringLiteral("read the OpenPGP key of %1").arg(m_address);
    QFile file(keyPath());
    if (!file.open(QIODevice::ReadOnly))
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no key yet"));
    // The members are filled before the checks, so after a failure they hold whatever was read.
    m_secretKey = file.readAll();
    m_passphrase = m_passphrases->read(m_address);
    m_publicKey = OpenPgpEngine::publicKeyOf(m_secretKey);
    m_fingerprint = OpenPgpEngine::fingerprintOf(m_secretKey);
    // A file without a usable key is reported before a missing passphrase.
    if (m_publicKey.isEmpty() || m_fingerprint.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("\"%1\" holds no key").arg(keyPath()));
    if (m_passphrase.isEmpty())
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no passphrase"));
    return OperationResult::success();
}

OperationResult OwnOpenPgpKey::ensure()
{
    // The flag is reset first, so wasCreated describes only this call.
    m_created = false;
    if (QFile::exists(keyPath()))
        return load();
    // 32 random bytes: the passphrase is never typed, only kept.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    // 32 bytes give 43 base64 characters once the trailing "=" is omitted.
    const QByteArray passphrase = random.toBase64(QByteArray::OmitTrailingEquals);
    OpenPgpEngine::GeneratedKey made;
    // The user id carries only the address, as "<x@y>".
    const OperationResult generated = OpenPgpEngine::generate(QLatin1Char('<') + m_address + QLatin1Char('>'),
                                                              passphrase, &made);
    if (!generated)
        return generated;
    const OperationResult stored = replace(made.secretKey, passphrase);
    // The flag is set only when storing and the reload both succeeded.
    m_created = stored.ok();
    return stored;
}

OperationResult OwnOpenPgpKey::replace(const QByteArray &secretKey, const QByteArray &passphrase)
{
    const QString operation = QStringLiteral("store the OpenPGP key of %1").arg(m_address);
    // The pair must work before it replaces a working one.
    QByteArray probe;
    const QByteArray publicKey = OpenPgpEngine::publicKeyOf(secretKey);
    if (publicKey.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no key"));
    // Encrypting and signing a probe to the key's own public half fails when the passphrase does
    // not unlock the secret key.
    const OperationResult signs = OpenPgpEngine::encryptAndSign("probe", {publicKey}, secretKey, passphrase, &probe);
    if (!signs)
        return OperationResult::failure(OperationResult::LoginFailed, operation,
                                        QStringLiteral("the passphrase does not unlock the key"));
    // The passphrase first: a key file without it would lock the account out.
    if (!m_passphrases->write(m_address, passphrase) || !PrivateFile::write(keyPath(), OpenPgpEngine::armored(secretKey, true)))
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot write \"%1\"").arg(keyPath()));
    // The stored pair is read back, so every derived member matches the file.
    return load();
}

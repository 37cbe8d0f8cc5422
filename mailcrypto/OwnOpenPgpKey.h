#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QString>

class PassphraseStore;

// An account's own OpenPGP key: made on this device the first time it is
// needed, kept in the account's folder as "openpgp-secret.asc" (0600),
// protected by a random passphrase that the PassphraseStore keeps.
class OwnOpenPgpKey
{
public:
    OwnOpenPgpKey(const QString &accountsFolder, const QString &address, PassphraseStore *passphrases);

    // Loads the key, or makes and stores one when the account has none.
    OperationResult ensure();
    // Loads the key; NotFound when the account has none yet.
    OperationResult load();
    // Replaces the key by `secretKey` (a restored backup, an import),
    // protected by `passphrase`, which must unlock it.
    OperationResult replace(const QByteArray &secretKey, const QByteArray &passphrase);

    QString address() const { return m_address; }
    QString keyPath() const;
    QByteArray secretKey() const { return m_secretKey; }
    QByteArray publicKey() const { return m_publicKey; }
    QByteArray passphrase() const { return m_passphrase; }
    QString fingerprint() const { return m_fingerprint; }
    // Whether the last ensure() made the key (it was not there before).
    bool wasCreated() const { return m_created; }

private:
    QString m_accountsFolder;
    QString m_address;
    PassphraseStore *m_passphrases;
    QByteArray m_secretKey;
    QByteArray m_publicKey;
    QByteArray m_passphrase;
    QString m_fingerprint;
    bool m_created = false;
};

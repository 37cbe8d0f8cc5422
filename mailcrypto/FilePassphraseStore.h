#pragma once

#include "mailcrypto/PassphraseStore.h"

// Keeps each account's passphrase in a file readable by the user alone
// (0600), "<accounts folder>/<address>/openpgp-secret.pass".
class FilePassphraseStore : public PassphraseStore
{
public:
    explicit FilePassphraseStore(const QString &accountsFolder);

    QByteArray read(const QString &address) const override;
    bool write(const QString &address, const QByteArray &passphrase) override;

    QString pathFor(const QString &address) const;

private:
    QString m_accountsFolder;
};

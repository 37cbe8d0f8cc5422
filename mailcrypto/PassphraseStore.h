#pragma once

#include <QByteArray>
#include <QString>

// Where the passphrase of an account's own OpenPGP secret key lives. The
// key file alone is useless without it; a desktop keyring can take this
// role by implementing the two calls.
class PassphraseStore
{
public:
    virtual ~PassphraseStore() = default;
    // Empty when none is kept for `address`.
    virtual QByteArray read(const QString &address) const = 0;
    virtual bool write(const QString &address, const QByteArray &passphrase) = 0;
};

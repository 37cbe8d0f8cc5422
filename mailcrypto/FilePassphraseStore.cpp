/*
 * Keeps one passphrase per account in a file under that account's folder. write adds a newline and
 * leaves the writing to PrivateFile; read trims it off again, so trailing whitespace in the file
 * never reaches the caller.
 */
#include "mailcrypto/FilePassphraseStore.h"

#include "mailcrypto/PrivateFile.h"

#include <QDir>
#include <QFile>

FilePassphraseStore::FilePassphraseStore(const QString &accountsFolder)
    : m_accountsFolder(accountsFolder)
{
}

QString FilePassphraseStore::pathFor(const QString &address) const
{
    return QDir(m_accountsFolder).filePath(address + QStringLiteral("/openpgp-secret.pass"));
}

QByteArray FilePassphraseStore::read(const QString &address) const
{
    QFile file(pathFor(address));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().trimmed();
}

bool FilePassphraseStore::write(const QString &address, const QByteArray &passphrase)
{
    return PrivateFile::write(pathFor(address), passphrase + '\n');
}

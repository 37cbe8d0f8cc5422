/*
 * Writes bytes to a file readable only by its owner, creating its folder first. QSaveFile writes
 * to a temporary file and replaces the target only on commit.
 */
#include "mailcrypto/PrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

bool PrivateFile::write(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before the secret goes in, not after.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

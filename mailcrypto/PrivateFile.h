#pragma once

#include <QByteArray>
#include <QString>

// Files only their owner may read: made 0600 before any byte is written,
// replaced whole (a crash leaves the old file or the new one).
class PrivateFile
{
public:
    static bool write(const QString &path, const QByteArray &bytes);
};

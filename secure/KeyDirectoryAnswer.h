#pragma once

#include <QByteArray>
#include <QString>

// The secure mail service's key directory answers, read as outside input:
// a looked-up key is taken only when it is one public key of the address
// asked for, and a backup only in the size a backup has.
class KeyDirectoryAnswer
{
public:
    // A directory key is a public key of a few KB; anything far larger is
    // not one.
    static constexpr int MaxKeyBytes = 16 * 1024;
    static constexpr int MaxBackupBytes = 16 * 1024;

    // The public key (armored, as the engine writes it) of a granted lookup
    // answer for `address`; false with the reason in `problem` otherwise.
    static bool readLookup(const QByteArray &replyText, const QString &address, QByteArray *publicKey,
                           QString *fingerprint, QString *problem);
    // The encrypted backup of a granted restore answer.
    static bool readBackup(const QByteArray &replyText, QByteArray *backup, QString *problem);

    // The unpadded base64url form the service takes keys and backups in.
    static QByteArray urlBase64(const QByteArray &bytes);
};

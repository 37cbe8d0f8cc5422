/*
 * Keeps one device token per account in the desktop keyring when one is available, else in an
 * owner-only file under the account folder. path() turns an address into the file name and gates
 * every operation. read() prefers the keyring and moves a file token into it once a keyring
 * appears. write() tries the keyring first and falls back to a temporary file renamed into place,
 * and remove() clears both.
 */
#include "secure/ServiceToken.h"

#include "accounts/AccountAddress.h"
#include "app/SecretKeyring.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The token's entry in the desktop keyring.
QString keyringKey(const QString &address)
{
    return QStringLiteral("token:") + address;
}

QString systemError()
{
    // errno holds what the last call left, so callers must take this right after the failing
    // system call.
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, which ends the loop instead of spinning.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString ServiceToken::path(const QString &address)
{
    if (!AccountAddress::isValid(address) || address != address.trimmed())
        return QString();
    return QStringLiteral("Accounts/%1/%2").arg(address, QString::fromLatin1(FileName));
}

bool ServiceToken::isWellFormed(const QByteArray &token)
{
    if (token.size() < 16 || token.size() > MaxLength)
        return false;
    for (const char c : token) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray ServiceToken::read(const QString &address)
{
    const QString file = path(address);
    if (file.isEmpty())
        return QByteArray();
    QByteArray kept;
    if (SecretKeyring::read(keyringKey(address), &kept) && isWellFormed(kept))
        return kept;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Reading two bytes past MaxLength lets a 512-character token followed by "\r\n" through after
    // trimming, while a 600-character file reads as 514 bytes and fails the length check.
    const QByteArray token = f.read(MaxLength + 2).trimmed();
    if (!isWellFormed(token))
        return QByteArray();
    // A keyring that appeared since takes the token over.
    if (SecretKeyring::available() && SecretKeyring::write(keyringKey(address), token)) {
        f.close();
        QFile::remove(file);
    }
    return token;
}


OperationResult ServiceToken::write(const QString &address, const QByteArray &token)
{
    const QString operation = QStringLiteral("store the service token of %1").arg(address);
    const QString file = path(address);
    if (file.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("not an account address"));
    if (!isWellFormed(token))
        return OperationResult::failure(OperationResult::ProtocolError, operation,
                                        QStringLiteral("the service sent no usable token"));
    const QString folder = QFileInfo(file).path();
    if (!QFileInfo(folder).isDir())
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no account folder"));
    // After a keyring write the file is removed, so no second copy stays on disk.
    if (SecretKeyring::available() && SecretKeyring::write(keyringKey(address), token)) {
        QFile::remove(file);
        return OperationResult::success();
    }

    // mkstemp creates the file 0600 before a byte is in it.
    QByteArray temp = QFile::encodeName(file) + ".XXXXXX";
    // mkostemp replaces the XXXXXX suffix in place, so temp then holds the real name that rename
    // and unlink use.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return OperationResult::failure(OperationResult::StorageFailed, operation, systemError());
    // fsync before rename means a crash leaves either the old file or a complete new one, never an
    // empty file under the final name.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, token + '\n') && ::fsync(fd) == 0;
    QString why = ok ? QString() : systemError();
    // A failing close also fails the write, but an error recorded earlier is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = systemError();
    }
    if (ok && ::rename(temp.constData(), QFile::encodeName(file).constData()) != 0) {
        ok = false;
        why = systemError();
    }
    if (!ok) {
        ::unlink(temp.constData());
        return OperationResult::failure(OperationResult::StorageFailed, operation, why);
    }
    return OperationResult::success();
}

bool ServiceToken::remove(const QString &address)
{
    const QString file = path(address);
    if (file.isEmpty())
        return true;
    // The keyring entry is removed before the file is tested, so both are tried even when one
    // fails; the result is true only when both are gone.
    const bool gone = SecretKeyring::remove(keyringKey(address));
    return (!QFileInfo::exists(file) || QFile::remove(file)) && gone;
}

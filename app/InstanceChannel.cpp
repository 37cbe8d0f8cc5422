/*
 * Keeps one client per profile folder by means of a Unix local socket. A later start takes the
 * path from serverName(), rewrites its arguments with absoluteArguments(), and calls forward().
 * forward() sends the list through QDataStream and waits for a one-byte reply. listen() expects
 * forward() to have failed first, because it treats a socket it cannot listen on as stale.
 * accept() checks each peer's user id, reads one whole list, replies, and then emits it or holds
 * it until release(). Both ends refuse sockets that another user owns or serves.
 */
#include "app/InstanceChannel.h"
#include "app/LogCategories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This is the single reply byte that accept() sends once a request is complete. forward() reports
// success only when this exact byte comes back.
constexpr char Acknowledged = 'k';
// sockaddr_un holds 108 bytes including the terminator; keep a margin.
constexpr int MaxSocketPath = 100;

// The user id at the other end of a connected local socket, -1 unknown.
qint64 peerUid(qintptr descriptor)
{
    // SO_PEERCRED returns the connected peer's credentials. A bad descriptor or a failed call
    // gives -1, which never equals an effective uid, so callers treat an unknown peer as foreign.
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

enum class Existing { None, Ours, Foreign };

// What sits at a socket path: nothing, a socket of this user, or anything
// else (another user's socket, a file, a link).
Existing existingAt(const QString &path)
{
    struct stat st = {};
    // lstat is used rather than stat, so a symbolic link is judged as itself and counts as
    // Foreign. Any lstat failure, including a missing path, counts as None.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Existing::None;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid() ? Existing::Ours : Existing::Foreign;
}

} // namespace

InstanceChannel::InstanceChannel(const QString &profileFolder, QObject *parent)
    : QObject(parent)
    , m_name(serverName(profileFolder))
{
    // Every incoming connection goes through accept(), which does the user check and the reading.
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::isPrivateFolder(const QString &path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    // The result of mkdir is not checked: a folder that already existed is judged by the same
    // tests below as a new one.
    if (create)
        ::mkdir(native.constData(), 0700);
    struct stat st = {};
    // For example, a folder with mode 0755 fails because 0755 & 077 is 055, while 0700 passes.
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

QString InstanceChannel::serverName(const QString &profileFolder)
{
    // For example, a profile at /home/u/.local/share/mailclient gives a 49-byte path, which is
    // used as it is.
    const QString path = QDir(profileFolder).absoluteFilePath(QStringLiteral("mailclient.socket"));
    if (QFile::encodeName(path).size() <= MaxSocketPath)
        return path;
    // The name keeps the first 24 hex digits of the SHA-256 of the full path. Each profile folder
    // therefore keeps a stable and distinct name of 35 bytes.
    const QString hashed = QStringLiteral("mailclient-")
        + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    QStringList folders;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is only checked, never created.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, false))
        folders << runtime;
    // The classic per-user folder (as terminal multiplexers keep theirs):
    // made by us, or refused when someone else made it first.
    const QString own = QDir::temp().absoluteFilePath(QStringLiteral("mailclient-%1").arg(::geteuid()));
    // Created 0700 when missing. An entry with the same name that is a link, belongs to another
    // user or is open to others is refused.
    if (isPrivateFolder(own, true))
        folders << own;
    // The runtime folder is tried first, and the first candidate whose full path fits is used.
    for (const QString &folder : folders) {
        const QString candidate = QDir(folder).absoluteFilePath(hashed);
        if (QFile::encodeName(candidate).size() <= MaxSocketPath)
            return candidate;
    }
    qCWarning(lcApp) << "no private folder for the instance socket of" << profileFolder;
    // An empty name makes forward() and listen() return false at once.
    return QString();
}

QStringList InstanceChannel::absoluteArguments(const QStringList &arguments, const QString &workingFolder)
{
    // A scheme needs a letter, at least one more scheme character, then a colon. So "mailto:x"
    // passes unchanged, but "C:" is not taken as a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QStringList out;
    for (const QString &a : arguments) {
        // For example, "../a.eml" with the working folder /home/u/x becomes /home/u/a.eml.
        // Absolute paths are only cleaned.
        if (a.isEmpty() || a.startsWith(QLatin1Char('-')) || scheme.match(a).hasMatch())
            out << a;
        else
            out << QDir::cleanPath(QDir(workingFolder).absoluteFilePath(a));
    }
    return out;
}

bool InstanceChannel::forward(const QStringList &arguments, int timeoutMs) const
{
    // Only a socket that this user owns is connected to. Nothing there, or a foreign entry, means
    // no client is running.
    if (m_name.isEmpty() || existingAt(m_name) != Existing::Ours)
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The paths and links are for this user's own client only.
    if (peerUid(socket.socketDescriptor()) != qint64(::geteuid())) {
        qCWarning(lcApp) << "the instance socket" << m_name << "is not served by this user; not handing anything over";
        socket.abort();
        return false;
    }
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    // Neither end sets a stream version, so the writer and accept()'s reader use the same default
    // encoding.
    out << arguments;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The connect, write and reply waits each get the full timeoutMs of their own.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    // Any other first byte counts as not taken.
    return socket.read(1).at(0) == Acknowledged;
}

bool InstanceChannel::listen()
{
    if (m_name.isEmpty())
        return false;
    // Checked first: listening with access options renames the new socket
    // over whatever is there.
    if (existingAt(m_name) == Existing::Foreign) {
        qCWarning(lcApp) << "the instance socket" << m_name << "is not a socket of this user; not replacing it";
        return false;
    }
    // Limits the new socket to this user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // This fails when a socket is already there, for example one left behind by a crash.
    if (m_server.listen(m_name))
        return true;
    // Nobody answered forward(): what is there was left by a client that
    // did not end cleanly.
    QLocalServer::removeServer(m_name);
    // This second try comes after removeServer has deleted the entry at the name. The check above
    // had already ruled out foreign entries, so only a stale socket of this user can have been
    // removed.
    if (m_server.listen(m_name))
        return true;
    qCDebug(lcApp) << "cannot listen for later starts on" << m_name << m_server.errorString();
    return false;
}

void InstanceChannel::release()
{
    // The flag is set first, and m_held is emptied before the loop, so nothing is emitted twice or
    // held again.
    m_released = true;
    const QList<QStringList> held = std::exchange(m_held, {});
    for (const QStringList &arguments : held)
        Q_EMIT signalArgumentsReceived(arguments);
}

void InstanceChannel::accept()
{
    // Takes every pending connection in turn. Each socket deletes itself once it disconnects.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer of another user, or one whose uid cannot be read, is cut off before anything is
        // read.
        if (peerUid(socket->socketDescriptor()) != qint64(::geteuid())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The limit applies to buffered bytes, so a request is dropped as soon as more than
            // MaxRequestBytes have arrived, whether or not it is complete.
            if (socket->bytesAvailable() > MaxRequestBytes) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            // An incomplete list rolls the read position back, so the next readyRead parses again
            // from the start with more bytes.
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction()) {
                if (in.status() == QDataStream::ReadCorruptData)
                    socket->abort();
                return; // else the rest is still on its way
            }
            // The reply goes out before dispatch, so forward() returns true even while the request
            // is still held.
            socket->write(&Acknowledged, 1);
            socket->flush();
            socket->disconnectFromServer();
            // Before release(), requests are queued in the order they arrive.
            if (m_released)
                Q_EMIT signalArgumentsReceived(arguments);
            else
                m_held << arguments;
        });
    }
}

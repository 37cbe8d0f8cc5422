#include "app/InstanceChannel.h"
#include "app/LogCategories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>

namespace {

constexpr char Acknowledged = 'k';
// sockaddr_un holds 108 bytes including the terminator; keep a margin.
constexpr int MaxSocketPath = 100;

} // namespace

InstanceChannel::InstanceChannel(const QString &profileFolder, QObject *parent)
    : QObject(parent)
    , m_name(serverName(profileFolder))
{
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::serverName(const QString &profileFolder)
{
    const QString path = QDir(profileFolder).absoluteFilePath(QStringLiteral("mailclient.socket"));
    if (path.toLocal8Bit().size() <= MaxSocketPath)
        return path;
    return QStringLiteral("mailclient-")
        + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
}

QStringList InstanceChannel::absoluteArguments(const QStringList &arguments, const QString &workingFolder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QStringList out;
    for (const QString &a : arguments) {
        if (a.isEmpty() || a.startsWith(QLatin1Char('-')) || scheme.match(a).hasMatch())
            out << a;
        else
            out << QDir::cleanPath(QDir(workingFolder).absoluteFilePath(a));
    }
    return out;
}

bool InstanceChannel::forward(const QStringList &arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out << arguments;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.read(1).at(0) == Acknowledged;
}

bool InstanceChannel::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_name))
        return true;
    // Nobody answered forward(): what is there was left by a client that
    // did not end cleanly.
    QLocalServer::removeServer(m_name);
    if (m_server.listen(m_name))
        return true;
    qCDebug(lcApp) << "cannot listen for later starts on" << m_name << m_server.errorString();
    return false;
}

void InstanceChannel::release()
{
    m_released = true;
    const QList<QStringList> held = std::exchange(m_held, {});
    for (const QStringList &arguments : held)
        Q_EMIT signalArgumentsReceived(arguments);
}

void InstanceChannel::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > MaxRequestBytes) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction()) {
                if (in.status() == QDataStream::ReadCorruptData)
                    socket->abort();
                return; // else the rest is still on its way
            }
            socket->write(&Acknowledged, 1);
            socket->flush();
            socket->disconnectFromServer();
            if (m_released)
                Q_EMIT signalArgumentsReceived(arguments);
            else
                m_held << arguments;
        });
    }
}

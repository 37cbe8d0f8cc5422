#include "service/ProxySslServer.h"

#include "app/LogCategories.h"
#include "service/ProxyHeader.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const ClientProperty = "securemaildProxiedClient";

// The first byte of a TLS record carrying a handshake: a trusted proxy that
// sends no header (a health check, a proxy in plain TCP mode).
constexpr char TlsHandshakeRecord = 0x16;

// A header that arrives in pieces is looked at again after this pause
// rather than on every wake-up of a level-triggered notifier.
constexpr int PartialHeaderPauseMs = 10;

QHostAddress peerOf(qintptr handle)
{
    sockaddr_storage storage{};
    socklen_t size = sizeof(storage);
    if (::getpeername(int(handle), reinterpret_cast<sockaddr *>(&storage), &size) != 0)
        return {};
    QHostAddress address;
    address.setAddress(reinterpret_cast<sockaddr *>(&storage));
    return address;
}

} // namespace

ProxySslServer::ProxySslServer(const QList<QHostAddress> &trustedProxies, int headerTimeoutMs, QObject *parent)
    : QSslServer(parent)
    , m_trustedProxies(trustedProxies)
    , m_headerTimeoutMs(headerTimeoutMs)
{
    // Before the TLS layer sees the socket, so that the guard, which is
    // made in reply to this signal, counts the client and not the proxy.
    connect(this, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        const QHostAddress client = m_named.take(socket->socketDescriptor());
        if (!client.isNull())
            socket->setProperty(ClientProperty, QVariant::fromValue(client));
    });
}

bool ProxySslServer::isTrusted(const QHostAddress &peer, const QList<QHostAddress> &trustedProxies)
{
    for (const QHostAddress &proxy : trustedProxies) {
        if (proxy.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

QHostAddress ProxySslServer::clientOf(const QAbstractSocket *socket)
{
    const QVariant client = socket->property(ClientProperty);
    return client.isValid() ? client.value<QHostAddress>() : socket->peerAddress();
}

void ProxySslServer::incomingConnection(qintptr handle)
{
    // A descriptor number comes again only after its connection closed:
    // what was named for that one is void.
    m_named.remove(handle);
    if (m_trustedProxies.isEmpty() || !isTrusted(peerOf(handle), m_trustedProxies)) {
        QSslServer::incomingConnection(handle);
        return;
    }
    readHeader(handle);
}

void ProxySslServer::handOver(qintptr handle, const QHostAddress &client)
{
    if (!client.isNull())
        m_named.insert(handle, client);
    QSslServer::incomingConnection(handle);
}

void ProxySslServer::readHeader(qintptr handle)
{
    auto *notifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
    auto *deadline = new QTimer(notifier);
    deadline->setSingleShot(true);
    const auto finish = [notifier](bool close, qintptr fd) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        if (close)
            ::close(int(fd));
    };
    connect(deadline, &QTimer::timeout, notifier, [finish, handle] { finish(true, handle); });
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, finish, handle] {
        char buffer[ProxyHeader::MaxV2Length];
        const ssize_t peeked = ::recv(int(handle), buffer, sizeof(buffer), MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (peeked <= 0) {
            finish(true, handle);
            return;
        }
        if (buffer[0] == TlsHandshakeRecord) {
            finish(false, handle);
            handOver(handle, QHostAddress());
            return;
        }
        const ProxyHeader header = ProxyHeader::parse(QByteArray::fromRawData(buffer, int(peeked)));
        if (header.status == ProxyHeader::Invalid) {
            qCWarning(lcService).noquote() << "a trusted proxy sent a broken PROXY header; connection closed";
            finish(true, handle);
            return;
        }
        if (header.status == ProxyHeader::Incomplete) {
            notifier->setEnabled(false);
            QTimer::singleShot(PartialHeaderPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
            return;
        }
        // Take exactly the header; the TLS bytes behind it stay queued.
        if (::recv(int(handle), buffer, size_t(header.consumed), MSG_DONTWAIT) != header.consumed) {
            finish(true, handle);
            return;
        }
        finish(false, handle);
        handOver(handle, header.source);
    });
    deadline->start(m_headerTimeoutMs);
}

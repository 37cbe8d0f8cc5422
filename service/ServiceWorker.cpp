/*
 * Opens the listening sockets for all serving threads up front, then runs one event loop per
 * thread that serves HTTPS on one of those descriptors. openListenSockets is static and runs on
 * the main thread before any worker exists. Each worker gets one descriptor; run() opens the
 * worker's own store, builds a ServiceServer and a ProxySslServer that adopts the descriptor, and
 * then releases m_started. waitUntilServing blocks on that semaphore, so it reads m_serving and
 * m_problem only after run() has written them. stopListening closes the adopted server through a
 * queued call, so the close runs on the worker's own thread.
 */
#include "service/ServiceWorker.h"

#include "service/ProxySslServer.h"
#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

#include <QSslServer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Enough for bursts of connections while every thread is busy.
constexpr int ListenBacklog = 1024;

// Builds a sockaddr_in6 for an IPv6 address and a sockaddr_in for anything else, with the port in
// network byte order, and returns the length that bind() must be given for that family.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    // Zeroing leaves sin6_flowinfo, sin6_scope_id and the IPv4 padding at zero, because the
    // assignments below never set them.
    std::memset(storage, 0, sizeof(*storage));
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        return sizeof(sockaddr_in6);
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}

// Returns a listening, non-blocking, close-on-exec descriptor, or -1 with `problem` set to the
// errno text. `boundPort` receives the port the kernel really bound, which differs from `port`
// only when `port` is 0.
int bindSocket(const QHostAddress &address, quint16 port, bool reusePort, quint16 *boundPort, QString *problem)
{
    sockaddr_storage storage;
    const socklen_t size = toSockaddr(address, port, &storage);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Every socket on the shared port needs SO_REUSEPORT, or the second bind to the same address
    // and port fails with EADDRINUSE.
    if (reusePort)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    // The errno text is taken before close() can overwrite errno, and the descriptor is closed so
    // that a failed call leaves nothing open.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 || ::listen(fd, ListenBacklog) != 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // getsockname reports the port the kernel picked when the bind asked for port 0.
    sockaddr_storage bound;
    socklen_t boundSize = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundSize);
    *boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return fd;
}

} // namespace

ServiceWorker::ServiceWorker(int index, int listenSocket, const ServiceConfig &config, const MasterKey &masterKey,
                             const QSslConfiguration &tls, CodeSender *sender, ConnectionLimits *limits)
    : m_index(index)
    , m_socket(listenSocket)
    , m_config(config)
    , m_masterKey(masterKey)
    , m_tls(tls)
    , m_sender(sender)
    , m_limits(limits)
{
    setObjectName(QStringLiteral("worker-%1").arg(index));
}

bool ServiceWorker::openListenSockets(const QHostAddress &address, quint16 port, int count, QList<int> *sockets,
                                      quint16 *boundPort, QString *problem)
{
    QString why;
    if (port != 0) {
        // A plain bind first: it fails while anyone else holds the port.
        quint16 ignored = 0;
        // The probe sets no SO_REUSEPORT, so it cannot share the port with sockets that did set
        // it; its bind fails while any process holds the port, and on success the probe is closed
        // again.
        const int probe = bindSocket(address, port, false, &ignored, &why);
        if (probe < 0) {
            *problem = QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(why);
            return false;
        }
        ::close(probe);
    }
    // `chosen` is both input and output. With port 0, the first bind lets the kernel pick a port,
    // for example 40123, and writes it back. The remaining count-1 sockets then bind 40123 with
    // SO_REUSEPORT, so all of them share one port.
    quint16 chosen = port;
    for (int i = 0; i < count; ++i) {
        const int fd = bindSocket(address, chosen, true, &chosen, &why);
        if (fd < 0) {
            // The result is all or nothing: sockets opened by earlier rounds are closed and the
            // list is emptied, so the caller never owns a partial set.
            for (int open : *sockets)
                ::close(open);
            sockets->clear();
            *problem = QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(chosen).arg(why);
            return false;
        }
        sockets->append(fd);
    }
    *boundPort = chosen;
    return true;
}

// m_listener is only set in run() before m_started is released, so a worker that failed to start
// keeps it null and this does nothing. The queued call makes close() run in the worker's event
// loop, the thread that owns the server.
void ServiceWorker::stopListening()
{
    if (m_listener)
        QMetaObject::invokeMethod(m_listener, &QTcpServer::close, Qt::QueuedConnection);
}

// run() releases m_started exactly once on every path, so each worker supports one call here; a
// second call would block.
bool ServiceWorker::waitUntilServing(QString *problem)
{
    m_started.acquire();
    if (!m_serving)
        *problem = m_problem;
    return m_serving;
}

void ServiceWorker::run()
{
    // The store, the server and (through its parent) the TLS listener live on this thread's stack,
    // so they are destroyed here when exec() returns after quit().
    ServiceStore store;
    store.setMetrics(m_metrics);
    // No server owns the descriptor yet, so this path closes it itself; store.open has already
    // written m_problem before the release.
    if (!store.open(m_config.storeUrl, objectName(), &m_problem)) {
        ::close(m_socket);
        m_started.release();
        return;
    }
    ServiceServer server(m_config, m_masterKey, &store, m_sender);
    server.setMetrics(m_metrics);
    server.setDraining(m_draining);
    // Parented to `server`, so the TLS listener is deleted together with the server when run()
    // returns.
    auto *tls = new ProxySslServer(m_config.trustedProxies, m_config.requestTimeoutMs, &server);
    tls->setSslConfiguration(m_tls);
    // The descriptor is already bound and listening, so the server adopts it instead of binding a
    // port of its own.
    if (!tls->setSocketDescriptor(m_socket)) {
        m_problem = QStringLiteral("cannot serve on the listening socket: %1").arg(tls->errorString());
        ::close(m_socket);
        m_started.release();
        return;
    }
    server.attach(tls, m_limits);
    // Both fields are written before the release, so the thread in waitUntilServing, and any later
    // stopListening call, sees them.
    m_listener = tls;
    m_serving = true;
    m_started.release();
    // Serves until quit() ends the loop; the locals above are torn down after that.
    exec();
}

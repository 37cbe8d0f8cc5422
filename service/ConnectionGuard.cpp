#include "service/ConnectionGuard.h"
#include "app/LogCategories.h"

#include "service/ConnectionLimits.h"
#include "service/ProxySslServer.h"

#include <QDateTime>
#include <QDebug>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

ConnectionGuard::ConnectionGuard(QTcpSocket *socket, int requestTimeoutMs, int idleTimeoutMs, ConnectionLimits *limits)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_requestTimeoutMs(requestTimeoutMs)
    , m_idleTimeoutMs(idleTimeoutMs)
{
    setObjectName(QStringLiteral("connectionGuard"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::onTimeout);
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::onReadyRead);
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encrypted, this, &ConnectionGuard::onEncrypted);
    if (m_limits) {
        m_peer = ProxySslServer::clientOf(socket);
        m_overLimit = !m_limits->admit(m_peer);
    }
    if (m_overLimit) {
        // Nothing of it is read; it only learns, once encrypted, to come back later.
        m_closing = true;
        m_timer.start(qMin(OverLimitHandshakeMs, m_requestTimeoutMs));
        return;
    }
    // The handshake and the first request share one deadline.
    m_requestsUnderWay = 1;
    m_timer.start(m_requestTimeoutMs);
}

ConnectionGuard::~ConnectionGuard()
{
    if (m_limits && !m_overLimit)
        m_limits->release(m_peer);
}

ConnectionGuard *ConnectionGuard::of(QObject *socket)
{
    return socket ? socket->findChild<ConnectionGuard *>(QStringLiteral("connectionGuard"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool ConnectionGuard::isEncrypted() const
{
    auto *tls = qobject_cast<QSslSocket *>(m_socket);
    return tls && tls->isEncrypted();
}

bool ConnectionGuard::takeRequestTarget(const QUrl &url, QByteArray *target)
{
    // The HTTP layer stops reading right after the request it hands over;
    // what is left unread was all scanned here already.
    m_scannedAhead = m_socket->bytesAvailable();
    if (m_targets.isEmpty()) {
        target->clear();
        m_closing = true;
        qCWarning(lcService).noquote() << "a request arrived that was not framed; the connection is dropped";
        return false;
    }
    *target = m_targets.dequeue();
    const QUrl framed = QUrl::fromEncoded(*target);
    if (framed.path(QUrl::FullyEncoded) != url.path(QUrl::FullyEncoded)
        || framed.query(QUrl::FullyEncoded) != url.query(QUrl::FullyEncoded)) {
        m_closing = true;
        qCWarning(lcService).noquote() << "the request read does not match the one framed; the connection is dropped";
        return false;
    }
    if (m_closing)
        return true;
    if (m_pendingRefusal && m_targets.isEmpty()) {
        // Every request before the refused one has its answer once this one
        // is written; what follows is dropped unread.
        m_socket->skip(m_socket->bytesAvailable());
        m_scannedAhead = 0;
        m_closing = true;
        const ServiceReply reply = *m_pendingRefusal;
        QMetaObject::invokeMethod(this, [this, reply] { refuse(reply); }, Qt::QueuedConnection);
        return true;
    }
    if (m_targets.isEmpty() && m_line.isEmpty() && m_state == RequestLine) {
        m_requestsUnderWay = 0;
        m_timer.start(m_idleTimeoutMs);
    } else {
        // A pipelined request already started keeps the request deadline.
        m_timer.start(m_requestTimeoutMs);
    }
    return true;
}

void ConnectionGuard::onEncrypted()
{
    if (m_overLimit)
        refuse(ServiceReply::refused(503, QStringLiteral("tooManyConnections"),
                                     QStringLiteral("too many open connections; try again later"), OverLimitRetryAfter));
}

void ConnectionGuard::onReadyRead()
{
    const qint64 available = m_socket->bytesAvailable();
    if (m_closing) {
        // Nothing more is read from a refused connection.
        m_socket->skip(available);
        return;
    }
    // Behind a refused request nothing is framed; the requests before it
    // are still read by the HTTP layer.
    if (m_pendingRefusal || available <= 0)
        return;
    const QByteArray chunk = m_socket->peek(available);
    qsizetype start = qsizetype(qMin(m_scannedAhead, available));
    // Unless the HTTP layer completes a request in the turn that follows
    // (takeRequestTarget says what it left), it reads everything there is.
    m_scannedAhead = 0;
    while (start < chunk.size() && !m_closing && !m_pendingRefusal) {
        if (m_state == RequestLine && m_line.isEmpty() && m_requestsUnderWay == 0) {
            m_requestsUnderWay = 1;
            m_timer.start(m_requestTimeoutMs);
        }
        const qsizetype newline = chunk.indexOf('\n', start);
        const qsizetype end = newline < 0 ? chunk.size() : newline;
        m_line.append(chunk.constData() + start, end - start);
        start = end + 1;
        const qint64 limit = m_state == RequestLine ? MaxRequestLine : MaxHeaderBlock - m_headerBytes;
        if (m_line.size() > limit) {
            if (m_state == RequestLine)
                refuseRequest(414, QStringLiteral("requestTooLong"),
                              QStringLiteral("the request line is longer than %1 bytes").arg(MaxRequestLine));
            else
                refuseRequest(431, QStringLiteral("headersTooLarge"),
                              QStringLiteral("the request headers are larger than %1 bytes").arg(MaxHeaderBlock));
            return;
        }
        if (newline < 0)
            break;
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        const QByteArray line = m_line;
        m_line.clear();
        if (!scanLine(line))
            return;
    }
}

bool ConnectionGuard::scanLine(const QByteArray &line)
{
    if (m_state == RequestLine) {
        if (line.isEmpty())
            return true; // a stray line end between requests is allowed
        const QList<QByteArray> parts = line.split(' ');
        // The HTTP layer takes exactly these two versions; anything else it
        // would drop, so it is refused here instead.
        if (parts.size() != 3 || (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0")) {
            refuseRequest(400, QStringLiteral("badRequest"), QStringLiteral("the request line is malformed"));
            return false;
        }
        if (parts.at(0) != "GET") {
            refuseRequest(405, QStringLiteral("methodNotAllowed"), QStringLiteral("only GET is served"));
            return false;
        }
        m_current = parts.at(1);
        m_state = Headers;
        m_headerBytes = 0;
        return true;
    }
    if (line.isEmpty()) {
        m_targets.enqueue(m_current);
        m_current.clear();
        m_state = RequestLine;
        return true;
    }
    m_headerBytes += line.size() + 2;
    // Names are compared as the HTTP layer reads them: trimmed, any case. A
    // folded line (leading blank) is judged on its own as well, which at
    // worst refuses more.
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = (colon < 0 ? line : line.left(colon)).trimmed().toLower();
    const QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed().toLower();
    // GET carries no body here; one would be read as the next request.
    if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
        refuseRequest(400, QStringLiteral("bodyNotAllowed"), QStringLiteral("requests carry no body"));
        return false;
    }
    // The HTTP layer would hand an upgrade to a WebSocket server this
    // service does not run, and answer it twice.
    if (name == "upgrade" || (name == "connection" && value.contains("upgrade"))) {
        refuseRequest(400, QStringLiteral("upgradeNotServed"), QStringLiteral("protocol upgrades are not served"));
        return false;
    }
    return true;
}

void ConnectionGuard::onTimeout()
{
    if (m_closing) {
        if (m_socket->state() == QAbstractSocket::ConnectedState && isEncrypted()) {
            m_socket->disconnectFromHost();
            m_timer.start(2000);
        } else {
            m_socket->abort();
        }
        return;
    }
    if (m_requestsUnderWay > 0 || !m_targets.isEmpty() || !isEncrypted()) {
        refuse(ServiceReply::refused(408, QStringLiteral("requestTimeout"),
                                     QStringLiteral("the request did not arrive in time")));
        return;
    }
    m_closing = true;
    m_socket->disconnectFromHost();
    m_timer.start(2000);
}

void ConnectionGuard::refuseRequest(int status, const QString &error, const QString &message)
{
    const ServiceReply reply = ServiceReply::refused(status, error, message);
    if (m_targets.isEmpty()) {
        refuse(reply);
        return;
    }
    m_pendingRefusal = reply;
}

void ConnectionGuard::refuse(const ServiceReply &reply)
{
    m_closing = true;
    qCInfo(lcService).noquote() << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)
                                << "(connection refused)" << reply.status;
    m_socket->skip(m_socket->bytesAvailable());
    if (!isEncrypted()) {
        m_socket->abort();
        return;
    }
    m_socket->write(reply.rawResponse(true));
    // The rest of what the client sends is read and dropped for a moment,
    // so it sees the answer instead of a reset.
    m_timer.start(1000);
}

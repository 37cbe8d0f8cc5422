#include "service/ConnectionGuard.h"
#include "app/LogCategories.h"

#include "service/ServiceReply.h"

#include <QDateTime>
#include <QDebug>
#include <QSslSocket>

ConnectionGuard::ConnectionGuard(QSslSocket *socket, int requestTimeoutMs, int idleTimeoutMs)
    : QObject(socket)
    , m_socket(socket)
    , m_requestTimeoutMs(requestTimeoutMs)
    , m_idleTimeoutMs(idleTimeoutMs)
{
    setObjectName(QStringLiteral("connectionGuard"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::onTimeout);
    connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::onReadyRead);
    // The handshake and the first request share one deadline.
    m_requestsUnderWay = 1;
    m_timer.start(m_requestTimeoutMs);
}

ConnectionGuard *ConnectionGuard::of(QObject *socket)
{
    return socket ? socket->findChild<ConnectionGuard *>(QStringLiteral("connectionGuard"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

QByteArray ConnectionGuard::takeRequestTarget()
{
    const QByteArray target = m_targets.isEmpty() ? QByteArray() : m_targets.dequeue();
    m_requestsUnderWay = qMax(0, m_requestsUnderWay - 1);
    if (m_closing)
        return target;
    // A pipelined request already started keeps the request deadline.
    if (m_requestsUnderWay == 0 && m_line.isEmpty() && m_state == RequestLine)
        m_timer.start(m_idleTimeoutMs);
    else
        m_timer.start(m_requestTimeoutMs);
    return target;
}

void ConnectionGuard::onReadyRead()
{
    const qint64 available = m_socket->bytesAvailable();
    if (m_closing) {
        // Nothing more is read from a refused connection.
        m_socket->skip(available);
        return;
    }
    if (available <= 0)
        return;
    const QByteArray chunk = m_socket->peek(available);
    qsizetype start = 0;
    while (start < chunk.size() && !m_closing) {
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
                refuse(414, QStringLiteral("requestTooLong"),
                       QStringLiteral("the request line is longer than %1 bytes").arg(MaxRequestLine));
            else
                refuse(431, QStringLiteral("headersTooLarge"),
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
        if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
            refuse(400, QStringLiteral("badRequest"), QStringLiteral("the request line is malformed"));
            return false;
        }
        if (parts.at(0) != "GET") {
            refuse(405, QStringLiteral("methodNotAllowed"), QStringLiteral("only GET is served"));
            return false;
        }
        m_targets.enqueue(parts.at(1));
        m_state = Headers;
        m_headerBytes = 0;
        return true;
    }
    if (line.isEmpty()) {
        m_state = RequestLine;
        return true;
    }
    m_headerBytes += line.size() + 2;
    const QByteArray lower = line.toLower();
    // GET carries no body here; one would be read as the next request.
    if ((lower.startsWith("content-length:") && line.mid(15).trimmed() != "0")
        || lower.startsWith("transfer-encoding:")) {
        refuse(400, QStringLiteral("bodyNotAllowed"), QStringLiteral("requests carry no body"));
        return false;
    }
    return true;
}

void ConnectionGuard::onTimeout()
{
    if (m_closing) {
        if (m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->disconnectFromHost();
            m_timer.start(2000);
        } else {
            m_socket->abort();
        }
        return;
    }
    if (m_requestsUnderWay > 0) {
        refuse(408, QStringLiteral("requestTimeout"), QStringLiteral("the request did not arrive in time"));
        return;
    }
    m_closing = true;
    m_socket->disconnectFromHost();
    m_timer.start(2000);
}

void ConnectionGuard::refuse(int status, const QString &error, const QString &message)
{
    m_closing = true;
    qCInfo(lcService).noquote() << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << "(connection refused)" << status;
    m_socket->skip(m_socket->bytesAvailable());
    if (!m_socket->isEncrypted()) {
        m_socket->abort();
        return;
    }
    m_socket->write(ServiceReply::refused(status, error, message).rawResponse(true));
    // The rest of what the client sends is read and dropped for a moment,
    // so it sees the answer instead of a reset.
    m_timer.start(1000);
}

#pragma once

#include "service/ServiceReply.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QTimer>

#include <optional>

class ConnectionLimits;
class QTcpSocket;
class QUrl;

// Reads along with the HTTP layer on one client connection, seeing every
// byte before it does. It keeps each request's target exactly as it came
// on the request line (the HTTP layer hands it on re-encoded, so a bad
// percent-escape could no longer be told from a good one), and it refuses
// what the service never serves: a request line or header block beyond its
// cap (414, 431), a method other than GET or a request with a body (405,
// 400), a protocol upgrade (400), a request that does not arrive whole within
// the request time-out, as from a client trickling bytes (408), and a
// connection over the service's connection limits (503). Refusals close the
// connection; an idle keep-alive connection closes after the idle time-out.
// It is a child of the socket and goes with it.
//
// Pipelined requests: the HTTP layer reads one request per turn and leaves
// the rest unread in the socket, announcing it again with readyRead. The
// guard remembers how many unread bytes it has already scanned, so each
// request is framed once and its target queued once, in order. A refusal
// behind requests not yet answered waits until they are answered, so every
// answer goes to its own request.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    // A request line of 8 KB holds every call with room to spare (the
    // longest are lock lists); headers of 32 KB are what large proxies
    // allow. Nothing a client sends needs more.
    static constexpr qint64 MaxRequestLine = 8 * 1024;
    static constexpr qint64 MaxHeaderBlock = 32 * 1024;
    // An over-limit connection gets this long for its TLS handshake, which
    // its 503 needs, before it is cut.
    static constexpr int OverLimitHandshakeMs = 2000;
    static constexpr int OverLimitRetryAfter = 5;

    // Connect before the HTTP layer does, so this sees the bytes first.
    // `limits` (may be null) counts the connection while it is open.
    ConnectionGuard(QTcpSocket *socket, int requestTimeoutMs, int idleTimeoutMs, ConnectionLimits *limits = nullptr);
    ~ConnectionGuard() override;

    static ConnectionGuard *of(QObject *socket);

    // The HTTP layer has a whole request for `url`: sets its raw target (path
    // and query) and waits for the next request, or idles. False when the
    // request the HTTP layer read is not the one framed here: the caller
    // must then drop the connection without answering.
    bool takeRequestTarget(const QUrl &url, QByteArray *target);

private:
    enum State { RequestLine, Headers };

    void onReadyRead();
    void onEncrypted();
    void onTimeout();
    bool scanLine(const QByteArray &line);
    // Refuses now, or after the requests already framed are answered.
    void refuseRequest(int status, const QString &error, const QString &message);
    void refuse(const ServiceReply &reply);
    bool isEncrypted() const;

    QTcpSocket *m_socket;
    ConnectionLimits *m_limits = nullptr;
    QHostAddress m_peer;
    bool m_overLimit = false;
    QTimer m_timer;
    int m_requestTimeoutMs;
    int m_idleTimeoutMs;
    State m_state = RequestLine;
    QByteArray m_line;
    qint64 m_headerBytes = 0;
    QByteArray m_current;
    // Whole requests framed here and not yet taken by the HTTP layer.
    QQueue<QByteArray> m_targets;
    // Unread bytes at the front of the socket that were scanned already.
    qint64 m_scannedAhead = 0;
    std::optional<ServiceReply> m_pendingRefusal;
    int m_requestsUnderWay = 0;
    bool m_closing = false;
};

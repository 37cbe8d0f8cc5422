#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QTimer>

class QSslSocket;

// Reads along with the HTTP layer on one client connection, seeing every
// byte before it does. It keeps each request's target exactly as it came
// on the request line (the HTTP layer hands it on re-encoded, so a bad
// percent-escape could no longer be told from a good one), and it refuses
// what the service never serves: a request line or header block beyond its
// cap (414, 431), a method other than GET or a request with a body (405,
// 400), a request that does not arrive whole within the request time-out,
// as from a client trickling bytes (408). Refusals close the connection; an
// idle keep-alive connection closes after the idle time-out. It is a child
// of the socket and goes with it.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    // A request line of 8 KB holds every call with room to spare (the
    // longest are lock lists); headers of 32 KB are what large proxies
    // allow. Nothing a client sends needs more.
    static constexpr qint64 MaxRequestLine = 8 * 1024;
    static constexpr qint64 MaxHeaderBlock = 32 * 1024;

    // Connect before the HTTP layer does, so this sees the bytes first.
    ConnectionGuard(QSslSocket *socket, int requestTimeoutMs, int idleTimeoutMs);

    static ConnectionGuard *of(QObject *socket);

    // The HTTP layer has a whole request: returns its raw target (path and
    // query) and waits for the next request, or idles.
    QByteArray takeRequestTarget();

private:
    enum State { RequestLine, Headers };

    void onReadyRead();
    void onTimeout();
    bool scanLine(const QByteArray &line);
    void refuse(int status, const QString &error, const QString &message);

    QSslSocket *m_socket;
    QTimer m_timer;
    int m_requestTimeoutMs;
    int m_idleTimeoutMs;
    State m_state = RequestLine;
    QByteArray m_line;
    qint64 m_headerBytes = 0;
    QQueue<QByteArray> m_targets;
    int m_requestsUnderWay = 0;
    bool m_closing = false;
};

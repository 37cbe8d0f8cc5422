#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslServer>

class QAbstractSocket;

// The service's TLS listener. A connection from one of the trusted proxies
// may start with a PROXY protocol header (version 1 or 2) naming the client
// the proxy accepted; the header is read off before the TLS handshake and
// the client's address goes with the socket (clientOf()). Connections from
// anyone else are TLS from the first byte: a header there fails the
// handshake, so nobody else can claim an address.
class ProxySslServer : public QSslServer
{
    Q_OBJECT

public:
    ProxySslServer(const QList<QHostAddress> &trustedProxies, int headerTimeoutMs, QObject *parent = nullptr);

    // The client a proxy named for `socket`, or its peer address.
    static QHostAddress clientOf(const QAbstractSocket *socket);

    static bool isTrusted(const QHostAddress &peer, const QList<QHostAddress> &trustedProxies);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void readHeader(qintptr handle);
    void handOver(qintptr handle, const QHostAddress &client);

    QList<QHostAddress> m_trustedProxies;
    int m_headerTimeoutMs;
    // Clients named by a header, by descriptor, until their socket starts
    // its handshake.
    QHash<qintptr, QHostAddress> m_named;
};

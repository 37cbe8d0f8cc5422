#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractSocket;
class QSslSocket;

// Redirection of outgoing connections, read from the environment variable
// MAILCLIENT_CONNECT_TO: entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
// separated by ",". A connection meant for HOST:PORT goes to the other
// address, while TLS still verifies the certificate against HOST, so a test
// can point real server names at loopback servers without weakening the
// check. An empty HOST or PORT matches any; an empty CONNECT-TO part keeps
// the original one. IPv6 addresses are written in brackets. The format is
// libcurl's CURLOPT_CONNECT_TO, so the raw entries can be handed to it.
class ConnectTo
{
public:
    static constexpr const char *EnvironmentVariable = "MAILCLIENT_CONNECT_TO";

    struct Entry
    {
        QString host;          // empty: any host
        int port = 0;          // 0: any port
        QString connectHost;   // empty: the original host
        int connectPort = 0;   // 0: the original port
    };

    struct Target
    {
        QString host;
        quint16 port = 0;
    };

    // Parses the variable's text; malformed entries are skipped (and written
    // to the debug output), never half-applied.
    static QList<Entry> parse(const QByteArray &text);
    static QList<Entry> entries();

    // The raw entries of the variable, for libcurl.
    static QStringList curlEntries();

    // Where a connection to host:port really goes; the first matching entry
    // wins, host names compare case-insensitively.
    static Target resolve(const QList<Entry> &entries, const QString &host, quint16 port);
    static Target resolve(const QString &host, quint16 port);

    // Socket helpers: connect to the resolved address, keeping `host` as the
    // name the peer's certificate must carry (also for a later STARTTLS).
    static void connectPlain(QAbstractSocket *socket, const QString &host, quint16 port);
    static void connectEncrypted(QSslSocket *socket, const QString &host, quint16 port);
};

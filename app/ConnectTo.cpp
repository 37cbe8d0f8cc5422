/*
 * Parses MAILCLIENT_CONNECT_TO into host and port rewrite entries and applies them when sockets
 * connect. The variable is read again on each resolve call, so a change takes effect on the next
 * connection. Both connect helpers go to the resolved address but keep the requested host as the
 * name the TLS certificate must carry.
 */
#include "app/ConnectTo.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QSslSocket>

namespace {

// Splits at ":" outside square brackets, so "[::1]" stays one field.
QStringList splitFields(const QString &entry)
{
    QStringList fields;
    QString current;
    bool inBrackets = false;
    for (const QChar c : entry) {
        // Brackets only toggle a flag, so colons inside them are kept: "[::1]:25:b:26" splits into
        // "[::1]", "25", "b" and "26".
        if (c == QLatin1Char('['))
            inBrackets = true;
        else if (c == QLatin1Char(']'))
            inBrackets = false;
        if (c == QLatin1Char(':') && !inBrackets) {
            fields << current;
            current.clear();
        } else {
            current += c;
        }
    }
    fields << current;
    return fields;
}

bool parseHost(const QString &field, QString *host)
{
    QString h = field.trimmed();
    if (h.startsWith(QLatin1Char('['))) {
        // "[]" fails the size check; otherwise the brackets are stripped, and a bracket anywhere
        // else makes the host invalid.
        if (!h.endsWith(QLatin1Char(']')) || h.size() < 3)
            return false;
        h = h.mid(1, h.size() - 2);
    } else if (h.contains(QLatin1Char('[')) || h.contains(QLatin1Char(']'))) {
        return false;
    }
    *host = h;
    return true;
}

bool parsePort(const QString &field, int *port)
{
    const QString p = field.trimmed();
    // An empty port is valid and becomes 0, meaning any port on the match side and the original
    // port on the target side.
    if (p.isEmpty()) {
        *port = 0;
        return true;
    }
    bool ok = false;
    const int n = p.toInt(&ok);
    if (!ok || n < 1 || n > 65535)
        return false;
    *port = n;
    return true;
}

} // namespace

QList<ConnectTo::Entry> ConnectTo::parse(const QByteArray &text)
{
    QList<Entry> result;
    const QStringList items = QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QStringList f = splitFields(item.trimmed());
        Entry e;
        // An entry needs exactly four fields, so "a:25:b" is skipped as a whole rather than
        // applied in part.
        if (f.size() != 4 || !parseHost(f.at(0), &e.host) || !parsePort(f.at(1), &e.port)
            || !parseHost(f.at(2), &e.connectHost) || !parsePort(f.at(3), &e.connectPort)) {
            qCDebug(lcApp) << EnvironmentVariable << "entry ignored:" << item;
            continue;
        }
        result << e;
    }
    return result;
}

QList<ConnectTo::Entry> ConnectTo::entries()
{
    return parse(qgetenv(EnvironmentVariable));
}

QStringList ConnectTo::curlEntries()
{
    return QString::fromUtf8(qgetenv(EnvironmentVariable)).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

ConnectTo::Target ConnectTo::resolve(const QList<Entry> &entries, const QString &host, quint16 port)
{
    for (const Entry &e : entries) {
        // An entry of ":25::2525" matches any host on port 25 and sends it to the same host on
        // port 2525; the first entry that matches is used.
        if (!e.host.isEmpty() && e.host.compare(host, Qt::CaseInsensitive) != 0)
            continue;
        if (e.port != 0 && e.port != port)
            continue;
        Target t;
        t.host = e.connectHost.isEmpty() ? host : e.connectHost;
        t.port = e.connectPort != 0 ? quint16(e.connectPort) : port;
        return t;
    }
    // With no matching entry, the connection goes where it was asked to.
    return Target{host, port};
}

ConnectTo::Target ConnectTo::resolve(const QString &host, quint16 port)
{
    return resolve(entries(), host, port);
}

void ConnectTo::connectPlain(QAbstractSocket *socket, const QString &host, quint16 port)
{
    const Target t = resolve(host, port);
    socket->connectToHost(t.host, t.port);
    // Set after connecting: a later STARTTLS handshake checks this name.
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        ssl->setPeerVerifyName(host);
}

void ConnectTo::connectEncrypted(QSslSocket *socket, const QString &host, quint16 port)
{
    const Target t = resolve(host, port);
    // The third argument makes the handshake check the certificate against the requested host, not
    // the redirected one.
    socket->connectToHostEncrypted(t.host, t.port, host);
}

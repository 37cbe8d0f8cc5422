/*
 * Finds incoming and outgoing mail servers for an address's domain, trying sources in a fixed
 * order. First the autoconfig host's document, then the well-known document on the domain itself,
 * then DNS SRV records, then the provider domain behind the MX host, and last a written pop./smtp.
 * guess. A step that fails appends its reason to Found::passed and lets the next one run. m_abort
 * is checked between steps, so the destructor ends the chain early. run does all this on the
 * caller's thread; start does it on a QThread and emits signalFinished, and m_running refuses a
 * second search while one is going. Every candidate server except the final guess must accept a
 * TCP connection, made through routes that pin hosts to the configured nameserver's answers when
 * one is set.
 */
#include "accounts/ServerDiscovery.h"

#include "accounts/AccountAddress.h"
#include "accounts/AutoconfigDocument.h"
#include "accounts/DnsResolver.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

namespace {

// Routes and the Host name use this port, while the socket connects to m_options.httpsPort through
// a route when the two differ.
constexpr quint16 HttpsPort = 443;
// Status line and headers of a document reply; anything longer is not one.
constexpr int MaxHeaderBytes = 16 * 1024;

// One SRV name prefix and the protocol and security a server found under it gets.
struct SrvService
{
    const char *prefix;
    DiscoveredServer::Protocol protocol;
    DiscoveredServer::Security security;
};

// Implicit TLS first (RFC 8314), IMAP before POP3.
const SrvService IncomingServices[] = {
    {"_imaps._tcp.", DiscoveredServer::Imap, DiscoveredServer::ImplicitTls},
    {"_imap._tcp.", DiscoveredServer::Imap, DiscoveredServer::StartTls},
    {"_pop3s._tcp.", DiscoveredServer::Pop3, DiscoveredServer::ImplicitTls},
    {"_pop3._tcp.", DiscoveredServer::Pop3, DiscoveredServer::StartTls},
};
const SrvService OutgoingServices[] = {
    {"_submissions._tcp.", DiscoveredServer::Smtp, DiscoveredServer::ImplicitTls},
    {"_submission._tcp.", DiscoveredServer::Smtp, DiscoveredServer::StartTls},
};

// Copies the resolver settings out of the discovery options; each query builds its resolver from
// them.
DnsResolver::Options dnsOptions(const ServerDiscovery::Options &o)
{
    DnsResolver::Options d;
    d.nameserver = o.nameserver;
    d.port = o.nameserverPort;
    d.timeoutMs = o.timeoutMs;
    d.attempts = o.dnsAttempts;
    return d;
}

// The discovered routes are placed ahead of the base policy's own redirections in the combined
// list.
TransportPolicy withRoutes(const TransportPolicy &base, const QList<ConnectTo::Entry> &routes)
{
    TransportPolicy p = base;
    p.redirections = routes + base.redirections;
    return p;
}

} // namespace

QString ServerDiscovery::sourceName(Source source)
{
    switch (source) {
    case Autoconfig: return QStringLiteral("autoconfig");
    case WellKnown: return QStringLiteral("well-known");
    case DnsSrv: return QStringLiteral("srv");
    case MxDomain: return QStringLiteral("mx");
    case Guess: return QStringLiteral("guess");
    case NoSource: break;
    }
    return QStringLiteral("none");
}

// A guessed result becomes an automatic request with only address and password. Any other source
// becomes a manual request with hosts, ports and implicit-TLS flags, typed IMAP when the incoming
// server is IMAP and the default type otherwise.
AccountSetup::Request ServerDiscovery::Found::request(const QString &address, const QString &password) const
{
    if (source == Guess)
        return AccountSetup::automatic(address, password);
    const QString type = QLatin1String(incoming.protocol == DiscoveredServer::Imap ? AccountSetup::ImapMailType
                                                                                   : AccountSetup::DefaultMailType);
    return AccountSetup::manual(type, address, password, incoming.host, QString::number(incoming.port), outgoing.host,
                                QString::number(outgoing.port), incoming.security == DiscoveredServer::ImplicitTls,
                                outgoing.security == DiscoveredServer::ImplicitTls);
}

TransportPolicy ServerDiscovery::Found::policy(const TransportPolicy &base) const
{
    return withRoutes(base, routes);
}

ServerDiscovery::ServerDiscovery(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    qRegisterMetaType<ServerDiscovery::Found>();
}

ServerDiscovery::~ServerDiscovery()
{
    // Setting m_abort before the wait lets discover return at its next check instead of running
    // the remaining steps.
    m_abort = true;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

OperationResult ServerDiscovery::run(const QString &address, Found *found)
{
    QString normalized;
    QString reason;
    if (!AccountAddress::validate(address, &normalized, &reason))
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("find servers for %1").arg(address),
                                        reason);
    // The address is validated first, so invalid input is reported as such even while a search
    // runs.
    if (m_running)
        return OperationResult::failure(OperationResult::Busy, QStringLiteral("find servers for %1").arg(normalized),
                                        QStringLiteral("already searching"));
    m_running = true;
    m_abort = false;
    *found = discover(normalized.section(QLatin1Char('@'), 1).toLower(), normalized);
    m_running = false;
    // A search stopped by m_abort still leaves its partial result in *found, but the result
    // reported is Cancelled.
    if (m_abort)
        return OperationResult::failure(OperationResult::Cancelled, QStringLiteral("find servers for %1").arg(normalized),
                                        QString());
    return OperationResult::success();
}

void ServerDiscovery::start(const QString &address)
{
    QString normalized;
    QString reason;
    // When busy, Busy is reported even for an invalid address; either refusal is emitted before
    // start returns.
    if (!AccountAddress::validate(address, &normalized, &reason) || m_running) {
        const OperationResult refused = m_running
            ? OperationResult::failure(OperationResult::Busy, QStringLiteral("find servers for %1").arg(address),
                                       QStringLiteral("already searching"))
            : OperationResult::failure(OperationResult::InvalidInput,
                                       QStringLiteral("find servers for %1").arg(address), reason);
        Q_EMIT signalFinished(refused, Found());
        return;
    }
    m_running = true;
    m_abort = false;
    // Shared so the worker lambda and the finished handler hold the same result after start
    // returns.
    auto outcome = std::make_shared<Found>();
    const QString domain = normalized.section(QLatin1Char('@'), 1).toLower();
    m_worker = QThread::create([this, domain, normalized, outcome] { *outcome = discover(domain, normalized); });
    // finished is emitted on the worker thread; with this as context the handler runs on this
    // object's thread. deleteLater is used because the thread object is still emitting.
    connect(m_worker, &QThread::finished, this, [this, normalized, outcome] {
        m_worker->deleteLater();
        m_worker = nullptr;
        m_running = false;
        const OperationResult result = m_abort
            ? OperationResult::failure(OperationResult::Cancelled, QStringLiteral("find servers for %1").arg(normalized),
                                       QString())
            : OperationResult::success();
        Q_EMIT signalFinished(result, *outcome);
    });
    m_worker->start();
}

ServerDiscovery::Found ServerDiscovery::discover(const QString &domain, const QString &address)
{
    Found found;
    if (fromDocument(QStringLiteral("autoconfig.") + domain, QStringLiteral("/mail/config-v1.1.xml"), address, &found)) {
        found.source = Autoconfig;
        return found;
    }
    if (m_abort)
        return found;
    if (fromDocument(domain, QStringLiteral("/.well-known/autoconfig/mail/config-v1.1.xml"), address, &found)) {
        found.source = WellKnown;
        return found;
    }
    if (m_abort)
        return found;
    if (fromSrv(domain, &found)) {
        found.source = DnsSrv;
        return found;
    }
    if (m_abort)
        return found;

    // Reached only when both documents and SRV failed; the MX host leads to the provider's domain.
    const DnsResolver::Answer mx = DnsResolver(dnsOptions(m_options)).query(domain, DnsResolver::TypeMx);
    if (!mx.result) {
        found.passed.append(QStringLiteral("MX: ") + mx.result.message);
    } else if (mx.mx.isEmpty()) {
        found.passed.append(QStringLiteral("MX: no record for %1").arg(domain));
    } else {
        // The provider's own domain: the MX host without its first label.
        const QString host = mx.mx.first().host;
        // For host "mx1.mail.example.net" this gives "mail.example.net". For "mx.example.org" on
        // domain example.org it gives the domain itself and is skipped, and "mx.local" gives
        // "local", which has no dot and is skipped.
        const QString mxDomain = host.section(QLatin1Char('.'), 1);
        if (!mxDomain.contains(QLatin1Char('.')) || mxDomain == domain || !DiscoveredServer::isHostName(mxDomain)) {
            found.passed.append(QStringLiteral("MX: %1 names no other provider domain").arg(host));
        } else if (fromDocument(QStringLiteral("autoconfig.") + mxDomain, QStringLiteral("/mail/config-v1.1.xml"),
                                address, &found)
                   || (!m_abort && fromGuess(mxDomain, &found))) {
            found.source = MxDomain;
            // fromDocument has just set toConfirm false; this overrides it so an unauthenticated
            // MX answer still asks for confirmation.
            found.toConfirm = !mx.authenticated;
            return found;
        }
    }

    // The written guess; the login test finds out whether it holds.
    found.source = Guess;
    found.toConfirm = false;
    found.incoming = {DiscoveredServer::Pop3, QStringLiteral("pop.") + domain, AccountSetup::DefaultPop3Port,
                      DiscoveredServer::StartTls, QString()};
    found.outgoing = {DiscoveredServer::Smtp, QStringLiteral("smtp.") + domain, AccountSetup::DefaultSmtpPort,
                      DiscoveredServer::StartTls, QString()};
    // Earlier steps set routes only on success, so this clear keeps the guess from using routes
    // left over from any other source.
    found.routes.clear();
    if (!m_options.nameserver.isEmpty()) {
        QString why;
        // Return values are ignored: the guess stands even when a name does not resolve, and the
        // login test decides. Both SMTP ports get a route, so a later try on either port goes to
        // the resolved address.
        route(found.incoming.host, found.incoming.port, found.incoming.port, &found.routes, &why);
        route(found.outgoing.host, found.outgoing.port, found.outgoing.port, &found.routes, &why);
        route(found.outgoing.host, AccountSetup::DefaultSmtpTlsPort, AccountSetup::DefaultSmtpTlsPort, &found.routes, &why);
    }
    return found;
}

// On any failure only passed grows, with the reason prefixed by the document's URL; the servers
// and routes in found stay as they were.
bool ServerDiscovery::fromDocument(const QString &host, const QString &path, const QString &address, Found *found)
{
    const QString label = QStringLiteral("https://%1%2: ").arg(host, path);
    QByteArray body;
    QString why;
    if (!fetch(host, path, &body, &why)) {
        found->passed.append(label + why);
        return false;
    }
    AutoconfigDocument::Servers servers;
    if (!AutoconfigDocument::parse(body, address, &servers, &why)) {
        found->passed.append(label + why);
        return false;
    }
    QList<ConnectTo::Entry> routes;
    // routes is shared, so the outgoing check runs with the route the incoming check added.
    if (!reachable(servers.incoming, &routes, &why) || !reachable(servers.outgoing, &routes, &why)) {
        found->passed.append(label + why);
        return false;
    }
    found->incoming = servers.incoming;
    found->outgoing = servers.outgoing;
    found->routes = routes;
    found->toConfirm = false;
    return true;
}

bool ServerDiscovery::fromSrv(const QString &domain, Found *found)
{
    const DnsResolver dns(dnsOptions(m_options));
    bool authenticated = true;
    QList<ConnectTo::Entry> routes;
    QStringList reasons;

    // Services are tried in table order and each answer's targets in ordered() order; the first
    // target that is a host name and accepts a connection wins. A timed-out query ends the whole
    // side at once.
    auto pick = [&](const SrvService *services, int count, DiscoveredServer *chosen) {
        for (int i = 0; i < count && !m_abort; ++i) {
            const QString name = QLatin1String(services[i].prefix) + domain;
            const DnsResolver::Answer answer = dns.query(name, DnsResolver::TypeSrv);
            if (!answer.result) {
                reasons.append(answer.result.message);
                // A resolver that does not answer will not answer the next name either.
                if (answer.result.code == OperationResult::TimedOut)
                    return false;
                continue;
            }
            if (answer.srv.isEmpty())
                continue;
            // Each answer with records is ANDed in, so one unauthenticated answer among them sets
            // toConfirm.
            authenticated = authenticated && answer.authenticated;
            for (const DnsResolver::Srv &srv : DnsResolver::ordered(answer.srv)) {
                DiscoveredServer server{services[i].protocol, srv.target, srv.port, services[i].security, QString()};
                QString why;
                if (DiscoveredServer::isHostName(server.host) && reachable(server, &routes, &why)) {
                    *chosen = server;
                    return true;
                }
                reasons.append(why.isEmpty() ? QStringLiteral("%1: bad target").arg(name) : why);
            }
        }
        return false;
    };

    DiscoveredServer incoming;
    DiscoveredServer outgoing;
    // The outgoing side is only looked up once the incoming side is found; both are required.
    if (!pick(IncomingServices, int(std::size(IncomingServices)), &incoming)
        || !pick(OutgoingServices, int(std::size(OutgoingServices)), &outgoing)) {
        found->passed.append(QStringLiteral("SRV: ")
                             + (reasons.isEmpty() ? QStringLiteral("no usable record for %1").arg(domain)
                                                  : reasons.join(QStringLiteral("; "))));
        return false;
    }
    found->incoming = incoming;
    found->outgoing = outgoing;
    found->routes = routes;
    found->toConfirm = !authenticated;
    return true;
}

// toConfirm is left untouched here, because discover sets it from the MX answer.
bool ServerDiscovery::fromGuess(const QString &domain, Found *found)
{
    // The names and ports providers use most for encrypted mail.
    const DiscoveredServer incoming{DiscoveredServer::Imap, QStringLiteral("imap.") + domain, 993,
                                    DiscoveredServer::ImplicitTls, QString()};
    const DiscoveredServer outgoing{DiscoveredServer::Smtp, QStringLiteral("smtp.") + domain, 465,
                                    DiscoveredServer::ImplicitTls, QString()};
    QList<ConnectTo::Entry> routes;
    QString why;
    if (!reachable(incoming, &routes, &why) || !reachable(outgoing, &routes, &why)) {
        found->passed.append(QStringLiteral("guess on %1: %2").arg(domain, why));
        return false;
    }
    found->incoming = incoming;
    found->outgoing = outgoing;
    found->routes = routes;
    return true;
}

bool ServerDiscovery::route(const QString &host, quint16 port, quint16 connectPort, QList<ConnectTo::Entry> *routes,
                            QString *why)
{
    // Without a nameserver there is no DNS query: a route is added only to redirect the port.
    // fetch with httpsPort 8443 adds {host, 443, "", 8443}.
    if (m_options.nameserver.isEmpty()) {
        if (connectPort != port)
            routes->append({host, port, QString(), connectPort});
        return true;
    }
    const DnsResolver::Answer answer = DnsResolver(dnsOptions(m_options)).query(host, DnsResolver::TypeA);
    if (!answer.result || answer.addresses.isEmpty()) {
        *why = answer.result ? QStringLiteral("DNS A query for %1: no address").arg(host) : answer.result.message;
        return false;
    }
    // Only the first address is pinned, so later connections use that address alone.
    routes->append({host, port, answer.addresses.first(), connectPort});
    return true;
}

bool ServerDiscovery::reachable(const DiscoveredServer &server, QList<ConnectTo::Entry> *routes, QString *why)
{
    // The check works on a copy so a failed server leaves no route behind; *routes is replaced
    // only after the connection succeeds.
    QList<ConnectTo::Entry> local = *routes;
    if (!route(server.host, server.port, server.port, &local, why))
        return false;
    const ConnectTo::Target target = withRoutes(m_options.policy, local).resolve(server.host, server.port);
    QTcpSocket socket;
    socket.connectToHost(target.host, target.port);
    if (!socket.waitForConnected(m_options.timeoutMs)) {
        *why = QStringLiteral("connect to %1:%2: %3").arg(server.host).arg(server.port).arg(socket.errorString());
        return false;
    }
    // Only the connection itself is tested: no greeting is read and nothing is sent.
    socket.abort();
    *routes = local;
    return true;
}

bool ServerDiscovery::fetch(const QString &host, const QString &path, QByteArray *body, QString *why)
{
    QList<ConnectTo::Entry> routes;
    if (!route(host, HttpsPort, m_options.httpsPort, &routes, why))
        return false;
    const TransportPolicy policy = withRoutes(m_options.policy, routes);
    const ConnectTo::Target target = policy.resolve(host, HttpsPort);
    QSslSocket socket;
    socket.setSslConfiguration(policy.sslConfiguration());
    // The third argument sets the peer name to host, so the certificate is checked against the
    // name asked for even when a route points the socket at a pinned address.
    socket.connectToHostEncrypted(target.host, target.port, host);
    if (!socket.waitForEncrypted(m_options.timeoutMs)) {
        QStringList errors;
        for (const QSslError &e : socket.sslHandshakeErrors())
            errors.append(e.errorString());
        *why = errors.isEmpty() ? socket.errorString() : errors.join(QStringLiteral("; "));
        return false;
    }
    // HTTP/1.0: the reply ends with the connection, never chunked.
    socket.write("GET " + path.toLatin1() + " HTTP/1.0\r\nHost: " + host.toLatin1()
                 + "\r\nAccept: application/xml, text/xml\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    const qsizetype cap = AutoconfigDocument::MaxDocumentBytes + MaxHeaderBytes;
    QDeadlineTimer deadline(m_options.timeoutMs);
    // The loop ends when the peer has closed and nothing is left to read, when Content-Length is
    // met, or when the reply passes cap.
    while (reply.size() <= cap) {
        reply += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        // A server that keeps the connection open is done when the
        // announced body is in.
        const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
        if (headerEnd > 0) {
            const QList<QByteArray> headers = reply.left(headerEnd).split('\n');
            bool complete = false;
            for (const QByteArray &h : headers) {
                if (h.toLower().startsWith("content-length:")) {
                    bool ok = false;
                    const qint64 length = h.mid(15).trimmed().toLongLong(&ok);
                    // With the blank line at 100 and Content-Length 500, the reply is complete
                    // from 604 bytes on; if several such headers appear, the last one decides.
                    complete = ok && reply.size() - headerEnd - 4 >= length;
                }
            }
            if (complete)
                break;
        }
        if (deadline.hasExpired()) {
            *why = QStringLiteral("no complete reply in %1 ms").arg(m_options.timeoutMs);
            return false;
        }
        // A failed wait caused by a closed connection does not end the loop here; the state check
        // at its top does.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) && socket.bytesAvailable() == 0
            && socket.state() == QAbstractSocket::ConnectedState && deadline.hasExpired()) {
            *why = QStringLiteral("no complete reply in %1 ms").arg(m_options.timeoutMs);
            return false;
        }
    }
    reply += socket.readAll();
    const qsizetype end = reply.indexOf("\r\n\r\n");
    // A missing blank line or an over-long header section fails; "reply too large" is chosen only
    // when the loop stopped at cap.
    if (end < 0 || end > MaxHeaderBytes) {
        *why = reply.size() > cap ? QStringLiteral("reply too large") : QStringLiteral("malformed HTTP reply");
        return false;
    }
    const QByteArray status = reply.left(reply.indexOf("\r\n"));
    const QList<QByteArray> parts = status.split(' ');
    if (parts.size() < 2 || !parts.first().startsWith("HTTP/1.")) {
        *why = QStringLiteral("malformed HTTP reply");
        return false;
    }
    // For "HTTP/1.1 404 Not Found" the second part is "404", and the reason quotes "404 Not
    // Found".
    if (parts.at(1) != "200") {
        *why = QStringLiteral("HTTP ") + OperationResult::quoted(QString::fromLatin1(status.mid(status.indexOf(' ') + 1)));
        return false;
    }
    *body = reply.mid(end + 4);
    // The header checks may pass while the body still runs past the document limit, so the body is
    // measured on its own.
    if (body->size() > AutoconfigDocument::MaxDocumentBytes) {
        *why = QStringLiteral("document larger than %1 bytes").arg(AutoconfigDocument::MaxDocumentBytes);
        return false;
    }
    return true;
}

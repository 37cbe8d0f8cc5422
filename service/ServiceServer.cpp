/*
 * Serves the mail service's HTTP API over TLS and answers each GET from a device. attach() wires
 * each TLS listener so that every socket gets a ConnectionGuard when its handshake starts, and so
 * that accept errors pause listening briefly. handleRequest() takes the exact request target from
 * the guard, works out the client address, and routes to the health checks or dispatch(). It then
 * writes the reply and records metrics and an access-log entry that hold only known words.
 * dispatch() checks the path and query, makes sure the store is reachable, and lets enroll and the
 * index page through without a token; every other path needs an authenticated bearer token and
 * must pass the per-user request limit before its handler runs. Handlers validate parameters, work
 * with ServiceStore and the send limits, and turn any store failure into a 503 with Retry-After 1.
 */
#include "service/ServiceServer.h"
#include "app/LogCategories.h"

#include "service/CodeSender.h"
#include "service/ConnectionGuard.h"
#include "service/ProxySslServer.h"
#include "service/RequestQuery.h"
#include "service/SecretHash.h"
#include "service/ServiceMetrics.h"
#include "service/ServiceStore.h"
#include "service/UserKeyStore.h"
#include "secure/MailSeal.h"
#include "mailcrypto/OpenPgpEngine.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Every API path sits under this prefix. The part after it is the name looked up in knownPaths(),
// both for routing and for the log label.
const QByteArray Prefix = QByteArrayLiteral("/MailServer/");

// Exactly `length` ASCII digits; digits of other scripts fail, because the check compares against
// '0'..'9'. With length 6, "01234" fails on size and "12a456" on its third character.
bool isDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

ServiceReply missing(const QString &name)
{
    return ServiceReply::refused(400, QStringLiteral("missingParameter"),
                                 QStringLiteral("the parameter %1 is missing or empty").arg(name));
}

ServiceReply tooLong(const QString &name)
{
    return ServiceReply::refused(400, QStringLiteral("parameterTooLong"),
                                 QStringLiteral("the parameter %1 is too long").arg(name));
}

// Nothing of the request was committed (every change is one statement or
// one transaction), so the client may send it again after a pause.
constexpr int StoreRetryAfter = 1;

// Answer to every failed store call: with StoreRetryAfter the client is told to wait one second,
// both in the JSON and in the Retry-After header.
ServiceReply storeFailure()
{
    return ServiceReply::refused(503, QStringLiteral("storeFailure"), QStringLiteral("the store failed; try again"),
                                 StoreRetryAfter);
}

// How long a request waits for a lost store connection to come back: a
// PostgreSQL restart or a standby's promotion takes a few seconds, and the
// client's own retry covers longer outages.
constexpr int StoreReconnectWaitMs = 3000;

// Used twice in validateUser: before the code is checked, and again after it, if the proof is gone
// by then.
ServiceReply bindingProofRequired()
{
    return ServiceReply::refused(403, QStringLiteral("proofRequired"),
                                 QStringLiteral("a security code is set; enter it, or verify the binding account, "
                                                "before changing the binding"));
}

ServiceReply unknownOp()
{
    return ServiceReply::refused(404, QStringLiteral("unknownOp"), QStringLiteral("no such op on this path"));
}

// A required, non-empty parameter of at most `maxLength` characters.
bool need(const RequestQuery &query, const QString &name, int maxLength, QString *value, ServiceReply *refusal)
{
    *value = query.value(name).trimmed();
    // Trimming comes first, so a value of only blanks counts as missing, and the length limit
    // applies to the trimmed text.
    if (value->isEmpty()) {
        *refusal = missing(name);
        return false;
    }
    if (value->size() > maxLength) {
        *refusal = tooLong(name);
        return false;
    }
    return true;
}

QString htmlPage(const QString &uid)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Encrypted mail</title></head><body>"
        "<h1>This mail was sent encrypted</h1>"
        "<p>It can only be read in the mail client: open it there with the account it was sent to, "
        "and the client decrypts it when the mail arrives.</p>");
    // The reference is HTML-escaped, so a uid carrying markup shows as text. indexPage() has
    // already cut it to MaxTextLength.
    if (!uid.isEmpty())
        html += QStringLiteral("<p>Mail reference: <code>%1</code></p>").arg(uid.toHtmlEscaped());
    html += QStringLiteral("</body></html>\n");
    return html;
}

// The known names, so that the access log never repeats text a client chose.
const QSet<QByteArray> &knownPaths()
{
    // Also the gate in dispatch(): a name outside this set is answered 404 before its query parse
    // result is used or the store is touched.
    static const QSet<QByteArray> paths{"enroll.action",      "indexPage.action",  "userLogin.action",
                                        "lockMailManager.action", "getValidate.action", "validateUser.action",
                                        "mailSend.action",    "friendManager.action", "deviceManager.action",
                                        "keyDirectory.action"};
    return paths;
}

const QSet<QString> &knownOps()
{
    // Only names the op label for the log and the metrics. Handlers check ops themselves, so an op
    // missing here still works and is logged as (other).
    static const QSet<QString> ops{QStringLiteral("start"),         QStringLiteral("finish"),
                                  QStringLiteral("list"),          QStringLiteral("lockMail"),
                                  QStringLiteral("unlockMail"),    QStringLiteral("isHaveSafeCode"),
                                  QStringLiteral("setUserSafeCode"), QStringLiteral("validSafeCode"),
                                  QStringLiteral("select"),        QStringLiteral("add"),
                                  QStringLiteral("update"),        QStringLiteral("del"),
                                  QStringLiteral("lockKey"),
                                  QStringLiteral("revoke"),        QStringLiteral("revokeCurrent"),
                                  QStringLiteral("publish"),       QStringLiteral("lookup"),
                                  QStringLiteral("backup"),        QStringLiteral("restore")};
    return ops;
}

QHttpServerResponder::StatusCode statusCode(int status)
{
    return static_cast<QHttpServerResponder::StatusCode>(status);
}

} // namespace

// The send limits take the store, so their checks can fail along with it. Callers treat a negative
// wait from them as a store failure.
ServiceServer::ServiceServer(const ServiceConfig &config, const MasterKey &masterKey, ServiceStore *store,
                             CodeSender *sender, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_config(config)
    , m_masterKey(masterKey)
    , m_store(store)
    , m_sender(sender)
    , m_limits(store, config.sendInterval, config.sendsPerDay)
{
}

QString ServiceServer::clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                                     const QList<QHostAddress> &trustedProxies)
{
    auto trusted = [&trustedProxies](const QHostAddress &address) {
        for (const QHostAddress &proxy : trustedProxies) {
            if (proxy.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
                return true;
        }
        return false;
    };
    QHostAddress client = peer;
    if (trusted(peer)) {
        const QList<QByteArray> hops = forwardedFor.split(',');
        for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
            const QHostAddress hop(QString::fromLatin1(it->trimmed()));
            if (hop.isNull())
                break; // not an address: what lies left of it cannot be trusted
            // Each parsed hop replaces the previous guess before its own trust is checked, so the
            // walk ends on the first untrusted hop.
            client = hop;
            if (!trusted(hop))
                break;
        }
    }
    bool isV4 = false;
    const quint32 v4 = client.toIPv4Address(&isV4);
    // v4-mapped IPv6 addresses also convert here, so one IPv4 host always yields the same key for
    // the per-client limits.
    if (isV4)
        return QHostAddress(v4).toString();
    // One IPv6 host usually owns a whole /64: count the prefix.
    Q_IPV6ADDR bytes = client.toIPv6Address();
    // Zeroes the interface half: 2001:db8:0:0:1:2:3:4 becomes "2001:db8::/64", so all hosts of one
    // /64 share one per-client limit.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// Returns 0 when both the per-client and the service-wide hourly windows allow one more code.
// Otherwise it returns the wait in seconds from the first window that refuses, or a negative value
// when the limit store fails, which callers answer with storeFailure(). An empty client skips the
// per-client window.
int ServiceServer::allowCodeRequest(const QString &client, qint64 now)
{
    if (!client.isEmpty()) {
        const int wait = m_limits.allowInWindow(QStringLiteral("send-client:") + client, 3600,
                                                m_config.sendsPerClientPerHour, now);
        if (wait != 0)
            return wait;
    }
    return m_limits.allowInWindow(QStringLiteral("send-all"), 3600, m_config.sendsPerHour, now);
}

// Notices go only to a mail binding, and only when SMTP is set up; otherwise they are skipped and
// the caller sees no error.
void ServiceServer::tellBinding(const QString &binding, const QString &subject, const QString &text)
{
    // A phone command takes a number and a code only; phones get no notice.
    if (targetKind(binding) == MailTarget && m_sender->canMail())
        m_sender->sendMail(binding, subject, text);
}

void ServiceServer::attach(QSslServer *server, ConnectionLimits *limits)
{
    const int requestTimeout = m_config.requestTimeoutMs;
    const int idleTimeout = m_config.idleTimeoutMs;
    // The handshake gets the same deadline as a whole request, so a peer that stalls before TLS
    // completes is dropped as quickly as one that stalls mid-request.
    server->setHandshakeTimeout(requestTimeout);
    // Connections wait in the pending list only for the moment between the
    // handshake and the HTTP layer taking them.
    server->setMaxPendingConnections(4096);
    // The guard is created on each socket as its handshake starts, before any HTTP byte arrives,
    // so connection limits and timeouts already cover the handshake. handleRequest() later finds
    // the guard again with ConnectionGuard::of().
    connect(server, &QSslServer::startedEncryptionHandshake, this,
            [requestTimeout, idleTimeout, limits](QSslSocket *socket) {
                new ConnectionGuard(socket, requestTimeout, idleTimeout, limits);
            });
    // Out of descriptors, accepting stops; it starts again a moment later
    // rather than never (or in a busy loop), so the service recovers once
    // connections close.
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError error) {
        qCWarning(lcService).noquote() << "accepting connections failed:" << error << server->errorString();
        server->pauseAccepting();
        // The server is the timer's context object, so a pending resume is dropped if the server
        // is destroyed first.
        QTimer::singleShot(AcceptPauseMs, server, [server] { server->resumeAccepting(); });
    });
    // Hands the server to QAbstractHttpServer, which then parses requests on its sockets and calls
    // handleRequest().
    bind(server);
}

qint64 ServiceServer::now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString ServiceServer::normalizedAddress(const QString &address)
{
    return address.trimmed().toLower();
}

// A loose shape check, not full address syntax: 3 to MaxAddressLength characters, a last '@' that
// is neither first nor last, and no blank, control or listed special character. "a@b" passes;
// "@b", "a@" and "a b@c" fail.
bool ServiceServer::isPlausibleAddress(const QString &address)
{
    if (address.size() < 3 || address.size() > MaxAddressLength)
        return false;
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return false;
    for (QChar c : address) {
        if (c.isSpace() || c.unicode() < 0x20 || QStringLiteral("<>,;\"\\()[]").contains(c))
            return false;
    }
    return true;
}

// Anything with an '@' is judged only as mail. Otherwise an optional '+' followed by 5 to 20
// digits makes a phone number: "+4930123456" is a phone, while "030-123" and "1234" are neither.
ServiceServer::TargetKind ServiceServer::targetKind(const QString &target)
{
    if (target.contains(QLatin1Char('@')))
        return isPlausibleAddress(target) ? MailTarget : NoTarget;
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{5,20}$"));
    return phone.match(target).hasMatch() ? PhoneTarget : NoTarget;
}

// Codes are never stored; only this MAC over purpose, user, target and code, one per line, is
// kept, and a check recomputes it from the submitted code. Binding the purpose means an enroll
// code cannot pass as a verify code for the same address.
QString ServiceServer::codeMac(const QString &purpose, const QString &user, const QString &target,
                               const QString &code) const
{
    const QString text = purpose + QLatin1Char('\n') + user + QLatin1Char('\n') + target + QLatin1Char('\n') + code;
    return QString::fromLatin1(m_masterKey.mac(text.toUtf8()).toHex());
}

// Always returns true, marking the request as handled here, whatever the reply.
bool ServiceServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    const bool logging = lcService().isInfoEnabled();
    // Read once, so expect() and the append() below stay paired even if the log level changes
    // while the request runs.
    if (logging)
        m_accessLog.expect();
    // The target exactly as it came: the HTTP layer's URL re-encodes it.
    ConnectionGuard *guard = ConnectionGuard::of(socket);
    QByteArray target;
    if (!guard || !guard->takeRequestTarget(request.url(), &target)) {
        // An answer now could belong to another request: none is given.
        socket->abort();
        return true;
    }
    // Splits at the first '?': "/MailServer/a.action?op=x?y" gives the path "/MailServer/a.action"
    // and the query "op=x?y".
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    const QByteArray rawQuery = mark < 0 ? QByteArray() : target.mid(mark + 1);
    const QString client = clientAddress(ProxySslServer::clientOf(socket), request.value(QByteArrayLiteral("X-Forwarded-For")),
                                         m_config.trustedProxies);
    RequestQuery query;
    // Parsed once. dispatch() reports a parse failure only for known paths, and the op label below
    // is taken only from a parsed query.
    const bool parsed = query.parse(rawQuery);
    ServiceReply reply;
    // The method check comes first, so even /healthz answers 405 to anything but GET.
    if (request.method() != QHttpServerRequest::Method::Get)
        reply = ServiceReply::refused(405, QStringLiteral("methodNotAllowed"), QStringLiteral("only GET is served"));
    else if (path == "/healthz")
        reply = ServiceReply::granted({{QStringLiteral("status"), QStringLiteral("alive")}});
    else if (path == "/readyz")
        reply = readiness();
    else
        reply = dispatch(path, query, parsed, request.value(QByteArrayLiteral("Authorization")), client);

    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray body = reply.body();
    // Headers are written one by one so that Retry-After can join them. The length comes from the
    // same body bytes that are written.
    responder.writeStatusLine(statusCode(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType());
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    if (reply.retryAfter >= 0)
        responder.writeHeader(QByteArrayLiteral("Retry-After"), QByteArray::number(reply.retryAfter));
    responder.writeBody(body);
    // The HTTP layer keeps the connection open whatever the client asked.
    for (const auto &header : request.headers()) {
        if (header.first.compare("Connection", Qt::CaseInsensitive) == 0
            && header.second.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            socket->disconnectFromHost();
    }

    // Only fixed words reach the log and the metrics: never a value of the
    // query, a code, a token or a key.
    const QByteArray name = path.startsWith(Prefix) ? path.mid(Prefix.size()) : QByteArray();
    // A path outside the known set is logged as (other), so unknown text from the request line
    // never reaches the labels.
    QString logPath = knownPaths().contains(name) ? QString::fromLatin1(Prefix + name) : QStringLiteral("(other)");
    if (path == "/healthz" || path == "/readyz")
        logPath = QString::fromLatin1(path);
    QString op = QStringLiteral("-");
    // With no op parameter the label is "-"; an op outside knownOps() becomes "(other)".
    if (parsed && query.has(QStringLiteral("op")))
        op = knownOps().contains(query.value(QStringLiteral("op"))) ? query.value(QStringLiteral("op"))
                                                                     : QStringLiteral("(other)");
    // The duration covers routing, the store work and handing the reply to the responder.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Granted replies log no error. For refusals, only the error word is taken, never the message.
    const QString error = reply.isGranted() ? QString() : reply.json.value(QStringLiteral("error")).toString();
    if (m_metrics) {
        m_metrics->recordRequest(logPath, op, reply.status, seconds);
        // Each 429 is also counted under its error word, such as tooManyCodes or safeCodeBlocked.
        if (reply.status == 429)
            m_metrics->limitHit(error);
    }
    if (logging) {
        AccessLog::Entry entry;
        entry.time = m_accessLog.timestamp(QDateTime::currentMSecsSinceEpoch());
        entry.client = client;
        entry.path = logPath;
        entry.op = op;
        entry.status = reply.status;
        // Milliseconds with two decimals: 0.0123456 s gives qRound(1234.56) = 1235, so 12.35 ms.
        entry.ms = qRound(seconds * 1e5) / 100.0;
        entry.bytes = body.size();
        entry.error = error;
        m_accessLog.append(entry);
    }
    return true;
}

// Answers any request the HTTP layer routes here with a 404 JSON refusal.
void ServiceServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const ServiceReply reply = ServiceReply::refused(404, QStringLiteral("unknownPath"), QStringLiteral("no such path"));
    responder.write(reply.body(), {{QByteArrayLiteral("Content-Type"), reply.contentType()}}, statusCode(404));
}

// Draining wins over the store's state, so a stopping instance reports not ready even while its
// store is fine. Otherwise the store's own problem text becomes the message.
ServiceReply ServiceServer::readiness()
{
    if (m_draining && m_draining->load())
        return ServiceReply::refused(503, QStringLiteral("notReady"), QStringLiteral("the service is stopping"),
                                     StoreRetryAfter);
    QString problem;
    if (m_store->isReady(&problem))
        return ServiceReply::granted({{QStringLiteral("status"), QStringLiteral("ready")}});
    return ServiceReply::refused(503, QStringLiteral("notReady"), problem, StoreRetryAfter);
}

// Parses a raw query and runs the same routing as a live request.
ServiceReply ServiceServer::dispatch(const QByteArray &path, const QByteArray &rawQuery,
                                     const QByteArray &authorization, const QString &client)
{
    RequestQuery query;
    const bool parsed = query.parse(rawQuery);
    return dispatch(path, query, parsed, authorization, client);
}

ServiceReply ServiceServer::dispatch(const QByteArray &path, const RequestQuery &query, bool parsed,
                                     const QByteArray &authorization, const QString &client)
{
    const QByteArray name = path.startsWith(Prefix) ? path.mid(Prefix.size()) : QByteArray();
    // Unknown paths are refused before the parse result is looked at, so they get 404 rather than
    // 400.
    if (!knownPaths().contains(name))
        return ServiceReply::refused(404, QStringLiteral("unknownPath"), QStringLiteral("no such path"));
    if (!parsed)
        return ServiceReply::refused(400, QStringLiteral("malformedQuery"), query.problemText());
    // The index page is served before the store check, so it still answers while the store is
    // down.
    if (name == "indexPage.action")
        return indexPage(query);
    // Waits up to StoreReconnectWaitMs for a lost store connection before answering 503; every
    // path below needs the store.
    if (!m_store->ensureOpen(StoreReconnectWaitMs))
        return storeFailure();
    if (name == "enroll.action")
        return enroll(query, client);

    // These two reads fold the token check and the data read into one store call, through the
    // readToken callback of authenticate().
    if (name == "userLogin.action")
        return userLoginWithToken(authorization, query);
    if (name == "lockMailManager.action" && query.value(QStringLiteral("op")) == QLatin1String("list"))
        return lockListWithToken(authorization, query);

    ServiceReply refusal;
    QString tokenHash;
    const QString user = authenticate(authorization, query, &refusal, &tokenHash);
    // authenticate() returns an empty user exactly when it has filled in refusal. The per-user
    // limit is checked only for a known user.
    if (user.isEmpty() || !withinRequestLimit(user, &refusal))
        return refusal;
    if (name == "lockMailManager.action")
        return lockMailManager(user, tokenHash, query);
    if (name == "getValidate.action")
        return getValidate(user, query, client);
    if (name == "deviceManager.action")
        return deviceManager(user, tokenHash, query);
    if (name == "validateUser.action")
        return validateUser(user, query);
    if (name == "mailSend.action")
        return mailSend(user, query);
    if (name == "keyDirectory.action")
        return keyDirectory(user, query);
    // Every other known name is handled above, so only friendManager.action arrives here.
    return friendManager(user, query);
}

// A limit of zero or below turns the check off. Otherwise each user gets requestsPerMinute calls
// per 60-second window, and a refusal carries the wait in seconds.
bool ServiceServer::withinRequestLimit(const QString &user, ServiceReply *refusal)
{
    if (m_config.requestsPerMinute <= 0)
        return true;
    const int wait = m_limits.allowInWindow(QStringLiteral("requests:") + user, 60, m_config.requestsPerMinute, now());
    if (wait < 0) {
        *refusal = storeFailure();
        return false;
    }
    if (wait > 0) {
        *refusal = ServiceReply::refused(429, QStringLiteral("tooManyRequests"),
                                         QStringLiteral("this user made too many calls in a minute; wait a moment"),
                                         wait);
        return false;
    }
    return true;
}

// The callback reads the token row together with the user's public key, sealed private key and
// binding in one store call. A token that checks out but whose user record was not found is
// answered as a store failure.
ServiceReply ServiceServer::userLoginWithToken(const QByteArray &authorization, const RequestQuery &query)
{
    QString publicKey;
    QByteArray sealed;
    QString binding;
    bool found = false;
    ServiceReply refusal;
    QString tokenHash;
    const QString user = authenticate(authorization, query, &refusal, &tokenHash,
                                      [&](const QString &hash, ServiceStore::TokenRow *row) {
                                          return m_store->tokenUserRecord(hash, row, &publicKey, &sealed, &binding,
                                                                          &found);
                                      });
    if (user.isEmpty() || !withinRequestLimit(user, &refusal))
        return refusal;
    if (!found)
        return storeFailure();
    return userLogin(user, publicKey, sealed, binding);
}

ServiceReply ServiceServer::lockListWithToken(const QByteArray &authorization, const RequestQuery &query)
{
    QStringList ids;
    ServiceReply refusal;
    QString tokenHash;
    const QString user = authenticate(authorization, query, &refusal, &tokenHash,
                                      [&](const QString &hash, ServiceStore::TokenRow *row) {
                                          return m_store->tokenLockList(hash, row, &ids);
                                      });
    if (user.isEmpty() || !withinRequestLimit(user, &refusal))
        return refusal;
    return ServiceReply::grantedFields({{QLatin1String("lockMailList"), QString(), &ids}});
}

// Checks the Bearer header, hashes the token and looks the hash up, so only the hash ever reaches
// the store. After store failures, the refusals come in this order, each a 401: an expired token,
// an unknown token, then a userMail naming someone else.
QString ServiceServer::authenticate(const QByteArray &authorization, const RequestQuery &query, ServiceReply *refusal,
                                   QString *tokenHash, const TokenRead &readToken)
{
    const QByteArray header = authorization.trimmed();
    // The scheme is compared with its trailing blank and without regard to case: "Bearer x" and
    // "bearer x" pass, "Bearerx" does not.
    const QByteArray scheme = header.left(7).toLower();
    const QByteArray token = header.mid(7).trimmed();
    // Tokens are 43 characters; anything far longer is not one.
    if (scheme != "bearer " || token.isEmpty() || token.size() > 256) {
        *refusal = ServiceReply::refused(401, QStringLiteral("missingToken"),
                                         QStringLiteral("this call needs an Authorization: Bearer device token"));
        return {};
    }
    bool ok = false;
    bool expired = false;
    *tokenHash = SecretHash::tokenHash(token);
    const qint64 t = now();
    // With 180 days, a token last used more than 15552000 seconds ago counts as expired. A setting
    // of 0 passes 0 as the cut-off, which turns expiry off.
    const qint64 idleSince = m_config.tokenIdleDays > 0 ? t - qint64(m_config.tokenIdleDays) * 86400 : 0;
    QString user;
    // With a callback, the token row comes from the caller's combined read and acceptToken()
    // decides on it; without one, tokenUser() does both steps.
    if (readToken) {
        ServiceStore::TokenRow row;
        ok = readToken(*tokenHash, &row);
        if (ok)
            user = m_store->acceptToken(*tokenHash, row.user, row.lastUsed, t, idleSince, &expired, &ok);
    } else {
        user = m_store->tokenUser(*tokenHash, t, idleSince, &expired, &ok);
    }
    if (!ok) {
        *refusal = storeFailure();
        return {};
    }
    if (expired) {
        *refusal = ServiceReply::refused(401, QStringLiteral("tokenExpired"),
                                         QStringLiteral("the device token was not used for %1 days and expired; enroll "
                                                        "the device again")
                                             .arg(m_config.tokenIdleDays));
        return {};
    }
    if (user.isEmpty()) {
        *refusal = ServiceReply::refused(401, QStringLiteral("unknownToken"),
                                         QStringLiteral("the device token is not known; enroll the device again"));
        return {};
    }
    // userMail is optional, but when given it must name the token's user after normalizing.
    if (query.has(QStringLiteral("userMail"))
        && normalizedAddress(query.value(QStringLiteral("userMail"))) != user) {
        *refusal = ServiceReply::refused(401, QStringLiteral("foreignUser"),
                                         QStringLiteral("the device token belongs to another user"));
        return {};
    }
    return user;
}

ServiceReply ServiceServer::indexPage(const RequestQuery &query)
{
    // Needs no token and no store; only the uid, cut to MaxTextLength, is used.
    return ServiceReply::page(htmlPage(query.value(QStringLiteral("uid")).left(MaxTextLength)).toUtf8());
}

// The codes-sent metric counts only codes the sender accepted, by kind.
bool ServiceServer::sendCode(TargetKind kind, const QString &target, const QString &code, bool enrollment)
{
    const bool queued = queueCode(kind, target, code, enrollment);
    if (queued && m_metrics)
        m_metrics->codeSent(kind == PhoneTarget ? QStringLiteral("phone") : QStringLiteral("mail"));
    return queued;
}

// A phone command gets only the target and the code. Mail gets a subject and a text that differ
// between enrollment and verification.
bool ServiceServer::queueCode(TargetKind kind, const QString &target, const QString &code, bool enrollment)
{
    if (kind == PhoneTarget)
        return m_sender->sendPhone(target, code);
    const QString subject = enrollment ? QStringLiteral("Your code to enroll a device") : QStringLiteral("Your verification code");
    const QString purpose = enrollment ? QStringLiteral("to enroll a device with the secure mail service")
                                       : QStringLiteral("to verify this address for the secure mail service");
    return m_sender->sendMail(target, subject,
                       QStringLiteral("Your code %1 is: %2\n\nIt is valid for 10 minutes and can be used once.\n"
                                      "If you did not ask for it, ignore this mail.\n")
                           .arg(purpose, code));
}

// The wait comes from CodeSender, for when it does not accept a code.
ServiceReply ServiceServer::senderBusy()
{
    return ServiceReply::refused(503, QStringLiteral("codesBusy"),
                                 QStringLiteral("too many codes are waiting to be sent; try again later"),
                                 CodeSender::RetryAfterSeconds);
}

// Enrollment runs in two ops: start mails a code to the address, and finish checks it and returns
// a new device token. When an enrollment secret is configured, it is checked before anything
// touches the store or the limits.
ServiceReply ServiceServer::enroll(const RequestQuery &query, const QString &client)
{
    const QString op = query.value(QStringLiteral("op"));
    // An empty op and an unknown op get different refusals.
    if (op != QLatin1String("start") && op != QLatin1String("finish"))
        return op.isEmpty() ? missing(QStringLiteral("op")) : unknownOp();
    if (!m_config.enrollmentSecret.isEmpty()
        && !SecretHash::equal(query.value(QStringLiteral("enrollSecret")).toUtf8(), m_config.enrollmentSecret))
        return ServiceReply::refused(403, QStringLiteral("enrollmentSecretRequired"),
                                     QStringLiteral("this service enrolls only with its enrollment secret"));
    ServiceReply refusal;
    QString address;
    if (!need(query, QStringLiteral("userMail"), MaxAddressLength, &address, &refusal))
        return refusal;
    address = normalizedAddress(address);
    if (!isPlausibleAddress(address))
        return ServiceReply::refused(400, QStringLiteral("badAddress"), QStringLiteral("userMail is not a mail address"));
    bool ok = false;
    const bool exists = m_store->userExists(address, &ok);
    if (!ok)
        return storeFailure();
    // Enrolling without a code applies only when configured and only to an address with no user
    // yet, so every further device of an existing user needs the mailed code.
    const bool trusted = m_config.trustFirstEnrollment && !exists;
    const qint64 t = now();

    if (op == QLatin1String("start")) {
        if (trusted)
            return ServiceReply::granted({{QStringLiteral("codeRequired"), QStringLiteral("0")}});
        if (!m_sender->canMail())
            return ServiceReply::refused(409, QStringLiteral("mailCodesUnavailable"),
                                         QStringLiteral("this service sends no mail (Codes/SmtpServer is not set)"));
        // The service-wide and per-client limits come first, then the per-address interval and day
        // cap from allowSend(). Each negative result is a store failure; each positive one is a
        // 429 carrying its wait.
        const int busy = allowCodeRequest(client, t);
        if (busy < 0)
            return storeFailure();
        if (busy > 0)
            return ServiceReply::refused(429, QStringLiteral("tooManyCodes"),
                                         QStringLiteral("too many codes were asked for; try again later"), busy);
        const int wait = m_limits.allowSend(address, t);
        if (wait < 0)
            return storeFailure();
        if (wait > 0)
            return ServiceReply::refused(429, QStringLiteral("tooManyCodes"),
                                         QStringLiteral("a code was sent to this address a short while ago"), wait);
        const QString code = SecretHash::newCode();
        // The code is stored as its MAC, with expiry t + CodeLifetime, before it is sent, so it
        // can be checked as soon as the mail arrives.
        if (!m_store->storeCode(QStringLiteral("enroll"), address, address,
                                codeMac(QStringLiteral("enroll"), address, address, code), t + CodeLifetime, t))
            return storeFailure();
        if (!sendCode(MailTarget, address, code, true))
            return senderBusy();
        return ServiceReply::granted({{QStringLiteral("codeRequired"), QStringLiteral("1")}});
    }

    if (!trusted) {
        const QString code = query.value(QStringLiteral("code")).trimmed();
        if (!isDigits(code, 6))
            return ServiceReply::refused(400, QStringLiteral("badCode"), QStringLiteral("code must be 6 digits"));
        // checkCode() is given CodeFailures as its limit on wrong tries. A code that is used up,
        // expired or tried too often comes back as NoCode.
        const ServiceStore::CodeCheck check =
            m_store->checkCode(QStringLiteral("enroll"), address, address,
                               codeMac(QStringLiteral("enroll"), address, address, code), t, CodeFailures, &ok);
        if (!ok)
            return storeFailure();
        if (check == ServiceStore::CodeWrong)
            return ServiceReply::refused(403, QStringLiteral("wrongCode"), QStringLiteral("the code is wrong"));
        if (check == ServiceStore::NoCode)
            return ServiceReply::refused(403, QStringLiteral("noValidCode"),
                                         QStringLiteral("no code is waiting: it expired, was used or was tried "
                                                        "wrongly too often; ask for a new one"));
    }
    // A first enrollment makes the user's key pair. The private half is stored only sealed under
    // the master key for this address.
    if (!exists) {
        MailKeyPair pair;
        if (!UserKeyStore::generate(&pair))
            return ServiceReply::refused(500, QStringLiteral("keyFailure"), QStringLiteral("no key pair could be made"));
        const QByteArray sealed = UserKeyStore::sealPrivateKey(m_masterKey, address, pair.privateKeyText);
        if (sealed.isEmpty() || !m_store->addUser(address, pair.publicKeyText, sealed, t))
            return storeFailure();
    }
    // Only the token's hash is stored; the token itself goes to the client once, in this reply.
    const QString token = SecretHash::newToken();
    if (!m_store->addToken(SecretHash::tokenHash(token.toLatin1()), address, t))
        return storeFailure();
    return ServiceReply::granted({{QStringLiteral("token"), token}, {QStringLiteral("userMail"), address}});
}

// Opening the sealed key checks that it matches the master key before both keys are sent. Each
// key's text goes out base64-encoded, and the field named phone carries the binding, whether mail
// or phone.
ServiceReply ServiceServer::userLogin(const QString &user, const QString &publicKey, const QByteArray &sealed,
                                      const QString &binding)
{
    QString privateKey;
    if (!UserKeyStore::openPrivateKey(m_masterKey, user, sealed, &privateKey))
        return ServiceReply::refused(500, QStringLiteral("keyFailure"),
                                     QStringLiteral("the private key does not open under this master key"));
    return ServiceReply::grantedFields(
        {{QLatin1String("publicKey"), QString::fromLatin1(publicKey.toLatin1().toBase64())},
         {QLatin1String("privateKey"), QString::fromLatin1(privateKey.toLatin1().toBase64())},
         {QLatin1String("phone"), binding}});
}

ServiceReply ServiceServer::lockMailManager(const QString &user, const QString &tokenHash, const RequestQuery &query)
{
    const QString op = query.value(QStringLiteral("op"));
    if (op.isEmpty())
        return missing(QStringLiteral("op"));
    // mailId is a comma-joined list. Parts are trimmed, duplicates are dropped, and the MaxMailIds
    // cap applies after that: "a, b,a" gives [a, b], while "a,,b" is refused as badMailId.
    if (op == QLatin1String("lockMail") || op == QLatin1String("unlockMail")) {
        const QString list = query.value(QStringLiteral("mailId"));
        if (list.trimmed().isEmpty())
            return missing(QStringLiteral("mailId"));
        QStringList ids;
        for (const QString &part : list.split(QLatin1Char(','))) {
            const QString id = part.trimmed();
            if (id.isEmpty() || id.size() > MaxMailIdLength)
                return ServiceReply::refused(400, QStringLiteral("badMailId"),
                                             QStringLiteral("mailId must be a comma-joined list of non-empty ids of "
                                                            "at most %1 characters")
                                                 .arg(MaxMailIdLength));
            if (!ids.contains(id))
                ids.append(id);
        }
        if (ids.size() > MaxMailIds)
            return tooLong(QStringLiteral("mailId"));
        if (op == QLatin1String("unlockMail")) {
            // A device token alone (a lost device) must not open locks: the
            // code must have been entered on this device a moment ago.
            bool ok = false;
            // The proof must come from this very token within CodeUseLifetime, as granted by
            // validSafeCode() or setUserSafeCode().
            const bool proven = m_store->hasCodeUse(tokenHash, user, now() - CodeUseLifetime, &ok);
            if (!ok)
                return storeFailure();
            if (!proven)
                return ServiceReply::refused(403, QStringLiteral("safeCodeRequired"),
                                             QStringLiteral("enter the security code on this device before "
                                                            "unlocking mail"));
        }
        bool overQuota = false;
        // overQuota is looked at first, so a quota refusal is a 403 and is never mistaken for a
        // store failure.
        const bool done = op == QLatin1String("lockMail") ? m_store->lockMails(user, ids, m_config.locksPerUser, &overQuota)
                                                          : m_store->unlockMails(user, ids);
        if (overQuota)
            return ServiceReply::refused(403, QStringLiteral("lockQuotaExceeded"),
                                         QStringLiteral("a user may keep at most %1 locked mails; nothing was locked")
                                             .arg(m_config.locksPerUser));
        return done ? ServiceReply::granted() : storeFailure();
    }
    // Returns only the public half, making the pair on first use; the private half leaves only
    // through validSafeCode().
    if (op == QLatin1String("lockKey")) {
        QByteArray publicKey;
        if (!lockKeyPair(user, &publicKey, nullptr))
            return storeFailure();
        return ServiceReply::granted({{QStringLiteral("publicKey"), QString::fromLatin1(publicKey.toBase64())}});
    }
    if (op == QLatin1String("isHaveSafeCode")) {
        bool ok = false;
        // A user has a security code exactly when its stored hash is non-empty.
        const bool has = !m_store->safeCodeHash(user, &ok).isEmpty();
        if (!ok)
            return storeFailure();
        return has ? ServiceReply::granted()
                   : ServiceReply::refused(409, QStringLiteral("noSafeCode"), QStringLiteral("no security code is set"));
    }
    if (op == QLatin1String("setUserSafeCode") || op == QLatin1String("validSafeCode")) {
        const QString code = query.value(QStringLiteral("safeCode"));
        if (code.isEmpty())
            return missing(QStringLiteral("safeCode"));
        // Unlike the verification codes, the security code is not trimmed, so " 1234" fails the
        // 4-digit check.
        if (!isDigits(code, 4))
            return ServiceReply::refused(400, QStringLiteral("badSafeCode"),
                                         QStringLiteral("the security code must be 4 digits"));
        return op == QLatin1String("validSafeCode") ? validSafeCode(user, tokenHash, code)
                                                    : setUserSafeCode(user, tokenHash, code);
    }
    return unknownOp();
}

// The block is checked before the code is compared, so a blocked user learns nothing about a
// guess. A right code resets the wrong-try count, grants a binding proof and a code use for this
// token, and releases the lock key's private half. A wrong code spends a try and may start a
// block.
ServiceReply ServiceServer::validSafeCode(const QString &user, const QString &tokenHash, const QString &code)
{
    bool ok = false;
    const QString stored = m_store->safeCodeHash(user, &ok);
    if (!ok)
        return storeFailure();
    if (stored.isEmpty())
        return ServiceReply::refused(409, QStringLiteral("noSafeCode"), QStringLiteral("no security code is set"));
    const qint64 t = now();
    const int blocked = m_limits.beginSafeCodeCheck(user, t);
    if (blocked < 0)
        return storeFailure();
    if (blocked > 0)
        return ServiceReply::refused(429, QStringLiteral("safeCodeBlocked"),
                                     QStringLiteral("too many wrong security codes; checking is blocked for a while"),
                                     blocked);
    if (SecretHash::verifySafeCode(m_masterKey, user, code, stored)) {
        if (!m_limits.safeCodeRight(user) || !m_store->grantProof(user, t + ProofLifetime)
            || !m_store->grantCodeUse(tokenHash, user, t))
            return storeFailure();
        // Old-style hashes are rewritten with the current scheme while the plain code is at hand.
        // The result of that write does not affect the reply.
        if (SecretHash::isOutdated(stored))
            m_store->replaceSafeCode(user, stored, SecretHash::hashSafeCode(m_masterKey, user, code));
        // The private half of the lock key goes out only here, to the
        // device that just gave the right code.
        QByteArray publicKey;
        QByteArray privateKey;
        if (!lockKeyPair(user, &publicKey, &privateKey))
            return storeFailure();
        return ServiceReply::granted({{QStringLiteral("lockKey"), QString::fromLatin1(privateKey.toBase64())}});
    }
    int retryAfter = 0;
    bool newBlock = false;
    // Returns the tries left, 0 once a block begins (with retryAfter set), or a negative value on
    // a store failure. newBlock marks the one call that started the block.
    const int left = m_limits.safeCodeWrong(user, t, &retryAfter, &newBlock);
    if (left < 0)
        return storeFailure();
    if (newBlock) {
        // Only the call that starts a block sends a notice. The wait is shown in minutes rounded
        // up, so 61 seconds reads as 2.
        tellBinding(m_store->binding(user), QStringLiteral("Your security code was entered wrongly too often"),
                    QStringLiteral("A wrong security code was entered too often for %1 with the secure mail "
                                   "service, so checking it is blocked for %2 minutes; each further block lasts "
                                   "longer.\n\nIf this was not you, someone may hold one of your devices: revoke "
                                   "its access (mailctl service revoke) and change your security code.\n")
                        .arg(user)
                        .arg((retryAfter + 59) / 60));
    }
    if (left == 0)
        return ServiceReply::refused(429, QStringLiteral("safeCodeBlocked"),
                                     QStringLiteral("wrong security code; too many wrong codes, so checking is "
                                                    "blocked for a while"),
                                     retryAfter);
    ServiceReply reply = ServiceReply::refused(403, QStringLiteral("wrongSafeCode"),
                                               QStringLiteral("wrong security code; %1 tries left").arg(left));
    // triesLeft goes out as a string, like the other numbers in replies.
    reply.json.insert(QStringLiteral("triesLeft"), QString::number(left));
    return reply;
}

// The private half is sealed under the master key with "lock-key:" plus the user as owner, so a
// sealed value opens only for that user. When no pair exists yet (lockKey false while ok is true),
// one is made, stored and read back, so the caller gets what the store holds. A null privateKey
// asks for the public half only.
bool ServiceServer::lockKeyPair(const QString &user, QByteArray *publicKey, QByteArray *privateKey)
{
    const QByteArray owner = "lock-key:" + user.toUtf8();
    QByteArray sealed;
    bool ok = false;
    if (!m_store->lockKey(user, publicKey, &sealed, &ok)) {
        if (!ok)
            return false;
        QByteArray fresh;
        if (!MailSeal::generateKeyPair(&fresh, publicKey)
            || !m_store->addLockKey(user, *publicKey, m_masterKey.seal(fresh, owner))
            || !m_store->lockKey(user, publicKey, &sealed, &ok))
            return false;
    }
    if (!privateKey)
        return true;
    // The opened private key must also be exactly MailSeal::KeySize bytes.
    return m_masterKey.open(sealed, owner, privateKey) && privateKey->size() == MailSeal::KeySize;
}

// A first security code needs no proof and counts as entered on this device. Replacing one needs a
// proof, either from a right code or from verifying the binding account with isSetMailOrPhone=1,
// and consumeProof() spends that proof.
ServiceReply ServiceServer::setUserSafeCode(const QString &user, const QString &tokenHash, const QString &code)
{
    const QString hash = SecretHash::hashSafeCode(m_masterKey, user, code);
    bool ok = false;
    // Who just chose the code knows it.
    if (m_store->setFirstSafeCode(user, hash, &ok))
        return m_store->grantCodeUse(tokenHash, user, now()) ? ServiceReply::granted() : storeFailure();
    if (!ok)
        return storeFailure();
    const bool proven = m_store->consumeProof(user, now(), &ok);
    if (!ok)
        return storeFailure();
    if (!proven)
        return ServiceReply::refused(403, QStringLiteral("proofRequired"),
                                     QStringLiteral("a security code is set; enter it, or verify the binding account, "
                                                    "before setting a new one"));
    // After a change, the wrong-try count is reset and this token gets a fresh code use.
    if (!m_store->setSafeCode(user, hash) || !m_limits.safeCodeRight(user)
        || !m_store->grantCodeUse(tokenHash, user, now()))
        return storeFailure();
    return ServiceReply::granted();
}

// Mail targets are normalized; a phone target stays as given, trimmed by need().
bool ServiceServer::readTarget(const RequestQuery &query, QString *target, TargetKind *kind, ServiceReply *refusal)
{
    if (!need(query, QStringLiteral("phoneNumberOrMail"), MaxAddressLength, target, refusal))
        return false;
    *kind = targetKind(*target);
    if (*kind == NoTarget) {
        *refusal = ServiceReply::refused(400, QStringLiteral("badTarget"),
                                         QStringLiteral("phoneNumberOrMail is neither a mail address nor a phone number"));
        return false;
    }
    if (*kind == MailTarget)
        *target = normalizedAddress(*target);
    return true;
}

ServiceReply ServiceServer::getValidate(const QString &user, const RequestQuery &query, const QString &client)
{
    ServiceReply refusal;
    QString target;
    TargetKind kind = NoTarget;
    if (!readTarget(query, &target, &kind, &refusal))
        return refusal;
    // Whether the service can send at all is checked before any limit, so an impossible request
    // uses up none of them.
    if (kind == PhoneTarget && !m_sender->canPhone())
        return ServiceReply::refused(409, QStringLiteral("phoneCodesUnavailable"),
                                     QStringLiteral("this service sends no phone codes"));
    if (kind == MailTarget && !m_sender->canMail())
        return ServiceReply::refused(409, QStringLiteral("mailCodesUnavailable"),
                                     QStringLiteral("this service sends no mail (Codes/SmtpServer is not set)"));
    const qint64 t = now();
    const int busy = allowCodeRequest(client, t);
    if (busy < 0)
        return storeFailure();
    if (busy > 0)
        return ServiceReply::refused(429, QStringLiteral("tooManyCodes"),
                                     QStringLiteral("too many codes were asked for; try again later"), busy);
    // Per user as well: one token must not spray codes over many targets.
    // A blank cannot occur in a target, so this key is no target's.
    const int userWait = m_limits.allowSend(QStringLiteral("user ") + user, t);
    if (userWait < 0)
        return storeFailure();
    if (userWait > 0)
        return ServiceReply::refused(429, QStringLiteral("tooManyCodes"),
                                     QStringLiteral("this user asked for a code a short while ago"), userWait);
    // The target's own interval and day cap come last, keyed by the normalized mail address or by
    // the phone number as given.
    const int wait = m_limits.allowSend(target, t);
    if (wait < 0)
        return storeFailure();
    if (wait > 0)
        return ServiceReply::refused(429, QStringLiteral("tooManyCodes"),
                                     QStringLiteral("codes were sent to this target a short while ago"), wait);
    // The MAC ties the code to both user and target, so validateUser() accepts it only for the
    // same pair.
    const QString code = SecretHash::newCode();
    if (!m_store->storeCode(QStringLiteral("verify"), user, target, codeMac(QStringLiteral("verify"), user, target, code),
                            t + CodeLifetime, t))
        return storeFailure();
    if (!sendCode(kind, target, code, false))
        return senderBusy();
    return ServiceReply::granted();
}

// isSetMailOrPhone=1 proves the current binding account with a code and leaves a proof for setting
// a new security code. 0 makes the verified target the new binding; while a security code is set,
// that needs a proof, which is checked before the code and spent after it.
ServiceReply ServiceServer::validateUser(const QString &user, const RequestQuery &query)
{
    const QString mode = query.value(QStringLiteral("isSetMailOrPhone"));
    if (mode.isEmpty())
        return missing(QStringLiteral("isSetMailOrPhone"));
    if (mode != QLatin1String("0") && mode != QLatin1String("1"))
        return ServiceReply::refused(400, QStringLiteral("badParameter"), QStringLiteral("isSetMailOrPhone must be 0 or 1"));
    ServiceReply refusal;
    QString target;
    TargetKind kind = NoTarget;
    if (!readTarget(query, &target, &kind, &refusal))
        return refusal;
    const QString code = query.value(QStringLiteral("validateCode")).trimmed();
    if (code.isEmpty())
        return missing(QStringLiteral("validateCode"));
    if (!isDigits(code, 6))
        return ServiceReply::refused(400, QStringLiteral("badCode"), QStringLiteral("validateCode must be 6 digits"));
    bool ok = false;
    const bool reset = mode == QLatin1String("1");
    const QString bound = m_store->binding(user, &ok);
    if (!ok)
        return storeFailure();
    const qint64 t = now();
    bool locked = false;
    if (reset) {
        // A reset works only against the current binding: with none set, or with another target,
        // it is refused.
        if (bound.isEmpty() || bound != target)
            return ServiceReply::refused(403, QStringLiteral("notBindingAccount"),
                                         QStringLiteral("this is not the binding account of the user"));
    } else {
        // With a security code set, the binding is the way back to it: a
        // token alone (a lost device) must not move it.
        locked = !m_store->safeCodeHash(user, &ok).isEmpty();
        if (!ok)
            return storeFailure();
        // The proof is looked up only when a security code is set. hasProof() does not spend it,
        // so a wrong verification code leaves it for a retry.
        const bool proven = locked && m_store->hasProof(user, t, &ok);
        if (!ok)
            return storeFailure();
        if (locked && !proven)
            return bindingProofRequired();
    }
    const ServiceStore::CodeCheck check = m_store->checkCode(
        QStringLiteral("verify"), user, target, codeMac(QStringLiteral("verify"), user, target, code), t, CodeFailures, &ok);
    if (!ok)
        return storeFailure();
    if (check == ServiceStore::CodeWrong)
        return ServiceReply::refused(403, QStringLiteral("wrongCode"), QStringLiteral("the verification code is wrong"));
    if (check == ServiceStore::NoCode)
        return ServiceReply::refused(403, QStringLiteral("noValidCode"),
                                     QStringLiteral("no code is waiting for this target: it expired, was used or was "
                                                    "tried wrongly too often; ask for a new one"));
    if (reset)
        return m_store->grantProof(user, t + ProofLifetime) ? ServiceReply::granted() : storeFailure();
    if (locked) {
        // The proof is spent only now, after the code was right.
        const bool proven = m_store->consumeProof(user, t, &ok);
        if (!ok)
            return storeFailure();
        if (!proven)
            return bindingProofRequired();
    }
    if (!m_store->setBinding(user, target))
        return storeFailure();
    // The old binding, if there was one and it differs from the new one, is told of the change.
    if (!bound.isEmpty() && bound != target)
        tellBinding(bound, QStringLiteral("Your binding account was changed"),
                    QStringLiteral("The binding account of %1 with the secure mail service was changed, so this "
                                   "address no longer receives its codes.\n\nIf this was not you, someone may hold "
                                   "one of your devices and your security code: revoke the device's access "
                                   "(mailctl service revoke) at once.\n")
                        .arg(user));
    return ServiceReply::granted();
}

ServiceReply ServiceServer::mailSend(const QString &user, const RequestQuery &query)
{
    // Only the parameter's presence is checked; its value is not read, and each call adds one to
    // the user's send count.
    if (!query.has(QStringLiteral("recevers")))
        return missing(QStringLiteral("recevers"));
    return m_store->countMailSend(user) ? ServiceReply::granted() : storeFailure();
}

ServiceReply ServiceServer::friendManager(const QString &user, const RequestQuery &query)
{
    const QString op = query.value(QStringLiteral("op"));
    if (op.isEmpty())
        return missing(QStringLiteral("op"));
    // select returns all contacts as a JSON array built by the store.
    if (op == QLatin1String("select")) {
        QJsonArray list;
        if (!m_store->friendList(user, &list))
            return storeFailure();
        return ServiceReply::granted({{QStringLiteral("friendList"), list}});
    }
    if (op == QLatin1String("del")) {
        const QString list = query.value(QStringLiteral("dataId"));
        if (list.trimmed().isEmpty())
            return missing(QStringLiteral("dataId"));
        QList<qint64> ids;
        // dataId parts must parse as positive integers; duplicates are dropped and the count is
        // capped by MaxMailIds. "3, 5,3" gives [3, 5]; "3,x" and "0" are refused.
        for (const QString &part : list.split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 id = part.trimmed().toLongLong(&ok);
            if (!ok || id <= 0)
                return ServiceReply::refused(400, QStringLiteral("badDataId"),
                                             QStringLiteral("dataId must be a comma-joined list of contact ids"));
            if (!ids.contains(id))
                ids.append(id);
        }
        if (ids.size() > MaxMailIds)
            return tooLong(QStringLiteral("dataId"));
        const int rows = m_store->deleteFriends(user, ids);
        if (rows < 0)
            return storeFailure();
        // deleted reports the rows the store removed, which can be fewer than the ids given.
        return ServiceReply::granted({{QStringLiteral("deleted"), QString::number(rows)}});
    }
    if (op != QLatin1String("add") && op != QLatin1String("update"))
        return unknownOp();

    ServiceReply refusal;
    QString mail;
    if (!need(query, QStringLiteral("friendMail"), MaxAddressLength, &mail, &refusal))
        return refusal;
    // friendNickName must be present but may be empty, unlike friendMail.
    if (!query.has(QStringLiteral("friendNickName")))
        return missing(QStringLiteral("friendNickName"));
    const QString nick = query.value(QStringLiteral("friendNickName"));
    if (nick.size() > MaxTextLength)
        return tooLong(QStringLiteral("friendNickName"));
    const QString important = query.value(QStringLiteral("important")).trimmed();
    if (important.size() > 16)
        return tooLong(QStringLiteral("important"));
    if (op == QLatin1String("add")) {
        // The store returns the new id, 0 when the user is already at contactsPerUser, or a
        // negative value on failure.
        const qint64 id = m_store->addFriend(user, mail, nick, important, m_config.contactsPerUser);
        if (id < 0)
            return storeFailure();
        if (id == 0)
            return ServiceReply::refused(403, QStringLiteral("contactQuotaExceeded"),
                                         QStringLiteral("a user may keep at most %1 contacts")
                                             .arg(m_config.contactsPerUser));
        return ServiceReply::granted({{QStringLiteral("dataId"), QString::number(id)}});
    }
    bool ok = false;
    // The value is parsed before the presence check, but a missing dataId still gets the missing
    // refusal, because ok is looked at only after that check.
    const qint64 id = query.value(QStringLiteral("dataId")).trimmed().toLongLong(&ok);
    if (!query.has(QStringLiteral("dataId")))
        return missing(QStringLiteral("dataId"));
    if (!ok || id <= 0)
        return ServiceReply::refused(400, QStringLiteral("badDataId"), QStringLiteral("dataId must be a contact id"));
    // The number of rows updated: 0 means this user has no contact with that id.
    const int rows = m_store->updateFriend(user, id, mail, nick, important);
    if (rows < 0)
        return storeFailure();
    if (rows == 0)
        return ServiceReply::refused(404, QStringLiteral("noSuchContact"),
                                     QStringLiteral("the user has no contact with this dataId"));
    return ServiceReply::granted({{QStringLiteral("dataId"), QString::number(id)}});
}

// list and revokeCurrent use the caller's own token hash. revoke takes a deviceId of at most
// ServiceStore::DeviceIdLength characters, lowercased before the lookup.
ServiceReply ServiceServer::deviceManager(const QString &user, const QString &tokenHash, const RequestQuery &query)
{
    const QString op = query.value(QStringLiteral("op"));
    if (op.isEmpty())
        return missing(QStringLiteral("op"));
    if (op == QLatin1String("list")) {
        QJsonArray list;
        if (!m_store->deviceList(user, tokenHash, &list))
            return storeFailure();
        return ServiceReply::granted({{QStringLiteral("deviceList"), list}});
    }
    if (op == QLatin1String("revokeCurrent"))
        return m_store->revokeToken(tokenHash) ? ServiceReply::granted() : storeFailure();
    if (op != QLatin1String("revoke"))
        return unknownOp();
    ServiceReply refusal;
    QString device;
    if (!need(query, QStringLiteral("deviceId"), ServiceStore::DeviceIdLength, &device, &refusal))
        return refusal;
    const int rows = m_store->revokeDevice(user, device.toLower());
    if (rows < 0)
        return storeFailure();
    if (rows == 0)
        return ServiceReply::refused(404, QStringLiteral("noSuchDevice"),
                                     QStringLiteral("the user has no device with this deviceId"));
    return ServiceReply::granted();
}

namespace {

// Keys and backups travel as unpadded base64url, which needs no
// percent-encoding in a query and so fits the request line.
bool decodeBase64Url(const QString &text, QByteArray *out)
{
    // Any character outside the base64url alphabet aborts decoding, and an empty result also
    // counts as a failure.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding
                                                                              | QByteArray::OmitTrailingEquals
                                                                              | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    *out = decoded.decoded;
    return true;
}

ServiceReply badKey(const QString &why)
{
    return ServiceReply::refused(400, QStringLiteral("badOpenPgpKey"), why);
}

// Whether `bytes` opens with a symmetric-key encrypted session key packet
// (tag 3, new or old packet format): a message only a passphrase opens.
bool startsWithPassphraseSessionKey(const QByteArray &bytes)
{
    // The first byte is the packet header. The new format (top two bits set) keeps the tag in the
    // low six bits, so 0xC3 is tag 3. The old format (top bit only) keeps it in bits 2 to 5, so
    // 0x8C, whose bits 2 to 5 hold 3, is tag 3 too.
    if (bytes.isEmpty())
        return false;
    const auto first = quint8(bytes.at(0));
    if ((first & 0xC0) == 0xC0)
        return (first & 0x3F) == 3;
    return (first & 0xC0) == 0x80 && ((first >> 2) & 0x0F) == 3;
}

} // namespace

// lookup gives any address's published key to any token holder, and restore returns the caller's
// own backup as unpadded base64url. publish and backup share one path: a size check, base64url
// decoding, content checks and a daily write quota.
ServiceReply ServiceServer::keyDirectory(const QString &user, const RequestQuery &query)
{
    const QString op = query.value(QStringLiteral("op"));
    if (op.isEmpty())
        return missing(QStringLiteral("op"));
    bool ok = false;
    if (op == QLatin1String("lookup")) {
        ServiceReply refusal;
        QString peer;
        if (!need(query, QStringLiteral("peerMail"), MaxAddressLength, &peer, &refusal))
            return refusal;
        QString fingerprint;
        QString key;
        const bool found = m_store->openPgpKey(normalizedAddress(peer), &fingerprint, &key, &ok);
        if (!ok)
            return storeFailure();
        if (!found)
            return ServiceReply::refused(404, QStringLiteral("noOpenPgpKey"),
                                         QStringLiteral("no OpenPGP key is published for this address"));
        return ServiceReply::granted({{QStringLiteral("fingerprint"), fingerprint}, {QStringLiteral("publicKey"), key}});
    }
    if (op == QLatin1String("restore")) {
        QByteArray backup;
        const bool found = m_store->keyBackup(user, &backup, &ok);
        if (!ok)
            return storeFailure();
        if (!found)
            return ServiceReply::refused(404, QStringLiteral("noKeyBackup"),
                                         QStringLiteral("the user keeps no key backup on the service"));
        return ServiceReply::granted({{QStringLiteral("backup"),
                                       QString::fromLatin1(backup.toBase64(QByteArray::Base64UrlEncoding
                                                                           | QByteArray::OmitTrailingEquals))}});
    }
    if (op != QLatin1String("publish") && op != QLatin1String("backup"))
        return unknownOp();

    const bool publish = op == QLatin1String("publish");
    const QString name = publish ? QStringLiteral("publicKey") : QStringLiteral("backup");
    // The limit is in decoded bytes. Unpadded base64 of n bytes takes ceil(4n/3) characters, which
    // (n * 4 + 2) / 3 gives: for n = 3000 it is 4000, so a 4001-character text is refused before
    // decoding.
    const int maxBytes = publish ? MaxOpenPgpKeyBytes : MaxKeyBackupBytes;
    const QString text = query.value(name).trimmed();
    if (text.isEmpty())
        return missing(name);
    // Base64 grows by a third; a longer text cannot decode within the limit.
    if (text.size() > (maxBytes * 4 + 2) / 3)
        return ServiceReply::refused(413, QStringLiteral("keyTooLarge"),
                                     QStringLiteral("the %1 is larger than %2 bytes").arg(name).arg(maxBytes));
    QByteArray bytes;
    if (!decodeBase64Url(text, &bytes))
        return ServiceReply::refused(400, QStringLiteral("badEncoding"),
                                     QStringLiteral("the %1 is not unpadded base64url").arg(name));

    QByteArray armoredKey;
    QString fingerprint;
    if (publish) {
        // A publishable key holds exactly one primary key, no secret material, and a user id for
        // this user that can encrypt.
        const QStringList primaries = OpenPgpEngine::primaryFingerprints(bytes);
        if (primaries.isEmpty())
            return badKey(QStringLiteral("the publicKey holds no OpenPGP key"));
        if (primaries.size() > 1)
            return badKey(QStringLiteral("the publicKey holds %1 keys; publish one").arg(primaries.size()));
        // A secret part, even protected, has no place in a public directory.
        if (OpenPgpEngine::hasSecret(bytes))
            return badKey(QStringLiteral("the publicKey holds secret key material; only the public key is published"));
        if (!OpenPgpEngine::keyNamesAddress(bytes, user))
            return badKey(QStringLiteral("the key has no user id for %1 or cannot encrypt").arg(user));
        // Stored as the engine writes it again: only what it read as the
        // public key, nothing else the client sent along.
        armoredKey = OpenPgpEngine::publicKeyOf(bytes);
        fingerprint = primaries.first();
        if (armoredKey.isEmpty())
            return badKey(QStringLiteral("the publicKey does not read"));
    } else if (!startsWithPassphraseSessionKey(bytes) || !OpenPgpEngine::primaryFingerprints(bytes).isEmpty()) {
        return ServiceReply::refused(400, QStringLiteral("badKeyBackup"),
                                     QStringLiteral("a backup must be an OpenPGP message encrypted with a passphrase"));
    }

    // The quota is checked only after the upload has passed every other check. publish and backup
    // share KeyWritesPerDay per user per day.
    const int wait = m_limits.allowInWindow(QStringLiteral("key-writes:") + user, 86400, KeyWritesPerDay, now());
    if (wait < 0)
        return storeFailure();
    if (wait > 0)
        return ServiceReply::refused(429, QStringLiteral("keyWriteQuotaExceeded"),
                                     QStringLiteral("a user may publish or back up keys at most %1 times a day")
                                         .arg(KeyWritesPerDay),
                                     wait);
    const bool stored = publish ? m_store->publishOpenPgpKey(user, fingerprint, QString::fromLatin1(armoredKey), now())
                                : m_store->storeKeyBackup(user, bytes, now());
    if (!stored)
        return storeFailure();
    if (publish)
        return ServiceReply::granted({{QStringLiteral("fingerprint"), fingerprint}});
    return ServiceReply::granted();
}

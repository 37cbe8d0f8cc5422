/*
 * Implements a POP3 client in which libcurl only sets up the connection (TLS or STLS, and DNS
 * through one shared cache). This code then speaks the protocol itself over curl_easy_send and
 * curl_easy_recv. open() must come first: it validates its input, connects with TLS asked for,
 * signs in with USER and PASS, and takes the message count from STAT. listUids, listSizes and
 * retrieveEach need an open session. Private holds the handle, the socket and one receive buffer
 * that readLine and readBody consume from pos on, pulling more through receiveMore and wait.
 * inStep records whether every reply has been read, which close() needs before sending QUIT. Most
 * failures drop the connection; a refused UIDL, LIST or RETR leaves it open.
 */
#include "component/Pop3Session.h"
#include "app/LogCategories.h"

#include "component/CurlHandle.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QDebug>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One DNS cache for every session of the process. Handles on several threads
// use it at once, so libcurl's lock callbacks guard it, one mutex per kind of
// shared data. It is never freed: a handle may still use it while the process
// ends.
struct DnsShare
{
    CURLSH *share = nullptr;
    // One mutex per curl_lock_data value, indexed by it.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

// Shared and exclusive access take the same mutex, so readers of the cache also wait for one
// another.
void lockShare(CURL *, curl_lock_data data, curl_lock_access, void *userptr)
{
    static_cast<DnsShare *>(userptr)->locks[data].lock();
}

void unlockShare(CURL *, curl_lock_data data, void *userptr)
{
    static_cast<DnsShare *>(userptr)->locks[data].unlock();
}

CURLSH *dnsShare()
{
    // A function-local static is initialised exactly once, even when several threads call at once.
    // If curl_share_init fails, share stays null and connectOnce sets no share.
    static DnsShare *const shared = [] {
        // Callers hold a valid CurlHandle, so libcurl's global set-up ran.
        auto *s = new DnsShare;
        s->share = curl_share_init();
        if (s->share) {
            curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, lockShare);
            curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
            curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
            curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        return s;
    }();
    return shared->share;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which codeFor reports as
// Cancelled. Without a flag it never aborts.
int abortWhenAsked(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abort = static_cast<const std::atomic<bool> *>(userdata);
    return abort && abort->load() ? 1 : 0;
}

bool hasLineBreak(const QString &text)
{
    // A NUL character is rejected along with CR and LF.
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// A multi-line body as the server sent it (its last line break included, the
// terminating "." line not) with the byte stuffing undone: a dot that starts
// a line is dropped.
QByteArray unstuff(const char *data, qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    const QByteArrayView view(data, size);
    qsizetype from = 0;
    // The first line has no "\n" before it, so its leading dot is checked here.
    if (size > 0 && data[0] == '.')
        from = 1;
    for (;;) {
        // At each "\n." the copy takes everything up to and including the "\n" and resumes after
        // the dot, so "a\r\n..b\r\n" becomes "a\r\n.b\r\n".
        const qsizetype dot = view.indexOf(QByteArrayView("\n.", 2), from);
        if (dot < 0) {
            out.append(data + from, size - from);
            return out;
        }
        out.append(data + from, dot + 1 - from);
        from = dot + 2;
    }
}

// The same, in place: `bytes` is a whole body (no terminating line).
void unstuffInPlace(QByteArray &bytes)
{
    char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype read = 0;
    qsizetype write = 0;
    if (size > 0 && data[0] == '.')
        read = 1;
    // Works line by line. write never passes read, so memmove closes the gaps left by dropped
    // dots, and the final truncate cuts off the freed tail.
    while (read < size) {
        const void *lineBreak = std::memchr(data + read, '\n', size_t(size - read));
        const qsizetype end = lineBreak ? static_cast<const char *>(lineBreak) - data + 1 : size;
        if (write != read)
            std::memmove(data + write, data + read, size_t(end - read));
        write += end - read;
        read = end;
        // Only one dot is dropped after each line break; ".." becomes ".".
        if (read < size && data[read] == '.')
            ++read;
    }
    bytes.truncate(write);
}

OperationResult::Code codeFor(CURLcode code)
{
    // Every code not listed here, failed name lookups and refused connections among them, becomes
    // CannotConnect.
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return OperationResult::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return OperationResult::CertificateFailed;
    case CURLE_USE_SSL_FAILED:
        return OperationResult::TlsRequired;
    case CURLE_ABORTED_BY_CALLBACK:
        return OperationResult::Cancelled;
    case CURLE_WEIRD_SERVER_REPLY:
        return OperationResult::ProtocolError;
    case CURLE_LOGIN_DENIED:
        return OperationResult::LoginFailed;
    default:
        return OperationResult::CannotConnect;
    }
}

} // namespace

struct Pop3Session::Private
{
    Settings settings;
    std::unique_ptr<CurlHandle> handle;
    // The socket libcurl opened; wait() polls it directly.
    curl_socket_t socket = CURL_SOCKET_BAD;
    QString endpoint;
    bool open = false;
    bool encrypted = false;
    // stlsOffered and pipelining are set by watchPeer from the capability list while connecting.
    bool stlsOffered = false;
    bool pipelining = false;
    // Replies and commands are in step: QUIT can be sent.
    bool inStep = false;
    // The message count from STAT.
    int count = 0;
    // The last status line libcurl read while connecting.
    QByteArray connectReply;
    // The last RETR the server refused, for a single retrieve().
    OperationResult refusal;

    // Received and not yet consumed: m_buffer from `pos` on.
    QByteArray buffer;
    // Bytes before pos have been consumed; compact() gives their room back.
    qsizetype pos = 0;

    static int watchPeer(CURL *, curl_infotype type, char *data, size_t size, void *userptr);

    CURLcode connectOnce(const QByteArray &url, long useSsl);
    void drop();

    // Every failure that goes through here also closes the connection.
    OperationResult fail(OperationResult::Code code, const QString &operation, const QString &detail)
    {
        drop();
        const OperationResult result = OperationResult::failure(code, operation, detail);
        qCDebug(lcComponent).noquote() << result.message;
        return result;
    }
    // For example, "POP3 UIDL on host:110".
    QString op(const QString &what) const { return QStringLiteral("POP3 %1 on %2").arg(what, endpoint); }

    // Waits until the socket can be read or written; false on stall, abort
    // or error, with `why` set.
    bool wait(short events, OperationResult *why, const QString &operation);
    bool sendAll(const QByteArray &bytes, OperationResult *why, const QString &operation);
    // Reads what the socket has into `buffer`.
    bool receiveMore(OperationResult *why, const QString &operation);
    bool readLine(QByteArray *line, OperationResult *why, const QString &operation);
    // The body of a multi-line reply whose status line was read.
    bool readBody(QByteArray *body, OperationResult *why, const QString &operation);
    // A command and its status line; a "-ERR" reply is a PeerRefused result.
    bool command(const QByteArray &line, QByteArray *reply, OperationResult *why, const QString &operation,
                 OperationResult::Code refusedCode = OperationResult::PeerRefused);
    void compact()
    {
        if (pos == buffer.size()) {
            // A small allocation is kept for the next reply; a big one
            // (a large message) is given back at once.
            if (buffer.capacity() > (4 << 20))
                buffer = QByteArray();
            else
                buffer.resize(0);
            pos = 0;
        } else if (buffer.capacity() > (4 << 20)) {
            buffer = buffer.mid(pos);
            pos = 0;
        } else if (pos > (1 << 20)) {
            buffer.remove(0, pos);
            pos = 0;
        }
    }
};

int Pop3Session::Private::watchPeer(CURL *, curl_infotype type, char *data, size_t size, void *userptr)
{
    // Server lines only: the greeting, the capability list and the replies
    // to STLS. Nothing libcurl sends is looked at.
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *d = static_cast<Private *>(userptr);
    // Lines are trimmed and compared upper-cased, so "stls" counts as STLS. Only the last "+OK" or
    // "-ERR" line is kept.
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    const QByteArray word = line.toUpper();
    if (word == "STLS")
        d->stlsOffered = true;
    else if (word == "PIPELINING")
        d->pipelining = true;
    else if (line.startsWith("+OK") || line.startsWith("-ERR"))
        d->connectReply = line;
    // libcurl expects 0 from a debug callback.
    return 0;
}

CURLcode Pop3Session::Private::connectOnce(const QByteArray &url, long useSsl)
{
    // Each call makes a new handle, which replaces the previous one.
    handle = std::make_unique<CurlHandle>(settings.policy);
    if (!handle->isValid())
        return CURLE_FAILED_INIT;
    CURL *curl = handle->get();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, useSsl);
    // No credentials are given to libcurl: it stops after the capability
    // list (and STLS), and the sign-in is ours.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    if (settings.connectSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(settings.connectSeconds));
    // libcurl calls the debug function only while verbose output is on. It is switched off after
    // connecting, so watchPeer sees only the connect phase.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watchPeer);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    if (CURLSH *share = dnsShare())
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, DnsCacheSeconds);
    // With an abort flag, the progress callback checks it while libcurl connects.
    if (settings.abort) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, settings.abort);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = handle->perform();
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    if (code != CURLE_OK)
        return code;
    curl_socket_t s = CURL_SOCKET_BAD;
    // With CONNECT_ONLY the connection stays open after perform; the active socket is what wait()
    // polls and what curl_easy_send and recv use.
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD)
        return CURLE_COULDNT_CONNECT;
    socket = s;
    return CURLE_OK;
}

void Pop3Session::Private::drop()
{
    if (handle && socket != CURL_SOCKET_BAD) {
        // libcurl would send its own QUIT on clean-up and wait for the reply,
        // which after a broken exchange may never come: the socket is shut
        // first, so that send fails at once.
        ::shutdown(socket, SHUT_RDWR);
    }
    handle.reset();
    socket = CURL_SOCKET_BAD;
    open = false;
    inStep = false;
    // Bytes left from this connection are discarded, so a later connection never reads them as its
    // replies.
    buffer.clear();
    pos = 0;
}

bool Pop3Session::Private::wait(short events, OperationResult *why, const QString &operation)
{
    // The deadline restarts on every call, so stallSeconds limits a silence, not a whole transfer.
    // A value below 1 is treated as 1.
    QDeadlineTimer stall(std::chrono::seconds(qMax(settings.stallSeconds, 1)));
    for (;;) {
        if (settings.abort && settings.abort->load()) {
            *why = OperationResult::failure(OperationResult::Cancelled, operation, QStringLiteral("stopped"));
            return false;
        }
        pollfd fd{socket, events, 0};
        // Short slices, so a stop request is seen soon.
        const int ready = ::poll(&fd, 1, int(qMin<qint64>(stall.remainingTime(), 200)));
        if (ready > 0)
            return true;
        // An interrupted poll simply retries.
        if (ready < 0 && errno != EINTR) {
            *why = OperationResult::failure(OperationResult::CannotConnect, operation,
                                            QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        // No readiness within this slice; the loop goes on until the deadline passes.
        if (stall.hasExpired()) {
            *why = OperationResult::failure(OperationResult::TimedOut, operation,
                                            QStringLiteral("the server sent nothing for %1 s, timed out")
                                                .arg(settings.stallSeconds));
            return false;
        }
    }
}

bool Pop3Session::Private::sendAll(const QByteArray &bytes, OperationResult *why, const QString &operation)
{
    qsizetype done = 0;
    // curl_easy_send may take only part of the bytes, and CURLE_AGAIN means the socket is full for
    // now, so the loop waits for POLLOUT and continues from done.
    while (done < bytes.size()) {
        size_t sent = 0;
        const CURLcode code = curl_easy_send(handle->get(), bytes.constData() + done, size_t(bytes.size() - done), &sent);
        if (code == CURLE_AGAIN) {
            if (!wait(POLLOUT, why, operation))
                return false;
            continue;
        }
        if (code != CURLE_OK) {
            *why = OperationResult::failure(OperationResult::CannotConnect, operation,
                                            QString::fromUtf8(curl_easy_strerror(code)));
            return false;
        }
        done += qsizetype(sent);
    }
    return true;
}

bool Pop3Session::Private::receiveMore(OperationResult *why, const QString &operation)
{
    // Each call appends at most one 64 KiB chunk and returns after the first successful recv;
    // callers loop until they have what they need.
    char chunk[64 * 1024];
    for (;;) {
        size_t got = 0;
        const CURLcode code = curl_easy_recv(handle->get(), chunk, sizeof chunk, &got);
        if (code == CURLE_AGAIN) {
            if (!wait(POLLIN, why, operation))
                return false;
            continue;
        }
        if (code != CURLE_OK) {
            *why = OperationResult::failure(OperationResult::CannotConnect, operation,
                                            QString::fromUtf8(curl_easy_strerror(code)));
            return false;
        }
        // A successful recv of zero bytes means the server closed the connection.
        if (got == 0) {
            *why = OperationResult::failure(OperationResult::CannotConnect, operation,
                                            QStringLiteral("the server closed the connection"));
            return false;
        }
        buffer.append(chunk, qsizetype(got));
        return true;
    }
}

bool Pop3Session::Private::readLine(QByteArray *line, OperationResult *why, const QString &operation)
{
    // from marks where the search resumes, so bytes already scanned are not searched again while a
    // long line arrives.
    qsizetype from = pos;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', from);
        if (end >= 0) {
            qsizetype stop = end;
            // The returned line has no terminator. A bare LF also ends a line, and a CR is
            // stripped only when it directly precedes the LF.
            if (stop > pos && buffer.at(stop - 1) == '\r')
                --stop;
            *line = buffer.mid(pos, stop - pos);
            pos = end + 1;
            return true;
        }
        if (buffer.size() - pos > 64 * 1024) {
            *why = OperationResult::failure(OperationResult::ProtocolError, operation,
                                            QStringLiteral("a reply line longer than 64 KiB"));
            return false;
        }
        from = buffer.size();
        if (!receiveMore(why, operation))
            return false;
    }
}

bool Pop3Session::Private::readBody(QByteArray *body, OperationResult *why, const QString &operation)
{
    // from marks where the terminator search resumes, for the same reason as in readLine.
    qsizetype from = pos;
    for (;;) {
        // A large body is cut out of the buffer and handed over in place;
        // copied out, it would be held twice. (A body whose first line
        // starts with a dot takes the general way: it may be empty.)
        if (buffer.size() - pos > (4 << 20) && buffer.at(pos) != '.') {
            // The body keeps its last line break. Whatever follows the terminator, such as the
            // next pipelined reply, goes back into buffer with pos at 0.
            const qsizetype end = buffer.indexOf(QByteArrayView("\n.\r\n", 4), qMax(from, pos));
            if (end >= 0) {
                QByteArray rest = buffer.mid(end + 4);
                buffer.truncate(end + 1);
                buffer.remove(0, pos);
                unstuffInPlace(buffer);
                body->swap(buffer);
                buffer.swap(rest);
                pos = 0;
                return true;
            }
        } else if (takeMultiLine(buffer, &pos, from, body)) {
            return true;
        }
        // The limit counts every unread byte, so a server that never sends the terminator cannot
        // grow the buffer past maxMessageBytes plus one chunk.
        if (buffer.size() - pos > settings.maxMessageBytes) {
            *why = OperationResult::failure(OperationResult::TooLarge, operation,
                                            QStringLiteral("message larger than %1 bytes").arg(settings.maxMessageBytes));
            return false;
        }
        // The terminator may straddle the next chunk.
        from = qMax(pos, buffer.size() - 3);
        if (!receiveMore(why, operation))
            return false;
    }
}

bool Pop3Session::Private::command(const QByteArray &line, QByteArray *reply, OperationResult *why,
                                   const QString &operation, OperationResult::Code refusedCode)
{
    // CR LF is appended here. reply receives only the status line.
    if (!sendAll(line + "\r\n", why, operation) || !readLine(reply, why, operation))
        return false;
    // A reply that is neither +OK nor -ERR is a ProtocolError. refusedCode lets the sign-in report
    // "-ERR" as LoginFailed.
    if (reply->startsWith("+OK"))
        return true;
    *why = OperationResult::failure(reply->startsWith("-ERR") ? refusedCode : OperationResult::ProtocolError,
                                    operation, OperationResult::quoted(QString::fromUtf8(*reply)));
    return false;
}

Pop3Session::Pop3Session() : d(std::make_unique<Private>()) {}

Pop3Session::~Pop3Session()
{
    // close() sends QUIT only when the session is open and in step.
    close();
}

bool Pop3Session::isOpen() const { return d->open; }
bool Pop3Session::isEncrypted() const { return d->encrypted; }
bool Pop3Session::stlsOffered() const { return d->stlsOffered; }
bool Pop3Session::pipelining() const { return d->pipelining; }
int Pop3Session::count() const { return d->count; }
QString Pop3Session::endpoint() const { return d->endpoint; }

// Allows letters, digits and dots, plus "-" and "_" for a name, or ":" for an IPv6 literal; any
// ":" switches to the IPv6 rules. Characters that would change the URL built in open(), such as
// "/", "@" or "?", are rejected. 253 is the longest DNS name.
bool Pop3Session::isPlainHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    const bool ipv6 = host.contains(QLatin1Char(':'));
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'.' || (!ipv6 && (u == u'-' || u == u'_')) || (ipv6 && u == u':');
        if (!ok)
            return false;
    }
    return true;
}

// Each body line is "N uid". For example, "3 abc" gives {3, "abc"}, while "3 a b", "0 x" and "x y"
// are skipped. Trimming also removes the CR.
QList<Pop3Session::UidEntry> Pop3Session::parseUidl(const QByteArray &listing)
{
    QList<UidEntry> entries;
    for (const QByteArray &raw : listing.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        bool isNumber = false;
        const int number = line.left(space).toInt(&isNumber);
        const QByteArray uid = line.mid(space + 1).trimmed();
        // A line without a number and an id cannot be fetched or recognised.
        if (!isNumber || number < 1 || uid.isEmpty() || uid.contains(' '))
            continue;
        entries << UidEntry{number, QString::fromLatin1(uid)};
    }
    return entries;
}

// "2 1234" maps message 2 to 1234 bytes. Fields after the second are ignored, and a repeated
// number keeps the later size.
QHash<int, qint64> Pop3Session::parseList(const QByteArray &listing)
{
    QHash<int, qint64> sizes;
    for (const QByteArray &raw : listing.split('\n')) {
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        bool isNumber = false;
        bool isSize = false;
        const int number = fields.at(0).toInt(&isNumber);
        const qint64 size = fields.at(1).toLongLong(&isSize);
        if (isNumber && isSize && number >= 1 && size >= 0)
            sizes.insert(number, size);
    }
    return sizes;
}

// Returns false, leaving *pos untouched, while the terminator has not arrived yet; from lets the
// search skip bytes already scanned.
bool Pop3Session::takeMultiLine(const QByteArray &buffer, qsizetype *pos, qsizetype from, QByteArray *body)
{
    const qsizetype start = *pos;
    // An empty body: the terminating line comes first.
    if (buffer.size() - start >= 2 && buffer.at(start) == '.'
        && (buffer.at(start + 1) == '\n' || (buffer.at(start + 1) == '\r' && buffer.size() - start >= 3
                                              && buffer.at(start + 2) == '\n'))) {
        *pos += buffer.at(start + 1) == '\n' ? 2 : 3;
        body->clear();
        return true;
    }
    // The "\n" of the terminator ends the last body line and stays in the body given to unstuff;
    // *pos moves past all four bytes.
    const qsizetype end = buffer.indexOf(QByteArrayView("\n.\r\n", 4), qMax(from, start));
    if (end < 0)
        return false;
    *body = unstuff(buffer.constData() + start, end + 1 - start);
    *pos = end + 4;
    return true;
}

OperationResult Pop3Session::open(const QString &user, const QString &password, const QString &hostName, int port,
                                  const Settings &settings)
{
    // Any earlier session is ended first, and all per-connection state is reset below.
    close();
    d->settings = settings;
    d->stlsOffered = false;
    d->pipelining = false;
    d->encrypted = false;
    d->count = 0;
    d->connectReply.clear();
    const QString host = hostName.trimmed();
    d->endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    const QString connectOp = QStringLiteral("POP3 connect to %1").arg(d->endpoint);
    if (!isPlainHost(host))
        return d->fail(OperationResult::InvalidInput, connectOp, QStringLiteral("not a server name: \"%1\"").arg(host));
    // USER and PASS are command lines: a line break in either would let the
    // text after it run as a command of its own.
    if (hasLineBreak(user) || hasLineBreak(password))
        return d->fail(OperationResult::InvalidInput, connectOp,
                       QStringLiteral("user name or password contains a line break"));
    if (port < 1 || port > 65535)
        return d->fail(OperationResult::InvalidInput, connectOp, QStringLiteral("no such port: %1").arg(port));

    TlsMode mode = settings.tlsMode;
    // In Auto mode, port 995 uses implicit TLS and any other port uses STLS when offered.
    if (mode == TlsMode::Auto)
        mode = port == 995 ? TlsMode::Implicit : TlsMode::StartTlsWhenOffered;
    // An IPv6 literal goes in brackets, so "::1" becomes "[::1]" in the URL.
    const QString urlHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QByteArray url = (mode == TlsMode::Implicit ? QByteArrayLiteral("pop3s://") : QByteArrayLiteral("pop3://"))
        + urlHost.toUtf8() + ':' + QByteArray::number(port) + '/';

    // The server's status line is added to the detail when it was not "+OK", such as a "-ERR"
    // greeting.
    auto connectFailure = [&](CURLcode code) {
        QString detail = d->handle ? d->handle->errorText() : QStringLiteral("no libcurl handle");
        if (!d->connectReply.isEmpty() && !d->connectReply.startsWith("+OK"))
            detail += QStringLiteral(", the server said ") + OperationResult::quoted(QString::fromUtf8(d->connectReply));
        return d->fail(codeFor(code), connectOp, detail);
    };

    // TLS is asked for first; libcurl's own "try" level would fall back
    // silently, also after a refused STLS.
    CURLcode code = d->connectOnce(url, long(CURLUSESSL_ALL));
    // Only a first connection that worked with TLS required counts as encrypted; the plain
    // fallback leaves this false.
    bool encrypted = code == CURLE_OK;
    if (code == CURLE_USE_SSL_FAILED) {
        if (d->stlsOffered)
            return d->fail(OperationResult::TlsRequired, connectOp,
                           QStringLiteral("the server offered STLS and then refused it (%1); "
                                          "not sending the password in plain text")
                               .arg(OperationResult::quoted(QString::fromUtf8(d->connectReply))));
        // The memory first: a vanished STLS says more than "not offered".
        if (settings.stlsOfferedBefore)
            return d->fail(OperationResult::TlsRequired, connectOp,
                           QStringLiteral("the server offered STLS before and does not now; "
                                          "not sending the password in plain text"));
        // Only StartTlsWhenOffered permits signing in without TLS; every other mode ends here.
        if (mode != TlsMode::StartTlsWhenOffered)
            return d->fail(OperationResult::TlsRequired, connectOp, QStringLiteral("the server does not offer STLS"));
        qCDebug(lcComponent).noquote() << "POP3 server" << d->endpoint << "offers no STLS; signing in without TLS";
        code = d->connectOnce(url, long(CURLUSESSL_NONE));
        // A server that offers STLS only to the second connection is not
        // signed in to without it.
        if (code == CURLE_OK && d->stlsOffered)
            return d->fail(OperationResult::TlsRequired, connectOp,
                           QStringLiteral("the server offered STLS only on a second connection; "
                                          "not sending the password in plain text"));
    }
    if (code != CURLE_OK)
        return connectFailure(code);
    d->encrypted = encrypted;
    // From here on, every command sent has had its reply read.
    d->inStep = true;

    const QString loginOp = QStringLiteral("POP3 login to %1").arg(d->endpoint);
    QByteArray reply;
    OperationResult why;
    // A "-ERR" to either USER or PASS is reported as LoginFailed. The connection is dropped on any
    // failure here.
    if (!d->command("USER " + user.toUtf8(), &reply, &why, loginOp, OperationResult::LoginFailed)
        || !d->command("PASS " + password.toUtf8(), &reply, &why, loginOp, OperationResult::LoginFailed)) {
        d->drop();
        qCDebug(lcComponent).noquote() << why.message;
        return why;
    }
    if (!d->command("STAT", &reply, &why, d->op(QStringLiteral("STAT")))) {
        d->drop();
        qCDebug(lcComponent).noquote() << why.message;
        return why;
    }
    // "+OK 3 4200" gives a count of 3. A missing or negative count is a ProtocolError.
    const QList<QByteArray> fields = reply.split(' ');
    bool isNumber = false;
    d->count = fields.value(1).toInt(&isNumber);
    if (!isNumber || d->count < 0) {
        d->count = 0;
        return d->fail(OperationResult::ProtocolError, d->op(QStringLiteral("STAT")),
                       OperationResult::quoted(QString::fromUtf8(reply)));
    }
    // The session counts as open only after STAT, so the listing and retrieval calls are refused
    // until sign-in has fully worked.
    d->open = true;
    return OperationResult::success();
}

void Pop3Session::close()
{
    // The reply to QUIT and any error are ignored; the connection is dropped in any case.
    if (d->open && d->inStep) {
        QByteArray reply;
        OperationResult why;
        // Bounded: a server that does not answer QUIT is left at once.
        const int stall = d->settings.stallSeconds;
        d->settings.stallSeconds = 2;
        d->command("QUIT", &reply, &why, d->op(QStringLiteral("QUIT")));
        d->settings.stallSeconds = stall;
    }
    d->drop();
    // count is reset here, since drop() leaves it as it was.
    d->count = 0;
}

OperationResult Pop3Session::listUids(QList<UidEntry> *entries, QByteArray *raw)
{
    const QString operation = d->op(QStringLiteral("UIDL"));
    entries->clear();
    if (!d->open)
        return OperationResult::failure(OperationResult::CannotConnect, operation, QStringLiteral("not connected"));
    QByteArray reply;
    QByteArray listing;
    OperationResult why;
    // A "-ERR" leaves replies and commands in step, so the connection stays open. Any other
    // failure may leave a reply half read, so the connection is dropped.
    if (!d->command("UIDL", &reply, &why, operation) || !d->readBody(&listing, &why, operation)) {
        if (why.code != OperationResult::PeerRefused)
            d->drop();
        qCDebug(lcComponent).noquote() << why.message;
        return why;
    }
    d->compact();
    *entries = parseUidl(listing);
    // raw receives the unstuffed listing, before parsing.
    if (raw)
        *raw = listing;
    return OperationResult::success();
}

OperationResult Pop3Session::listSizes(QHash<int, qint64> *sizes)
{
    const QString operation = d->op(QStringLiteral("LIST"));
    sizes->clear();
    if (!d->open)
        return OperationResult::failure(OperationResult::CannotConnect, operation, QStringLiteral("not connected"));
    QByteArray reply;
    QByteArray listing;
    OperationResult why;
    if (!d->command("LIST", &reply, &why, operation) || !d->readBody(&listing, &why, operation)) {
        if (why.code != OperationResult::PeerRefused)
            d->drop();
        qCDebug(lcComponent).noquote() << why.message;
        return why;
    }
    d->compact();
    *sizes = parseList(listing);
    return OperationResult::success();
}

OperationResult Pop3Session::retrieve(int number, QByteArray *message)
{
    message->clear();
    bool delivered = false;
    d->refusal = OperationResult();
    // The callback swaps the body into *message instead of copying it.
    const OperationResult result = retrieveEach({number}, [message, &delivered](int, QByteArray &m) {
        message->swap(m);
        delivered = true;
        return true;
    });
    // A refused RETR does not fail retrieveEach; it is kept in d->refusal and returned here.
    if (result.ok() && !delivered)
        return d->refusal;
    return result;
}

OperationResult Pop3Session::retrieveEach(const QList<int> &numbers,
                                          const std::function<bool(int, QByteArray &)> &deliver)
{
    if (!d->open)
        return OperationResult::failure(OperationResult::CannotConnect, d->op(QStringLiteral("RETR")),
                                        QStringLiteral("not connected"));
    // With depth 1, the refill rule below sends exactly one command at a time.
    const int depth = d->pipelining ? PipelineDepth : 1;
    qsizetype sent = 0;
    qsizetype received = 0;
    OperationResult why;
    auto sendUpTo = [&](qsizetype limit) {
        QByteArray commands;
        while (sent < numbers.size() && sent < limit) {
            commands += "RETR " + QByteArray::number(numbers.at(sent)) + "\r\n";
            ++sent;
        }
        if (commands.isEmpty())
            return true;
        // While commands are out with replies unread, QUIT cannot be sent.
        d->inStep = false;
        return d->sendAll(commands, &why, d->op(QStringLiteral("RETR %1").arg(numbers.at(sent - 1))));
    };
    QByteArray reply;
    QByteArray message;
    bool more = true;
    while (received < numbers.size() && more) {
        // Refilled by halves, so commands leave in batches rather than one
        // TLS record and one send per message.
        if (sent - received <= depth / 2 && !sendUpTo(received + depth))
            break;
        const QString operation = d->op(QStringLiteral("RETR %1").arg(numbers.at(received)));
        if (!d->readLine(&reply, &why, operation))
            break;
        // received is counted before the status is checked, so a refusal still belongs to this
        // number and the next reply to the next number.
        ++received;
        if (!reply.startsWith("+OK")) {
            // A refused message (deleted meanwhile, say) does not end the run.
            why = OperationResult::failure(reply.startsWith("-ERR") ? OperationResult::PeerRefused
                                                                    : OperationResult::ProtocolError,
                                           operation, OperationResult::quoted(QString::fromUtf8(reply)));
            if (!reply.startsWith("-ERR"))
                break;
            qCDebug(lcComponent).noquote() << why.message;
            d->refusal = why;
            why = OperationResult();
            continue;
        }
        // "+OK 1234 octets": room for the message at once, so the buffer
        // does not grow by copies, each holding it twice.
        const QList<QByteArray> words = reply.split(' ');
        const qint64 octets = words.value(1).toLongLong();
        // Room is reserved only for an announced size over 1 MiB and within the limit, so a false
        // octet count cannot reserve more than maxMessageBytes plus the margin.
        if (octets > (1 << 20) && octets <= d->settings.maxMessageBytes)
            d->buffer.reserve(d->buffer.size() + octets + octets / 32 + 65536);
        if (!d->readBody(&message, &why, operation))
            break;
        d->compact();
        // deliver may swap the message out. Returning false stops reading further replies.
        more = deliver(numbers.at(received - 1), message);
    }
    if (!why.ok()) {
        d->drop();
        qCDebug(lcComponent).noquote() << why.message;
        return why;
    }
    // Every command sent has been answered, so QUIT can be sent again; an empty number list ends
    // here too.
    if (received == sent) {
        d->inStep = true;
        return OperationResult::success();
    }
    // Stopped with replies still on the way: the rest of the conversation
    // is out of step, so the session ends here.
    d->drop();
    return OperationResult::success();
}

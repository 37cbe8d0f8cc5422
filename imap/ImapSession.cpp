/*
 * Drives one IMAP client connection over a QSslSocket, blocking in short wait slices. open()
 * connects with implicit TLS or STARTTLS, reads the greeting, gathers capabilities, signs in and
 * may enable QRESYNC; run/runEach, select, selectChanges, append and idle then send tagged
 * commands. Each command goes out through send() and is answered through readCompletion(), which
 * pulls parsed responses from m_parser via readResponse() until the matching tagged completion,
 * handing untagged ones to a callback. Capability lists replace m_capabilities wherever they
 * appear, minus Settings::hiddenCapabilities, and fail() aborts the socket and clears m_inStep so
 * later commands see the session closed.
 */
#include "imap/ImapSession.h"
#include "app/LogCategories.h"

#include <QDeadlineTimer>
#include <QSslSocket>

namespace {

// Waits are cut into slices so a stop request is seen quickly.
constexpr int WaitSliceMs = 200;

} // namespace

ImapSession::ImapSession() = default;

// Aborts without a LOGOUT; close() is the path that sends one.
ImapSession::~ImapSession()
{
    if (m_socket)
        m_socket->abort();
}

bool ImapSession::aborted() const
{
    // The stop flag is an optional shared atomic; when it is null the session can only end by
    // timeout or failure.
    return m_settings.abort && m_settings.abort->load();
}

bool ImapSession::isOpen() const
{
    // m_inStep is set only near the end of open() and cleared by fail() and close(), so a
    // connected socket alone does not count as open.
    return m_socket && m_inStep && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ImapSession::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

bool ImapSession::hasCapability(const QByteArray &name) const
{
    // takeCapabilities stores names uppercased, so this lookup ignores the case of `name`.
    return m_capabilities.contains(name.toUpper());
}

QString ImapSession::endpoint() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

// Builds an IMAP quoted string, escaping quote and backslash: a"b becomes "a\"b". CR, LF and NUL
// cannot appear in a quoted string, so they give an empty result; any accepted input gives at
// least the two quotes, so callers read empty as refusal.
QByteArray ImapSession::quoted(const QByteArray &text)
{
    QByteArray out("\"");
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return {};
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

// Unlike a plain OperationResult::failure, this drops the connection: after a transport or parse
// error the stream is no longer in step with the server. The message reads "IMAP <operation>
// host:port".
OperationResult ImapSession::fail(OperationResult::Code code, const QString &operation, const QString &detail)
{
    m_inStep = false;
    if (m_socket)
        m_socket->abort();
    return OperationResult::failure(code, QStringLiteral("IMAP %1 %2").arg(operation, endpoint()), detail);
}

QByteArray ImapSession::nextTag()
{
    // Tags run a0001, a0002, and so on; rightJustified pads but never truncates, so after a9999
    // comes a10000 and tags stay unique.
    return QByteArray("a") + QByteArray::number(++m_tagCounter).rightJustified(4, '0');
}

// Writes the line with CR LF and blocks until the socket's write buffer drains, polling in
// WaitSliceMs slices so a stop request or a lost connection is noticed. stallSeconds bounds the
// whole drain, not each slice.
OperationResult ImapSession::send(const QByteArray &line, const QString &operation)
{
    m_socket->write(line + "\r\n");
    QDeadlineTimer deadline(qint64(m_settings.stallSeconds) * 1000);
    while (m_socket->bytesToWrite() > 0) {
        if (aborted())
            return fail(OperationResult::Cancelled, operation, QStringLiteral("stopped"));
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return fail(OperationResult::CannotConnect, operation, QStringLiteral("connection lost"));
        if (deadline.hasExpired())
            return fail(OperationResult::TimedOut, operation, QStringLiteral("the server takes nothing"));
        m_socket->waitForBytesWritten(WaitSliceMs);
    }
    return OperationResult::success();
}

OperationResult ImapSession::readResponse(ImapResponse *response, const QString &operation)
{
    // This deadline measures silence: it is restarted whenever bytes arrive, so a large literal
    // coming in steadily never times out, only a stalled server does.
    QDeadlineTimer deadline(qint64(m_settings.stallSeconds) * 1000);
    for (;;) {
        // The parser is asked before the socket is read, so responses already buffered are
        // returned without waiting.
        switch (m_parser.next(response)) {
        case ImapResponseParser::Result::Response:
            // With UIDPLUS hidden, APPENDUID and COPYUID codes are dropped so callers take the
            // path for a server without it; the same is done below for CONDSTORE's codes.
            if (m_settings.hiddenCapabilities.contains("UIDPLUS")
                && (response->code.toUpper().startsWith("APPENDUID ") || response->code.toUpper().startsWith("COPYUID ")))
                response->code.clear(); // as a server without UIDPLUS answers
            if (m_settings.hiddenCapabilities.contains("CONDSTORE")
                && (response->code.toUpper().startsWith("HIGHESTMODSEQ ") || response->code.toUpper() == "NOMODSEQ"))
                response->code.clear();
            return OperationResult::success();
        case ImapResponseParser::Result::Error: {
            // Only the parser's literal-limit and line-limit error texts map to TooLarge; this
            // keys on that wording, so changing those messages changes the code returned here.
            const bool tooLarge = m_parser.error().contains(QLatin1String("literal of more"))
                || m_parser.error().contains(QLatin1String("longer than"));
            return fail(tooLarge ? OperationResult::TooLarge : OperationResult::ProtocolError, operation,
                        QStringLiteral("unreadable reply: %1").arg(m_parser.error()));
        }
        case ImapResponseParser::Result::NeedMore:
            break;
        }
        // Stop, connection and deadline are checked only after the parser needs more bytes.
        if (aborted())
            return fail(OperationResult::Cancelled, operation, QStringLiteral("stopped"));
        // Waits only when nothing is buffered; a slice that ends empty loops back so stop, state
        // and deadline are checked again.
        if (m_socket->bytesAvailable() == 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return fail(OperationResult::CannotConnect, operation, QStringLiteral("the server closed the connection"));
            if (deadline.hasExpired())
                return fail(OperationResult::TimedOut, operation,
                            QStringLiteral("no answer within %1 s").arg(m_settings.stallSeconds));
            if (!m_socket->waitForReadyRead(WaitSliceMs))
                continue;
        }
        const QByteArray bytes = m_socket->readAll();
        if (!bytes.isEmpty()) {
            m_parser.feed(bytes);
            deadline.setRemainingTime(qint64(m_settings.stallSeconds) * 1000);
        }
    }
}

void ImapSession::takeCapabilities(const ImapResponse &response)
{
    // Two shapes carry a list: a status response whose code is "CAPABILITY IMAP4rev1 IDLE"
    // (greeting or tagged OK), where mid(11) skips "CAPABILITY ", and an untagged "* CAPABILITY
    // ..." whose first value is the keyword itself, hence the loop from 1.
    QList<QByteArray> caps;
    if (response.isStatus()) {
        if (!response.code.toUpper().startsWith("CAPABILITY "))
            return;
        caps = response.code.mid(11).split(' ');
    } else {
        for (qsizetype i = 1; i < response.values.size(); ++i)
            caps << response.values.at(i).text;
    }
    // Each list replaces the set; m_capabilityLists counts lists seen so open() can tell whether
    // sign-in brought a fresh one.
    m_capabilities.clear();
    ++m_capabilityLists;
    for (const QByteArray &c : std::as_const(caps)) {
        // Hidden names are compared uppercased, so a hidden capability is only matched when
        // written in uppercase.
        if (!c.isEmpty() && !m_settings.hiddenCapabilities.contains(c.toUpper()))
            m_capabilities << c.toUpper();
    }
    // m_startTlsOffered is only ever set here; it stays true after the post-STARTTLS clear until
    // the next open().
    if (m_capabilities.contains("STARTTLS"))
        m_startTlsOffered = true;
}

// Reads responses until the tagged completion of `tag`. Untagged ones go to `each`; a completion
// with another tag, a continuation or an untagged BYE drops the connection. A tagged NO or BAD
// comes back as PeerRefused without fail(), so the session stays usable.
OperationResult ImapSession::readCompletion(const QByteArray &tag, const QString &operation,
                                            const std::function<bool(ImapResponse &)> &each, ImapResponse *completion)
{
    int count = 0;
    for (;;) {
        ImapResponse response;
        if (OperationResult r = readResponse(&response, operation); !r)
            return r;
        if (response.type == ImapResponse::Type::Tagged) {
            if (response.tag != tag)
                return fail(OperationResult::ProtocolError, operation,
                            QStringLiteral("completion of an unknown command %1").arg(QString::fromLatin1(response.tag)));
            // A completion can carry a CAPABILITY code, such as the new list after a sign-in.
            if (response.code.toUpper().startsWith("CAPABILITY "))
                takeCapabilities(response);
            // The completion is copied out even when it is a refusal, before the status is looked
            // at.
            if (completion)
                *completion = response;
            if (response.status == "OK")
                return OperationResult::success();
            const QString said = OperationResult::quoted(QString::fromUtf8(response.status + ' ' + response.text));
            return OperationResult::failure(OperationResult::PeerRefused,
                                            QStringLiteral("IMAP %1 %2").arg(operation, endpoint()), said);
        }
        if (response.type == ImapResponse::Type::Continuation)
            return fail(OperationResult::ProtocolError, operation, QStringLiteral("unasked continuation"));
        if (response.status == "BYE")
            return fail(OperationResult::CannotConnect, operation,
                        QStringLiteral("the server closed the session: %1")
                            .arg(OperationResult::quoted(QString::fromUtf8(response.text))));
        // maxResponses bounds untagged responses per command; m_responsesRead keeps counting over
        // the whole session.
        ++m_responsesRead;
        if (++count > m_settings.maxResponses)
            return fail(OperationResult::TooLarge, operation,
                        QStringLiteral("more than %1 responses to one command").arg(m_settings.maxResponses));
        if (response.keyword() == "CAPABILITY" || response.code.toUpper().startsWith("CAPABILITY "))
            takeCapabilities(response);
        // `each` returning false is taken as a stop and aborts the connection, since the rest of
        // the answer is left unread.
        if (each && !each(response))
            return fail(OperationResult::Cancelled, operation, QStringLiteral("stopped"));
    }
}

OperationResult ImapSession::runEach(const QByteArray &command, const std::function<bool(ImapResponse &)> &each,
                                     ImapResponse *completion)
{
    // "UID FETCH", "SELECT": what messages name the command by.
    const QList<QByteArray> words = command.split(' ');
    // Names the command in messages: "UID FETCH 1:* (FLAGS)" gives "UID FETCH", "SELECT \"INBOX\""
    // gives "SELECT".
    const QString what = QString::fromLatin1(words.value(0) == "UID" ? words.value(0) + ' ' + words.value(1) : words.value(0));
    // A merely connected socket is accepted as well as an open session, which lets open() run
    // CAPABILITY, STARTTLS and LOGIN before m_inStep is set.
    if (!isOpen() && !(m_socket && m_socket->state() == QAbstractSocket::ConnectedState))
        return OperationResult::failure(OperationResult::CannotConnect, QStringLiteral("IMAP %1").arg(what),
                                        QStringLiteral("not connected"));
    const QByteArray tag = nextTag();
    if (OperationResult r = send(tag + ' ' + command, what); !r)
        return r;
    return readCompletion(tag, what, each, completion);
}

OperationResult ImapSession::run(const QByteArray &command, QList<ImapResponse> *untagged, ImapResponse *completion)
{
    return runEach(
        command,
        [untagged](ImapResponse &r) {
            if (untagged)
                untagged->append(std::move(r));
            return true;
        },
        completion);
}

OperationResult ImapSession::refreshCapabilities()
{
    // Cleared first so that a server answering without a list leaves the set empty rather than
    // stale.
    m_capabilities.clear();
    return run("CAPABILITY");
}

OperationResult ImapSession::open(const QString &user, const QString &password, const QString &host, int port,
                                  const Settings &settings)
{
    // Every per-connection field is reset, so a session object can be opened again after close()
    // or a failure.
    m_settings = settings;
    m_host = host;
    m_port = port;
    m_inStep = false;
    m_startTlsOffered = false;
    m_qresync = false;
    m_responsesRead = 0;
    m_capabilities.clear();
    m_parser = ImapResponseParser(settings.maxLiteralBytes);
    m_socket = std::make_unique<QSslSocket>();
    m_socket->setSslConfiguration(settings.policy.sslConfiguration());
    // Implicit TLS is used when asked for, or in Auto mode on port 993; every other case starts in
    // plain text.
    const bool implicit =
        settings.tlsMode == TlsMode::Implicit || (settings.tlsMode == TlsMode::Auto && port == 993);
    // The policy may redirect the connection; target holds where to connect, while `host` stays
    // the name that certificates are checked against.
    const ConnectTo::Target target = settings.policy.resolve(host, quint16(port));
    // One deadline covers the TCP connect, the TLS handshake and a later STARTTLS handshake;
    // waitUntil captures it by reference.
    QDeadlineTimer deadline(qint64(settings.connectSeconds) * 1000);
    const auto waitUntil = [&](const std::function<bool()> &done) {
        while (!done()) {
            // Gives up on a stop request, on the connect deadline, or once the socket has fallen
            // back to unconnected after an error.
            if (aborted() || deadline.hasExpired() || m_socket->state() == QAbstractSocket::UnconnectedState)
                return false;
            // Once connected in an encrypting mode, the wait turns to the handshake; before that
            // it waits for the TCP connect.
            if (m_socket->state() == QAbstractSocket::ConnectedState && !m_socket->isEncrypted()
                && m_socket->mode() != QSslSocket::UnencryptedMode)
                m_socket->waitForEncrypted(WaitSliceMs);
            else
                m_socket->waitForConnected(WaitSliceMs);
        }
        return true;
    };
    if (implicit) {
        // The certificate must name the host asked for, not where a
        // redirection leads.
        m_socket->connectToHostEncrypted(target.host, target.port, host);
        if (!waitUntil([this] { return m_socket->isEncrypted(); })) {
            // Handshake errors are read before deciding; a stop request takes precedence over
            // them, then certificate errors over a plain socket error.
            const QList<QSslError> errors = m_socket->sslHandshakeErrors();
            if (aborted())
                return fail(OperationResult::Cancelled, QStringLiteral("connect to"), QStringLiteral("stopped"));
            if (!errors.isEmpty())
                return fail(OperationResult::CertificateFailed, QStringLiteral("TLS connect to"),
                            errors.first().errorString());
            return fail(OperationResult::CannotConnect, QStringLiteral("TLS connect to"), m_socket->errorString());
        }
    } else {
        m_socket->connectToHost(target.host, target.port);
        // Sets the name a later STARTTLS certificate must carry, since the target host may differ
        // from the one asked for.
        m_socket->setPeerVerifyName(host);
        if (!waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }))
            return fail(aborted() ? OperationResult::Cancelled : OperationResult::CannotConnect,
                        QStringLiteral("connect to"), aborted() ? QStringLiteral("stopped") : m_socket->errorString());
    }
    ImapResponse greeting;
    if (OperationResult r = readResponse(&greeting, QStringLiteral("greeting of")); !r)
        return r;
    // Only an untagged OK or PREAUTH is a usable greeting; a BYE or anything else ends the
    // connection.
    if (greeting.type != ImapResponse::Type::Untagged || (greeting.status != "OK" && greeting.status != "PREAUTH"))
        return fail(OperationResult::CannotConnect, QStringLiteral("greeting of"),
                    OperationResult::quoted(QString::fromUtf8(greeting.status + ' ' + greeting.text)));
    // The greeting's code may already hold the capability list, sparing a CAPABILITY command.
    takeCapabilities(greeting);
    // PREAUTH means the session is authenticated in plain text and STARTTLS can no longer be
    // issued, so it is accepted only where the policy allows plain for this host.
    if (greeting.status == "PREAUTH" && !m_socket->isEncrypted() && !settings.policy.allowsPlain(host))
        return fail(OperationResult::TlsRequired, QStringLiteral("connect to"),
                    QStringLiteral("the server signed us in on a plain connection, where STARTTLS is no longer possible"));
    if (m_capabilities.isEmpty()) {
        if (OperationResult r = refreshCapabilities(); !r)
            return r;
    }
    if (!m_socket->isEncrypted()) {
        if (m_startTlsOffered) {
            // A refused STARTTLS becomes TlsRequired; other failures are returned as they are.
            if (OperationResult r = run("STARTTLS"); !r)
                return r.code == OperationResult::PeerRefused
                    ? fail(OperationResult::TlsRequired, QStringLiteral("STARTTLS at"), r.message)
                    : r;
            // Whatever came before the handshake is not trusted.
            m_parser = ImapResponseParser(settings.maxLiteralBytes);
            // Capabilities announced before TLS are discarded and asked for again over the
            // encrypted link.
            m_capabilities.clear();
            m_socket->startClientEncryption();
            if (!waitUntil([this] { return m_socket->isEncrypted(); })) {
                const QList<QSslError> errors = m_socket->sslHandshakeErrors();
                if (!errors.isEmpty())
                    return fail(OperationResult::CertificateFailed, QStringLiteral("STARTTLS at"),
                                errors.first().errorString());
                return fail(OperationResult::CannotConnect, QStringLiteral("STARTTLS at"), m_socket->errorString());
            }
            if (OperationResult r = refreshCapabilities(); !r)
                return r;
        } else if (settings.tlsMode != TlsMode::Auto && settings.tlsMode != TlsMode::StartTls) {
            return fail(OperationResult::TlsRequired, QStringLiteral("connect to"), QStringLiteral("no TLS"));
        } else if (settings.startTlsOfferedBefore || !settings.policy.allowsPlain(host)) {
            return fail(OperationResult::TlsRequired, QStringLiteral("login to"),
                        settings.startTlsOfferedBefore
                            ? QStringLiteral("the server offered STARTTLS before and does not now; no password in plain text")
                            : QStringLiteral("the server offers no STARTTLS; no password in plain text"));
        }
    }
    // From here isOpen() holds for the rest of the sign-in and later commands.
    m_inStep = true;
    if (greeting.status == "PREAUTH")
        return OperationResult::success();
    // Counting lists, not comparing sets, tells whether the completion of the sign-in carried a
    // CAPABILITY code.
    const int listsBefore = m_capabilityLists;
    if (OperationResult r = signIn(user, password); !r)
        return r;
    // Capabilities change with the sign-in; a server that sent them with
    // its OK spared us the question.
    if (m_capabilityLists == listsBefore) {
        if (OperationResult r = refreshCapabilities(); !r)
            return r;
    }
    return enableQresync();
}

OperationResult ImapSession::enableQresync()
{
    // QRESYNC needs both capabilities; without them m_qresync stays false and selectChanges
    // refuses, leaving callers to a full listing.
    if (!hasCapability("QRESYNC") || !hasCapability("ENABLE"))
        return OperationResult::success();
    QList<ImapResponse> untagged;
    const OperationResult r = run("ENABLE QRESYNC", &untagged);
    if (r.code == OperationResult::PeerRefused)
        return OperationResult::success(); // the full listing serves
    if (!r)
        return r;
    // m_qresync is set only when an ENABLED response actually names QRESYNC, not merely because
    // ENABLE succeeded.
    for (const ImapResponse &u : std::as_const(untagged)) {
        if (u.keyword() != "ENABLED")
            continue;
        for (const ImapValue &v : u.values)
            m_qresync = m_qresync || v.isAtom("QRESYNC");
    }
    return OperationResult::success();
}

OperationResult ImapSession::signIn(const QString &user, const QString &password)
{
    const QString operation = QStringLiteral("login to");
    // Maps a refused sign-in to LoginFailed, keeping the part of the message after its first ": ";
    // other failures pass through unchanged.
    const auto refused = [&](const OperationResult &r) {
        if (r.code != OperationResult::PeerRefused)
            return r;
        // The session stays usable for a logout, but the run is over.
        return OperationResult::failure(OperationResult::LoginFailed, QStringLiteral("IMAP login to %1").arg(endpoint()),
                                        r.message.section(QStringLiteral(": "), 1));
    };
    if (hasCapability("AUTH=PLAIN")) {
        // SASL PLAIN token: base64 of NUL, user, NUL, password, with an empty authorization
        // identity.
        const QByteArray token = (QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8()).toBase64();
        const QByteArray tag = nextTag();
        // With SASL-IR the token rides on the command line; without it the server must first
        // answer with a "+" continuation.
        if (hasCapability("SASL-IR")) {
            if (OperationResult r = send(tag + " AUTHENTICATE PLAIN " + token, operation); !r)
                return r;
        } else {
            if (OperationResult r = send(tag + " AUTHENTICATE PLAIN", operation); !r)
                return r;
            ImapResponse go;
            if (OperationResult r = readResponse(&go, operation); !r)
                return r;
            if (go.type != ImapResponse::Type::Continuation) {
                // The server may refuse AUTHENTICATE at once with a tagged NO instead of a
                // continuation; that counts as a refused login.
                if (go.type == ImapResponse::Type::Tagged && go.tag == tag)
                    return refused(OperationResult::failure(
                        OperationResult::PeerRefused, operation,
                        OperationResult::quoted(QString::fromUtf8(go.status + ' ' + go.text))));
                return fail(OperationResult::ProtocolError, operation, QStringLiteral("no continuation for AUTHENTICATE"));
            }
            if (OperationResult r = send(token, operation); !r)
                return r;
        }
        return refused(readCompletion(tag, operation, nullptr, nullptr));
    }
    // LOGIN is the fallback; a server announcing LOGINDISABLED without AUTH=PLAIN leaves no way
    // in.
    if (hasCapability("LOGINDISABLED"))
        return fail(OperationResult::LoginFailed, operation,
                    QStringLiteral("the server disables LOGIN and offers no AUTHENTICATE PLAIN"));
    const QByteArray u = quoted(user.toUtf8());
    const QByteArray p = quoted(password.toUtf8());
    // quoted() refuses CR, LF and NUL, which would end or corrupt the command line.
    if (u.isEmpty() || p.isEmpty())
        return fail(OperationResult::InvalidInput, operation, QStringLiteral("the name or password holds a line end"));
    return refused(run("LOGIN " + u + ' ' + p));
}

namespace {

// UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ, NOMODSEQ and EXISTS of a SELECT.
void takeMailboxInfo(const ImapResponse &u, ImapSession::Mailbox *info)
{
    // "* 172 EXISTS" gives exists 172; other responses are looked at only for their code.
    if (u.keyword() == "EXISTS")
        info->exists = u.number();
    // split always yields at least one element, so at(0) is valid even for a response without a
    // code, whose key is then empty and matches nothing.
    const QList<QByteArray> code = u.code.split(' ');
    const QByteArray key = code.at(0).toUpper();
    // "UIDVALIDITY 3857529045" splits into two words; NOMODSEQ has no argument and marks a mailbox
    // without mod-sequences by 0.
    if (code.size() == 2) {
        if (key == "UIDVALIDITY")
            info->uidValidity = code.at(1).toLongLong();
        else if (key == "UIDNEXT")
            info->uidNext = code.at(1).toLongLong();
        else if (key == "HIGHESTMODSEQ")
            info->highestModSeq = code.at(1).toULongLong();
    } else if (key == "NOMODSEQ") {
        info->highestModSeq = 0;
    }
}

} // namespace

OperationResult ImapSession::select(const QByteArray &mailbox, Mailbox *info)
{
    const QByteArray name = quoted(mailbox);
    if (name.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("IMAP SELECT"),
                                        QStringLiteral("unusable mailbox name"));
    QList<ImapResponse> untagged;
    // Asking for CONDSTORE makes the server report HIGHESTMODSEQ or NOMODSEQ with the selection.
    const QByteArray extra = hasCapability("CONDSTORE") ? QByteArray(" (CONDSTORE)") : QByteArray();
    if (OperationResult r = run("SELECT " + name + extra, &untagged); !r)
        return r;
    *info = Mailbox();
    for (const ImapResponse &u : std::as_const(untagged))
        takeMailboxInfo(u, info);
    // Without a positive UIDVALIDITY no UID can be kept across sessions, so the answer is treated
    // as a protocol error and the connection dropped.
    if (info->uidValidity <= 0)
        return fail(OperationResult::ProtocolError, QStringLiteral("SELECT"), QStringLiteral("no UIDVALIDITY"));
    return OperationResult::success();
}

OperationResult ImapSession::selectChanges(const QByteArray &mailbox, const Known &known, Mailbox *info,
                                           Changes *changes)
{
    const QByteArray name = quoted(mailbox);
    // Resync needs QRESYNC enabled and a known UIDVALIDITY and non-zero mod-sequence from an
    // earlier session.
    if (name.isEmpty() || !m_qresync || known.uidValidity <= 0 || known.modSeq == 0)
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("IMAP SELECT"),
                                        name.isEmpty() ? QStringLiteral("unusable mailbox name")
                                                       : QStringLiteral("no QRESYNC state to resync from"));
    *info = Mailbox();
    *changes = Changes();
    // Builds e.g. "3857529045 20010715194032001 1:300", sent as SELECT "INBOX" (QRESYNC
    // (3857529045 20010715194032001 1:300)); known.uids is optional.
    QByteArray args = QByteArray::number(known.uidValidity) + ' ' + QByteArray::number(known.modSeq);
    if (!known.uids.isEmpty())
        args += ' ' + known.uids;
    bool setOk = true;
    // runEach handles responses as they arrive, so a large resync is not held in a list.
    const OperationResult r = runEach("SELECT " + name + " (QRESYNC (" + args + "))", [&](ImapResponse &u) {
        takeMailboxInfo(u, info);
        const QByteArray k = u.keyword();
        if (k == "VANISHED") {
            // "* VANISHED (EARLIER) 3:5,9"; the set is the last value.
            ImapUidSet set;
            // An unreadable set is only flagged here; the rest of the answer is still read so the
            // connection stays in step, and the failure is reported after the completion.
            if (u.values.size() < 2 || !set.parse(u.values.last().text))
                setOk = false;
            changes->vanished.unite(set);
        } else if (k == "FETCH" && u.values.size() >= 3 && u.values.at(2).isList()) {
            const ImapValue *uid = u.values.at(2).find("UID");
            const ImapValue *flags = u.values.at(2).find("FLAGS");
            // A FETCH without a positive UID or a FLAGS list is skipped rather than guessed at.
            if (uid && uid->text.toLongLong() > 0 && flags && flags->isList()) {
                bool seen = false;
                for (const ImapValue &f : flags->items)
                    seen = seen || f.isAtom("\\Seen");
                changes->seen.insert(uid->text.toLongLong(), seen);
            }
        }
        return true;
    });
    if (!r)
        return r;
    if (!setOk)
        return fail(OperationResult::ProtocolError, QStringLiteral("SELECT"), QStringLiteral("unreadable VANISHED set"));
    if (info->uidValidity <= 0)
        return fail(OperationResult::ProtocolError, QStringLiteral("SELECT"), QStringLiteral("no UIDVALIDITY"));
    // A changed UIDVALIDITY makes the reported changes meaningless; they are dropped and the
    // caller sees the new value in *info.
    if (info->uidValidity != known.uidValidity)
        *changes = Changes();
    return OperationResult::success();
}

OperationResult ImapSession::append(const QByteArray &mailbox, const QByteArray &flags, const QByteArray &message,
                                    qint64 *uid, qint64 *uidValidity)
{
    const QString operation = QStringLiteral("APPEND");
    // Zeroed first so they stay 0 when the server sends no APPENDUID, as with UIDPLUS hidden.
    if (uid)
        *uid = 0;
    if (uidValidity)
        *uidValidity = 0;
    const QByteArray name = quoted(mailbox);
    if (name.isEmpty() || message.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("IMAP APPEND"),
                                        name.isEmpty() ? QStringLiteral("unusable mailbox name")
                                                       : QStringLiteral("empty message"));
    // Unlike runEach, APPEND requires a fully open session.
    if (!isOpen())
        return OperationResult::failure(OperationResult::CannotConnect, QStringLiteral("IMAP APPEND"),
                                        QStringLiteral("not connected"));
    const bool literalPlus = hasCapability("LITERAL+");
    const QByteArray tag = nextTag();
    QByteArray line = tag + " APPEND " + name;
    if (!flags.isEmpty())
        line += " (" + flags + ')';
    // The literal announces the message size in bytes; with LITERAL+ "{n+}" tells the server not
    // to answer with a continuation.
    line += " {" + QByteArray::number(message.size()) + (literalPlus ? "+}" : "}");
    if (literalPlus) {
        // The announcement and the message go in one write; send() adds the CR LF that ends the
        // command after the literal.
        if (OperationResult r = send(line + "\r\n" + message, operation); !r)
            return r;
    } else {
        if (OperationResult r = send(line, operation); !r)
            return r;
        // Untagged responses before the continuation are read and dropped; a tagged completion of
        // this command here is a refusal that keeps the connection.
        for (;;) {
            ImapResponse go;
            if (OperationResult r = readResponse(&go, operation); !r)
                return r;
            if (go.type == ImapResponse::Type::Continuation)
                break;
            if (go.type == ImapResponse::Type::Tagged) {
                if (go.tag != tag)
                    return fail(OperationResult::ProtocolError, operation, QStringLiteral("completion of an unknown command"));
                return OperationResult::failure(OperationResult::PeerRefused,
                                                QStringLiteral("IMAP %1 %2").arg(operation, endpoint()),
                                                OperationResult::quoted(QString::fromUtf8(go.status + ' ' + go.text)));
            }
        }
        // send() appends CR LF after the literal, which ends the APPEND command line.
        if (OperationResult r = send(message, operation); !r)
            return r;
    }
    ImapResponse done;
    if (OperationResult r = readCompletion(tag, operation, nullptr, &done); !r)
        return r;
    const QList<QByteArray> code = done.code.split(' ');
    // "APPENDUID 38505 3955" gives uidValidity 38505 and uid 3955; a code of another shape leaves
    // both at 0.
    if (code.size() == 3 && code.at(0).toUpper() == "APPENDUID") {
        if (uidValidity)
            *uidValidity = code.at(1).toLongLong();
        if (uid)
            *uid = code.at(2).toLongLong();
    }
    return OperationResult::success();
}

OperationResult ImapSession::idle(int seconds, const std::function<bool(const ImapResponse &)> &each)
{
    // Refused as PeerRefused without touching the connection, so the caller can fall back to
    // polling.
    if (!hasCapability("IDLE"))
        return OperationResult::failure(OperationResult::PeerRefused, QStringLiteral("IMAP IDLE %1").arg(endpoint()),
                                        QStringLiteral("not offered"));
    const QString operation = QStringLiteral("IDLE");
    const QByteArray tag = nextTag();
    if (OperationResult r = send(tag + " IDLE", operation); !r)
        return r;
    ImapResponse go;
    // Untagged responses before the continuation are read and not passed to `each`; a tagged
    // answer means IDLE was refused.
    do {
        if (OperationResult r = readResponse(&go, operation); !r)
            return r;
        if (go.type == ImapResponse::Type::Tagged)
            return OperationResult::failure(OperationResult::PeerRefused, QStringLiteral("IMAP IDLE %1").arg(endpoint()),
                                            OperationResult::quoted(QString::fromUtf8(go.status + ' ' + go.text)));
    } while (go.type != ImapResponse::Type::Continuation);
    // The parser is polled directly rather than through readResponse, because silence during IDLE
    // is expected and must not hit the stall deadline.
    QDeadlineTimer until(qint64(seconds) * 1000);
    int count = 0;
    for (;;) {
        ImapResponse response;
        ImapResponseParser::Result got = m_parser.next(&response);
        // Unlike readResponse, every parser error here is reported as ProtocolError.
        if (got == ImapResponseParser::Result::Error)
            return fail(OperationResult::ProtocolError, operation, QStringLiteral("unreadable reply: %1").arg(m_parser.error()));
        // Buffered responses are drained before stop, deadline and connection are checked.
        if (got == ImapResponseParser::Result::Response) {
            if (response.type != ImapResponse::Type::Untagged)
                return fail(OperationResult::ProtocolError, operation, QStringLiteral("unexpected response in IDLE"));
            if (response.status == "BYE")
                return fail(OperationResult::CannotConnect, operation, QStringLiteral("the server closed the session"));
            if (++count > m_settings.maxResponses)
                return fail(OperationResult::TooLarge, operation, QStringLiteral("flooded during IDLE"));
            // `each` returning false ends IDLE early; it still goes through DONE and the
            // completion.
            if (!each(response))
                break;
            continue;
        }
        if (aborted())
            return fail(OperationResult::Cancelled, operation, QStringLiteral("stopped"));
        if (until.hasExpired())
            break;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return fail(OperationResult::CannotConnect, operation, QStringLiteral("the server closed the connection"));
        if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(WaitSliceMs))
            continue;
        m_parser.feed(m_socket->readAll());
    }
    // DONE ends IDLE whether the time ran out or `each` asked to stop.
    if (OperationResult r = send("DONE", operation); !r)
        return r;
    // Responses arriving before the completion still reach `each`, but its result is ignored so
    // the tagged completion is always read.
    return readCompletion(tag, operation, [&](ImapResponse &r) { return each(r) || true; }, nullptr);
}

void ImapSession::close()
{
    if (!m_socket)
        return;
    // LOGOUT is sent only on an open session without a stop request; its result is ignored.
    if (isOpen() && !aborted()) {
        // A short wait: the answer to LOGOUT changes nothing.
        m_settings.stallSeconds = qMin(m_settings.stallSeconds, 5);
        // Servers send an untagged BYE before completing LOGOUT, which makes readCompletion fail
        // and abort the socket; the outcome is the same as the abort below.
        run("LOGOUT");
    }
    m_inStep = false;
    m_socket->abort();
}

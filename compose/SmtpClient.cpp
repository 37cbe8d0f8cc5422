/*
 * SMTP client over one QSslSocket. connectToHost() opens a direct TLS or plain connection, reads
 * the 220 greeting, sends EHLO and, when the connection type and the server's offer call for it,
 * upgrades with STARTTLS and sends EHLO again; login() then authenticates, and sendMail() sends
 * the envelope and the dot-stuffed text. Each public step runs under a BusyGuard: a call made
 * while another step waits is refused without touching that step's result. Waits run either in a
 * local event loop that skips user input or, when m_blockingWaits is set, on the socket's blocking
 * waits. Reply waits throw ResponseTimeoutException with the cause in m_waitFailure, and each step
 * turns it into a failure through fail(), which fills m_result and m_failedStage and emits
 * smtpError.
 */
#include "compose/SmtpClient.h"
#include "app/LogCategories.h"

#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

// Marks the client busy for the length of one public operation.
class SmtpClient::BusyGuard
{
public:
    // Resetting the result and the failed stage here makes result() describe only this operation;
    // the destructor clears the busy flag on every return path, exceptions included.
    explicit BusyGuard(SmtpClient *client)
        : m_client(client)
    {
        m_client->m_busy = true;
        m_client->m_result = OperationResult::success();
        m_client->m_failedStage = NoStage;
    }
    ~BusyGuard() { m_client->m_busy = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    SmtpClient *m_client;
};

// The socket is created by setConnectionType, so after construction with any of the three known
// types the client has one.
SmtpClient::SmtpClient(const QString &host, quint16 port, ConnectionType type, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
{
    setConnectionType(type);
}

SmtpClient::~SmtpClient() = default;

void SmtpClient::setConnectionType(ConnectionType type)
{
    m_connectionType = type;
    // An unknown type is stored, but the current socket, or none, is kept.
    if (type != TcpConnection && type != SslConnection && type != TlsConnection)
        return;
    // Swapping the socket under a waiting operation would pull it away from
    // that operation's event loop.
    if (m_busy) {
        qCDebug(lcCompose) << "SmtpClient: connection type not changed while an exchange with" << m_host << "waits";
        return;
    }
    // A plain connection may still be upgraded by STARTTLS, so every type
    // gets a TLS-capable socket; unencrypted it is an ordinary TCP socket.
    if (m_socket) {
        // The old socket's signals are cut before abort() so its final state change and error do
        // not reach this client's slots while it is being deleted.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
    m_socket = new QSslSocket(this);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &SmtpClient::socketStateChanged);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::socketError);
    connect(m_socket, &QIODevice::readyRead, this, &SmtpClient::socketReadyRead);
}

bool SmtpClient::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SmtpClient::socketStateChanged(QAbstractSocket::SocketState) {}
void SmtpClient::socketError(QAbstractSocket::SocketError) {}
void SmtpClient::socketReadyRead() {}

// Names the server in every failure text and log line; host "mx" and port 25 give "mx:25".
QString SmtpClient::where() const
{
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

QString SmtpClient::stoppedText()
{
    return QStringLiteral("cancelled: the program or its thread is stopping");
}

// Only logs: m_result and m_failedStage still belong to the operation that is waiting, so the
// refused call leaves them alone.
bool SmtpClient::refuseNested(const char *operation)
{
    qCDebug(lcCompose) << "SmtpClient:" << operation << "refused: an exchange with" << where() << "is still waiting";
    return false;
}

// The summary reads "SMTP <what> <host:port>", for example "SMTP connect to mx:25". Returning
// false lets callers write "return fail(...)".
bool SmtpClient::fail(SmtpError kind, OperationResult::Code code, Stage stage, const QString &what,
                      const QString &detail)
{
    m_result = OperationResult::failure(code, QStringLiteral("SMTP %1 %2").arg(what, where()), detail);
    m_failedStage = stage;
    Q_EMIT smtpError(kind);
    return false;
}

// While logging in, any unwanted reply counts as a login failure whatever its code. Otherwise a
// 5xx (say 550 to RCPT TO) is permanent, a 4xx is a temporary refusal, and any other code,
// including 0 for a reply whose last line has no code, is a protocol error.
bool SmtpClient::failReply(Stage stage, const QString &what)
{
    const QString detail = QStringLiteral("server replied %1").arg(OperationResult::quoted(m_responseText));
    if (stage == LoggingIn)
        return fail(AuthFailed, OperationResult::LoginFailed, stage, what, detail);
    if (m_responseCode >= 500 && m_responseCode <= 599)
        return fail(PermanentFailure, OperationResult::PeerRefused, stage, what, detail);
    if (m_responseCode >= 400 && m_responseCode <= 499)
        return fail(ServerRefused, OperationResult::PeerRefused, stage, what, detail);
    return fail(ServerRefused, OperationResult::ProtocolError, stage, what, detail);
}

// The cause is read from the texts waitForResponse() writes into m_waitFailure, so these prefixes
// must match those strings; anything else counts as a timeout.
bool SmtpClient::failTimeout(Stage stage, const QString &what)
{
    OperationResult::Code code = OperationResult::TimedOut;
    if (m_stopped)
        code = OperationResult::Cancelled;
    else if (m_waitFailure.startsWith(QLatin1String("the server closed")))
        code = OperationResult::PeerRefused;
    else if (m_waitFailure.startsWith(QLatin1String("reply longer")))
        code = OperationResult::ProtocolError;
    return fail(ResponseTimeout, code, stage, what, m_waitFailure);
}

// A stop request reports the handshake as cancelled instead of as a TLS fault.
bool SmtpClient::handshakeFailed(Stage stage, const QString &what)
{
    if (m_stopped) {
        m_socketErrorText = stoppedText();
        m_socket->abort();
        return fail(ConnectFailed, OperationResult::Cancelled, stage, what, m_socketErrorText);
    }
    // The error text and the certificate errors are taken before the socket is aborted.
    // UnknownSocketError means the wait ran out without any socket error, so it is reported as a
    // timeout.
    m_socketErrorText = m_socket->errorString();
    const QList<QSslError> certificateErrors = m_socket->sslHandshakeErrors();
    const bool timedOut = m_socket->error() == QAbstractSocket::UnknownSocketError;
    qCDebug(lcCompose) << "SmtpClient: TLS with" << where() << "failed:" << m_socketErrorText;
    m_socket->abort();
    // Certificate problems take precedence over other causes; several errors with the same text
    // are listed once.
    if (!certificateErrors.isEmpty()) {
        QStringList reasons;
        for (const QSslError &e : certificateErrors)
            reasons << e.errorString();
        reasons.removeDuplicates();
        return fail(ConnectFailed, OperationResult::CertificateFailed, stage, what,
                    QStringLiteral("the server's certificate could not be verified: %1")
                        .arg(reasons.join(QStringLiteral("; "))));
    }
    if (timedOut)
        return fail(ConnectFailed, OperationResult::CannotConnect, stage, what,
                    QStringLiteral("no TLS connection within %1 ms").arg(m_connectionTimeout));
    return fail(ConnectFailed, OperationResult::CannotConnect, stage, what, m_socketErrorText);
}

// Every command goes out as UTF-8 followed by CRLF. write() only queues the bytes, and the
// following wait drives them out.
void SmtpClient::sendMessage(const QString &text)
{
    m_socket->write(text.toUtf8() + "\r\n");
}

// Returns true once `done` holds. It returns false when the deadline passes, the socket is
// unconnected, the thread is asked to stop or the event loop refuses to run; the last two also set
// m_stopped for the caller. Socket events only wake the loop so that `done` is checked again.
bool SmtpClient::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    m_stopped = false;
    if (done())
        return true;
    if (m_blockingWaits)
        return waitBlocking(done, timeoutMs);
    QThread *thread = QThread::currentThread();
    // The deadline is checked on every wake-up as well: the timer alone never
    // fires while the loop is not running.
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object of these connections, so they end when the loop is destroyed
    // on return.
    const auto wake = [&loop] { loop.quit(); };
    connect(m_socket, &QIODevice::readyRead, &loop, wake);
    connect(m_socket, &QAbstractSocket::connected, &loop, wake);
    connect(m_socket, &QSslSocket::encrypted, &loop, wake);
    connect(m_socket, &QAbstractSocket::disconnected, &loop, wake);
    connect(m_socket, &QAbstractSocket::errorOccurred, &loop, wake);
    // An upload in progress is not a stall.
    connect(m_socket, &QIODevice::bytesWritten, &timer, [&timer, &deadline, timeoutMs] {
        deadline.setRemainingTime(timeoutMs);
        timer.start(timeoutMs);
    });
    // `done` is tested before the socket state, so a condition met just as the server closes still
    // counts as success.
    while (!done()) {
        if (deadline.hasExpired() || m_socket->state() == QAbstractSocket::UnconnectedState)
            return false;
        if (thread->isInterruptionRequested()) {
            m_stopped = true;
            return false;
        }
        // A coarse timer may fire a little before the deadline: wake up
        // again at the deadline itself.
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        // -1: the thread or the application is quitting, and every further
        // exec() would return at once.
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) < 0) {
            m_stopped = true;
            return false;
        }
    }
    return true;
}

// Used where no event loop may run. Each pass waits at most 100 ms so that a stop request is seen
// promptly; with 40 ms left, the slice is 40 ms. The socket's state picks what to wait for:
// pending writes, closing, connecting, the TLS handshake, then incoming data.
bool SmtpClient::waitBlocking(const std::function<bool()> &done, int timeoutMs)
{
    // How often a blocked wait looks whether its thread is asked to stop.
    constexpr qint64 SliceMs = 100;
    QThread *thread = QThread::currentThread();
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (thread->isInterruptionRequested()) {
            m_stopped = true;
            return false;
        }
        const QAbstractSocket::SocketState state = m_socket->state();
        if (deadline.hasExpired() || state == QAbstractSocket::UnconnectedState)
            return false;
        const int slice = int(qBound<qint64>(1, deadline.remainingTime(), SliceMs));
        if (m_socket->bytesToWrite() > 0) {
            // An upload in progress is not a stall.
            if (m_socket->waitForBytesWritten(slice))
                deadline.setRemainingTime(timeoutMs);
        } else if (state == QAbstractSocket::ClosingState) {
            m_socket->waitForDisconnected(slice);
        } else if (state != QAbstractSocket::ConnectedState) {
            m_socket->waitForConnected(slice);
        } else if (m_socket->mode() != QSslSocket::UnencryptedMode && !m_socket->isEncrypted()) {
            m_socket->waitForEncrypted(slice);
        } else {
            m_socket->waitForReadyRead(slice);
        }
    }
    return true;
}

// Scans complete lines only. "250-mx\r\n250 SIZE 100\r\n" yields both lines (line ends kept) and
// code 250. Bytes are removed from the buffer only when a reply is complete; otherwise the buffer
// stays as it was and the lines are scanned again after more data arrives. A final line that does
// not start with three digits but has a space at its fourth byte still ends the reply, with code
// 0.
bool SmtpClient::takeReply(QByteArray &buffer, QStringList *lines, int *code)
{
    QStringList taken;
    qsizetype from = 0;
    qsizetype end;
    while ((end = buffer.indexOf('\n', from)) >= 0) {
        const QByteArray line = buffer.mid(from, end + 1 - from);
        from = end + 1;
        taken << QString::fromUtf8(line);
        // Exactly three digits: toInt alone takes "-50" or "+25".
        const bool ok = line.size() >= 3 && std::all_of(line.cbegin(), line.cbegin() + 3, [](char c) {
            return c >= '0' && c <= '9';
        });
        const int lineCode = ok ? line.left(3).toInt() : 0;
        const QByteArray rest = line.mid(3);
        // "250 text" ends a reply; so does a bare "250" line. Whether the
        // code means failure is for the step that asked to decide.
        if (rest.startsWith(' ') || (ok && (rest == "\r\n" || rest == "\n"))) {
            buffer.remove(0, from);
            *lines = taken;
            *code = ok ? lineCode : 0;
            return true;
        }
    }
    return false;
}

// Bytes that follow the reply stay in m_readBuffer for the next call. The size cap is checked only
// while no complete reply is buffered.
void SmtpClient::waitForResponse()
{
    m_replyLines.clear();
    for (;;) {
        if (takeReply(m_readBuffer, &m_replyLines, &m_responseCode)) {
            m_responseText = m_replyLines.constLast();
            return;
        }
        if (m_readBuffer.size() > MaxReplyBytes) {
            m_waitFailure = QStringLiteral("reply longer than %1 bytes").arg(MaxReplyBytes);
            throw ResponseTimeoutException();
        }
        // The condition is met by any available byte, not by a whole line; the loop then calls
        // takeReply again.
        if (!waitFor([this] { return m_socket->bytesAvailable() > 0; }, m_responseTimeout)) {
            if (m_stopped)
                m_waitFailure = stoppedText();
            else
                m_waitFailure = m_socket->state() == QAbstractSocket::UnconnectedState
                    ? QStringLiteral("the server closed the connection")
                    : QStringLiteral("no reply within %1 ms").arg(m_responseTimeout);
            throw ResponseTimeoutException();
        }
        m_readBuffer += m_socket->readAll();
    }
}

bool SmtpClient::connectSocket()
{
    // The TLS settings come from the policy and are applied before connecting. The policy may send
    // the connection to another host or port.
    m_socket->setSslConfiguration(m_policy.sslConfiguration());
    const ConnectTo::Target target = m_policy.resolve(m_host, m_port);
    if (m_connectionType == SslConnection) {
        // The certificate must carry the host asked for, not the address a
        // redirection leads to.
        m_socket->connectToHostEncrypted(target.host, target.port, m_host);
        // The handshake belongs to connecting: a certificate that does not
        // verify ends here, before a byte of SMTP is read.
        if (!waitFor([this] { return m_socket->isEncrypted(); }, m_connectionTimeout))
            return handshakeFailed(Connecting, QStringLiteral("TLS connect to"));
        return true;
    }
    m_socket->connectToHost(target.host, target.port);
    // Set after connecting: a later STARTTLS handshake checks this name.
    m_socket->setPeerVerifyName(m_host);
    if (!waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, m_connectionTimeout)) {
        // A socket that is still connecting means the deadline passed; an unconnected one means
        // the socket reported an error.
        const bool timedOut = m_socket->state() != QAbstractSocket::UnconnectedState;
        m_socketErrorText = m_stopped ? stoppedText()
            : timedOut                ? QStringLiteral("no connection within %1 ms").arg(m_connectionTimeout)
                                      : m_socket->errorString();
        m_socket->abort();
        return fail(ConnectFailed, m_stopped ? OperationResult::Cancelled : OperationResult::CannotConnect, Connecting,
                    QStringLiteral("connect to"), m_socketErrorText);
    }
    return true;
}

// Leftover bytes and extensions of an earlier session are cleared so they are not read as this
// server's greeting or offers.
bool SmtpClient::connectToHost()
{
    if (m_busy)
        return refuseNested("connect");
    BusyGuard guard(this);
    m_readBuffer.clear();
    m_extensions.clear();
    m_socketErrorText.clear();
    // Connecting again starts from a closed socket, never from a half-used one.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    if (!connectSocket())
        return false;

    try {
        waitForResponse();
        if (m_responseCode != 220)
            return failReply(Greeting, QStringLiteral("greeting of"));
        if (!introduce())
            return false;
        const bool offered = m_extensions.contains(QLatin1String("STARTTLS"));
        if (m_connectionType == TlsConnection && !offered) {
            m_socket->abort();
            return fail(ConnectFailed, OperationResult::TlsRequired, StartingTls, QStringLiteral("STARTTLS with"),
                        QStringLiteral("the server does not offer STARTTLS; an encrypted session was asked for, so "
                                       "nothing more is sent"));
        }
        // TlsConnection requires the upgrade. TcpConnection upgrades only when STARTTLS is both
        // offered and wanted. SslConnection is already encrypted and never upgrades.
        const bool upgrade = m_connectionType == TlsConnection
            || (m_connectionType == TcpConnection && m_startTlsWhenOffered && offered);
        if (!upgrade)
            return true;
        return startTls();
    } catch (const ResponseTimeoutException &) {
        return failTimeout(Greeting, QStringLiteral("greeting of"));
    }
}

// The first reply line is the server's greeting and is skipped. Each later line gives the first
// word after its four-character prefix, in upper case: "250-8BITMIME" gives "8BITMIME" and "250
// AUTH PLAIN LOGIN" gives "AUTH". The list is rebuilt on every EHLO.
bool SmtpClient::introduce()
{
    sendMessage(QStringLiteral("EHLO ") + m_clientName);
    try {
        waitForResponse();
    } catch (const ResponseTimeoutException &) {
        return failTimeout(Introducing, QStringLiteral("EHLO to"));
    }
    if (m_responseCode != 250)
        return failReply(Introducing, QStringLiteral("EHLO to"));
    // Lines after the first name the extensions: "250-STARTTLS", "250 AUTH PLAIN LOGIN".
    m_extensions.clear();
    for (int i = 1; i < m_replyLines.size(); ++i) {
        const QString keyword = m_replyLines.at(i).mid(4).trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (!keyword.isEmpty())
            m_extensions << keyword;
    }
    return true;
}

bool SmtpClient::startTls()
{
    sendMessage(QStringLiteral("STARTTLS"));
    try {
        waitForResponse();
    } catch (const ResponseTimeoutException &) {
        return failTimeout(StartingTls, QStringLiteral("STARTTLS with"));
    }
    if (m_responseCode != 220)
        return failReply(StartingTls, QStringLiteral("STARTTLS with"));
    // Whatever the server sent in clear after its 220 would otherwise be read
    // as a reply to an encrypted command; drop it.
    m_readBuffer.clear();
    // Drops bytes the socket has received but this client has not yet read.
    m_socket->readAll();
    m_socket->startClientEncryption();
    if (!waitFor([this] { return m_socket->isEncrypted(); }, m_connectionTimeout))
        return handshakeFailed(StartingTls, QStringLiteral("STARTTLS handshake with"));
    m_readBuffer.clear();
    // What the server offered in clear is not trusted after the switch.
    return introduce();
}

bool SmtpClient::login()
{
    return login(m_user, m_password, m_authMethod);
}

// Methods other than PLAIN and LOGIN succeed without any exchange. A password is never sent on an
// unencrypted channel unless m_plainLoginAllowed is set. PLAIN sends "\0user\0password" in Base64
// in one command; LOGIN expects a 334 prompt before the user name and before the password. Success
// is 235.
bool SmtpClient::login(const QString &user, const QString &password, AuthMethod method)
{
    if (m_busy)
        return refuseNested("login");
    BusyGuard guard(this);
    const QString what = QStringLiteral("login to");
    if (method != AuthPlain && method != AuthLogin)
        return true;
    if (!isEncrypted() && !m_plainLoginAllowed) {
        // Refused before a byte goes out: no exchange failed, so smtpError
        // stays silent; the result names the step.
        m_result = OperationResult::failure(OperationResult::TlsRequired, QStringLiteral("SMTP %1 %2").arg(what, where()),
                                            QStringLiteral("the connection is not encrypted, so the password is not "
                                                           "sent (AUTH refused on a plain channel)"));
        m_failedStage = LoggingIn;
        return false;
    }
    try {
        if (method == AuthPlain) {
            const QByteArray token = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
            sendMessage(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(token.toBase64()));
            waitForResponse();
        } else if (method == AuthLogin) {
            sendMessage(QStringLiteral("AUTH LOGIN"));
            waitForResponse();
            if (m_responseCode != 334)
                return failReply(LoggingIn, what);
            sendMessage(QString::fromLatin1(user.toUtf8().toBase64()));
            waitForResponse();
            if (m_responseCode != 334)
                return failReply(LoggingIn, what);
            sendMessage(QString::fromLatin1(password.toUtf8().toBase64()));
            waitForResponse();
        } else {
            return true;
        }
        if (m_responseCode != 235)
            return failReply(LoggingIn, what);
        return true;
    } catch (const ResponseTimeoutException &) {
        return failTimeout(LoggingIn, what);
    }
}

// Envelope addresses are placed between angle brackets on a command line. Control characters (CR
// and LF included), DEL or a bracket could end that line or the brackets early, so they are
// refused. Non-ASCII characters pass and go out as UTF-8.
bool SmtpClient::isSafeEnvelopeAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const QChar c : address) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

// Turns every CR, LF or CRLF into CRLF and doubles a dot at the start of a line, so no line of the
// text can look like the lone "." that ends DATA. The trailing CRLF puts that "." on a line of its
// own: "a\n.b" becomes "a\r\n..b\r\n".
QByteArray SmtpClient::dataPayload(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size() + in.size() / 64 + 4);
    bool lineStart = true;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < in.size() && in.at(i + 1) == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    out += "\r\n";
    return out;
}

// Every address is checked before anything is sent. Then come MAIL FROM (250), one RCPT TO per
// recipient in the given order, duplicates included (250 each, and the first refusal ends the
// send), DATA (354), and finally the text and "." (250). `what` is updated before each step so
// that a timeout names it.
bool SmtpClient::sendMail(const QString &sender, const QStringList &recipients, const QString &text)
{
    if (m_busy)
        return refuseNested("send");
    BusyGuard guard(this);
    // Refused before a byte goes out, so no exchange failed and smtpError
    // stays silent; the result says why.
    const auto refuse = [this](const QString &address) {
        m_result = OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("SMTP send via %1").arg(where()),
                                            QStringLiteral("envelope address %1 refused: empty, or holding a line "
                                                           "break or an angle bracket")
                                                .arg(OperationResult::quoted(address)));
        m_failedStage = Submitting;
        return false;
    };
    if (!isSafeEnvelopeAddress(sender))
        return refuse(sender);
    for (const QString &r : recipients) {
        if (!isSafeEnvelopeAddress(r))
            return refuse(r);
    }
    QString what = QStringLiteral("MAIL FROM to");
    try {
        sendMessage(QStringLiteral("MAIL FROM: <") + sender + QLatin1Char('>'));
        waitForResponse();
        if (m_responseCode != 250)
            return failReply(Submitting, what);
        for (const QString &r : recipients) {
            what = QStringLiteral("RCPT TO <%1> at").arg(r);
            sendMessage(QStringLiteral("RCPT TO: <") + r + QLatin1Char('>'));
            waitForResponse();
            if (m_responseCode != 250)
                return failReply(Submitting, what);
        }
        what = QStringLiteral("DATA to");
        sendMessage(QStringLiteral("DATA"));
        waitForResponse();
        if (m_responseCode != 354)
            return failReply(Submitting, what);
        what = QStringLiteral("message text to");
        // The payload is written as raw bytes instead of through sendMessage() because it already
        // ends in CRLF.
        m_socket->write(dataPayload(text));
        sendMessage(QStringLiteral("."));
        waitForResponse();
        if (m_responseCode != 250)
            return failReply(Submitting, what);
        return true;
    } catch (const ResponseTimeoutException &) {
        return failTimeout(Submitting, what);
    }
}

// The busy check comes first so that a refused call cannot overwrite the waiting operation's
// result; with a sender present, the overload below does that check. The envelope lists To, then
// Cc, then Bcc addresses.
bool SmtpClient::sendMail(const MimeMessage &message, const QString &text)
{
    if (!message.sender()) {
        if (m_busy)
            return refuseNested("send");
        m_result = OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("SMTP send via %1").arg(where()),
                                            QStringLiteral("the message has no sender"));
        m_failedStage = Submitting;
        return false;
    }
    QStringList recipients;
    for (const MimeMessage::RecipientKind kind : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *address : message.recipients(kind))
            recipients << address->address();
    }
    return sendMail(message.sender()->address(), recipients, text);
}

// Sends QUIT and flushes without waiting for the reply or closing the socket. It takes no
// BusyGuard, so the last result is kept.
void SmtpClient::quit()
{
    if (m_busy) {
        refuseNested("quit");
        return;
    }
    sendMessage(QStringLiteral("QUIT"));
    m_socket->flush();
}

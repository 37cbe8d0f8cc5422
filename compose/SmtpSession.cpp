/*
 * Opens one logged-in SMTP connection by walking a list of port and connection-type attempts from
 * plan(), building a fresh SmtpClient for each in tryAttempt(), and then submits messages over the
 * client that succeeded. open() keeps each attempt's Tried record, reuses it for a repeated
 * port/type pair, stops at the first login or at an unreachable plain port, and then chooses which
 * failure to report in m_result. m_busy refuses a nested open() or send() while another one waits,
 * without touching the waiting call's result. cancel() sets a flag that is checked between
 * attempts and queues a socket abort that wakes the current wait.
 */
#include "compose/SmtpSession.h"
#include "app/LogCategories.h"

#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"

#include <QDebug>
#include <QHash>
#include <QSslSocket>

SmtpSession::SmtpSession(const QString &host, const QString &user, const QString &password, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_user(user)
    , m_password(password)
{
}

SmtpSession::~SmtpSession() = default;

void SmtpSession::setAccountSettings(quint16 port, bool tls)
{
    m_ownPort = port;
    m_ownTls = tls;
}

void SmtpSession::setFallbackPorts(quint16 plainPort, quint16 tlsPort)
{
    m_plainPort = plainPort;
    m_tlsPort = tlsPort;
}

void SmtpSession::setTimeouts(int connectionMs, int responseMs)
{
    m_connectionTimeout = connectionMs;
    m_responseTimeout = responseMs;
}

// Builds the attempt order; the third field is the flag open() reads as endsWhenUnreachable. Own
// 465 with TLS and tlsPort 465 gives only [465 SSL]. Own 25 plain, plainPort 587, tlsPort 465
// gives [25 TCP, 587 TCP, 465 SSL]. Own 587 plain with plainPort 587 gives [587 TCP, 465 SSL].
QList<SmtpSession::Attempt> SmtpSession::plan(quint16 ownPort, bool ownTls, quint16 plainPort, quint16 tlsPort)
{
    const Attempt own{ownPort, ownTls ? SmtpClient::SslConnection : SmtpClient::TcpConnection, false};
    const Attempt plain{plainPort, SmtpClient::TcpConnection, true};
    const Attempt tls{tlsPort, SmtpClient::SslConnection, false};
    QList<Attempt> attempts;
    if (own.type == SmtpClient::SslConnection) {
        // A blocked or failing TLS port must not lead to a plain one.
        attempts << own;
        if (tls.port != own.port)
            attempts << tls;
        return attempts;
    }
    // When the own port equals the plain fallback, the plain entry covers it, and its
    // ends-when-unreachable flag applies.
    if (own.port != plain.port)
        attempts << own;
    attempts << plain << tls;
    return attempts;
}

QList<SmtpSession::Attempt> SmtpSession::plan() const
{
    return plan(m_ownPort, m_ownTls, m_plainPort, m_tlsPort);
}

OperationResult::Code SmtpSession::codeOf(Outcome outcome)
{
    switch (outcome) {
    case LoggedIn:
        return OperationResult::Ok;
    case CannotConnect:
        return OperationResult::CannotConnect;
    case LoginFailed:
        return OperationResult::LoginFailed;
    case CertificateFailed:
        return OperationResult::CertificateFailed;
    case Busy:
        return OperationResult::Busy;
    }
    // Reached only for a value outside the enum.
    return OperationResult::InvalidInput;
}

OperationResult SmtpSession::refused(const QString &operation) const
{
    return OperationResult::failure(OperationResult::Busy,
                                    QStringLiteral("SMTP %1 %2").arg(operation, m_host),
                                    QStringLiteral("refused: another exchange of this session is still waiting "
                                                   "for the server"));
}

// Only the flag is set on the calling thread; the abort is queued so that the socket is touched
// only on this object's thread.
void SmtpSession::cancel()
{
    m_cancelled = true;
    // The socket belongs to this object's thread; aborting it there wakes
    // the wait of the step in progress.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_client) {
                if (QSslSocket *socket = m_client->findChild<QSslSocket *>())
                    socket->abort();
            }
        },
        Qt::QueuedConnection);
}

SmtpSession::Tried SmtpSession::refuseInClear(const Attempt &attempt, const QString &why) const
{
    Tried tried;
    tried.outcome = CannotConnect;
    // reached is true because the server answered; open() prefers this record over a later port
    // that could not be reached.
    tried.reached = true;
    tried.detail = why;
    tried.result = OperationResult::failure(OperationResult::TlsRequired,
                                            QStringLiteral("SMTP login to %1:%2").arg(m_host).arg(attempt.port),
                                            why + QStringLiteral("; not sending the password in plain text"));
    return tried;
}

SmtpSession::Tried SmtpSession::tryAttempt(const Attempt &attempt)
{
    // Each attempt starts from a new client, so no state from an earlier port or type carries
    // over.
    delete m_client;
    m_client = new SmtpClient(m_host, attempt.port, attempt.type, this);
    m_client->setUser(m_user);
    m_client->setPassword(m_password);
    m_client->setConnectionTimeout(m_connectionTimeout);
    m_client->setResponseTimeout(m_responseTimeout);
    m_client->setStartTlsWhenOffered(true);
    m_client->setTransportPolicy(m_policy);
    Tried tried;
    if (!m_client->connectToHost()) {
        tried.result = m_client->result();
        tried.detail = m_client->socketErrorText();
        // The socket's own error is preferred; a connection that failed on a server reply has
        // none, so the reply text is used instead.
        if (tried.detail.isEmpty())
            tried.detail = m_client->responseText().trimmed();
        tried.outcome = tried.result.code == OperationResult::CertificateFailed ? CertificateFailed : CannotConnect;
        // A failure while switching to TLS means the server answered and offered STARTTLS, so that
        // port counts as reached and as having offered it.
        tried.reached = m_client->failedStage() == SmtpClient::StartingTls;
        if (tried.reached && !m_startTlsSeen.contains(attempt.port))
            m_startTlsSeen << attempt.port;
        return tried;
    }
    tried.reached = true;
    if (attempt.type == SmtpClient::TcpConnection) {
        // An already encrypted channel counts as offered, because STARTTLS has already been done.
        const bool offered = m_client->isEncrypted() || m_client->extensions().contains(QLatin1String("STARTTLS"));
        if (offered && !m_startTlsSeen.contains(attempt.port))
            m_startTlsSeen << attempt.port;
        if (!m_client->isEncrypted()) {
            Tried refusedStep;
            // A port listed in m_startTlsBefore that now lacks STARTTLS is refused even when the
            // policy allows plain for this host.
            if (m_startTlsBefore.contains(attempt.port))
                refusedStep = refuseInClear(attempt, QStringLiteral("the server offered STARTTLS before and does not now"));
            else if (!m_policy.allowsPlain(m_host))
                refusedStep = refuseInClear(attempt, QStringLiteral("the server does not offer STARTTLS"));
            // The default Tried does not carry TlsRequired, so this test tells whether either
            // refusal branch ran.
            if (refusedStep.result.code == OperationResult::TlsRequired) {
                qCDebug(lcCompose).noquote() << refusedStep.result.message;
                // QUIT is sent before the attempt is abandoned; the client is deleted by the next
                // attempt or by open().
                m_client->quit();
                return refusedStep;
            }
            qCDebug(lcCompose).noquote() << "SMTP server" << m_host << attempt.port
                                         << "offers no STARTTLS; plain is allowed for it";
            // The user allowed plain for this server; the client refuses a
            // plain login unless told.
            m_client->setPlainLoginAllowed(true);
        }
    }
    // A server that refuses the password yields LoginFailed with its reply as the detail.
    if (!m_client->login()) {
        tried.result = m_client->result();
        tried.detail = m_client->responseText().trimmed();
        tried.outcome = LoginFailed;
        return tried;
    }
    tried.outcome = LoggedIn;
    return tried;
}

SmtpSession::Outcome SmtpSession::open()
{
    if (m_busy) {
        qCDebug(lcCompose) << "SmtpSession: open refused:" << refused(QStringLiteral("open")).message;
        return Busy;
    }
    m_busy = true;
    // The STARTTLS record is rebuilt on every open().
    m_startTlsSeen.clear();
    QHash<QString, Tried> done;
    Tried last;
    Tried refusedInClear;
    Tried refusedLogin;
    bool loginRefused = false;
    for (const Attempt &attempt : plan()) {
        if (m_cancelled)
            break;
        // The key is the port and the type's number, for example "587/0" for 587 over plain TCP.
        const QString key = QString::number(attempt.port) + QLatin1Char('/') + QString::number(attempt.type);
        // A repeated pair reuses the stored result and does not connect again.
        if (done.contains(key)) {
            last = done.value(key);
        } else {
            last = tryAttempt(attempt);
            done.insert(key, last);
        }
        // Only the first refusal for want of TLS is kept; ok() serves as the "none kept yet" test.
        if (last.result.code == OperationResult::TlsRequired && refusedInClear.result.ok())
            refusedInClear = last;
        if (last.outcome == LoginFailed && !loginRefused) {
            refusedLogin = last;
            loginRefused = true;
        }
        if (last.outcome == LoggedIn)
            break;
        // An unreachable plain port ends the walk, so later entries such as the TLS port are not
        // tried.
        if (attempt.endsWhenUnreachable && last.outcome == CannotConnect && !last.reached)
            break;
    }
    // A server that was there but offered no encryption says more than a
    // later port that could not be reached.
    if (last.outcome == CannotConnect && !last.reached && !refusedInClear.result.ok()) {
        // For example: "…not sending the password in plain text; then <unreachable port's
        // message>".
        const QString unreachable = last.result.message;
        last = refusedInClear;
        last.result.message += QStringLiteral("; then ") + unreachable;
    }
    // A server that answered and refused the password has said what the user
    // must hear; a later step that found nothing, or no TLS where plain
    // was spoken, must not turn that into "cannot connect".
    if (loginRefused && last.outcome != LoggedIn && last.outcome != LoginFailed) {
        const QString later = last.result.message;
        last = refusedLogin;
        last.result.message += QStringLiteral("; then ") + later;
    }
    // Cancellation overrides any outcome other than a completed login.
    if (m_cancelled && last.outcome != LoggedIn) {
        last.outcome = CannotConnect;
        last.detail = QStringLiteral("cancelled");
        last.result = OperationResult::failure(OperationResult::Cancelled, QStringLiteral("SMTP login to %1").arg(m_host),
                                               QStringLiteral("cancelled"));
    }
    m_failureDetail = last.outcome == LoggedIn ? QString() : last.detail;
    if (last.outcome == LoggedIn) {
        m_result = OperationResult::success();
    } else {
        // Refused for want of TLS and cancelled keep their own codes.
        const bool ownCode = last.result.code == OperationResult::TlsRequired
            || last.result.code == OperationResult::Cancelled;
        // Other failures take their code from the outcome; for example CertificateFailed maps to
        // OperationResult::CertificateFailed.
        m_result = {ownCode ? last.result.code : codeOf(last.outcome), last.result.message};
        // A failed open leaves no client, so a later send() reports "no open connection".
        delete m_client;
        m_client = nullptr;
    }
    m_busy = false;
    return last.outcome;
}

OperationResult SmtpSession::send(const MimeMessage &message, const QString &text)
{
    if (!message.sender()) {
        // The busy check comes first so that a refused call does not overwrite the result of the
        // call that is waiting.
        if (m_busy)
            return refused(QStringLiteral("send via"));
        m_result = OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("SMTP send via %1").arg(m_host),
                                            QStringLiteral("the message has no sender"));
        return m_result;
    }
    QStringList recipients;
    // Envelope recipients are taken in To, Cc, Bcc order, as bare addresses.
    for (const MimeMessage::RecipientKind kind : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *address : message.recipients(kind))
            recipients << address->address();
    }
    return send(message.sender()->address(), recipients, text);
}

OperationResult SmtpSession::send(const QString &sender, const QStringList &recipients, const QString &text)
{
    return send(sender, recipients, text, true);
}

OperationResult SmtpSession::send(const QString &sender, const QStringList &recipients, const QString &text,
                                  bool quitAfter)
{
    if (m_busy)
        return refused(QStringLiteral("send via"));
    if (!m_client) {
        m_result = OperationResult::failure(OperationResult::CannotConnect, QStringLiteral("SMTP send via %1").arg(m_host),
                                            QStringLiteral("no open connection"));
        return m_result;
    }
    m_busy = true;
    // Blocks until the server answers or the client's wait ends; m_busy stays set throughout.
    const bool sent = m_client->sendMail(sender, recipients, text);
    m_result = m_client->result();
    // QUIT is sent only after a successful send; a failed send leaves the client in place.
    if (sent && quitAfter)
        m_client->quit();
    m_busy = false;
    return m_result;
}

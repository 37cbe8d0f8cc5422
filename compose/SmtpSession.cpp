#include "compose/SmtpSession.h"
#include "app/LogCategories.h"

#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"

#include <QDebug>
#include <QHash>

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

QList<SmtpSession::Attempt> SmtpSession::plan(quint16 ownPort, bool ownTls, quint16 plainPort, quint16 tlsPort)
{
    const Attempt own{ownPort, ownTls ? SmtpClient::SslConnection : SmtpClient::TcpConnection, false};
    const Attempt plain{plainPort, SmtpClient::TcpConnection, true};
    const Attempt tls{tlsPort, SmtpClient::SslConnection, false};
    QList<Attempt> attempts;
    if (own.port != plain.port || own.type != plain.type)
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
    return OperationResult::InvalidInput;
}

OperationResult SmtpSession::refused(const QString &operation) const
{
    return OperationResult::failure(OperationResult::Busy,
                                    QStringLiteral("SMTP %1 %2").arg(operation, m_host),
                                    QStringLiteral("refused: another exchange of this session is still waiting "
                                                   "for the server"));
}

SmtpSession::Tried SmtpSession::tryAttempt(const Attempt &attempt)
{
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
        if (tried.detail.isEmpty())
            tried.detail = m_client->responseText().trimmed();
        tried.outcome = tried.result.code == OperationResult::CertificateFailed ? CertificateFailed : CannotConnect;
        tried.reached = m_client->failedStage() == SmtpClient::StartingTls;
        return tried;
    }
    tried.reached = true;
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
    QHash<QString, Tried> done;
    Tried last;
    for (const Attempt &attempt : plan()) {
        const QString key = QString::number(attempt.port) + QLatin1Char('/') + QString::number(attempt.type);
        if (done.contains(key)) {
            last = done.value(key);
        } else {
            last = tryAttempt(attempt);
            done.insert(key, last);
        }
        if (last.outcome == LoggedIn)
            break;
        if (attempt.endsWhenUnreachable && last.outcome == CannotConnect && !last.reached)
            break;
    }
    m_failureDetail = last.outcome == LoggedIn ? QString() : last.detail;
    if (last.outcome == LoggedIn) {
        m_result = OperationResult::success();
    } else {
        m_result = {codeOf(last.outcome), last.result.message};
        delete m_client;
        m_client = nullptr;
    }
    m_busy = false;
    return last.outcome;
}

OperationResult SmtpSession::send(const MimeMessage &message, const QString &text)
{
    if (!message.sender()) {
        if (m_busy)
            return refused(QStringLiteral("send via"));
        m_result = OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("SMTP send via %1").arg(m_host),
                                            QStringLiteral("the message has no sender"));
        return m_result;
    }
    QStringList recipients;
    for (const MimeMessage::RecipientKind kind : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *address : message.recipients(kind))
            recipients << address->address();
    }
    return send(message.sender()->address(), recipients, text);
}

OperationResult SmtpSession::send(const QString &sender, const QStringList &recipients, const QString &text)
{
    if (m_busy)
        return refused(QStringLiteral("send via"));
    if (!m_client) {
        m_result = OperationResult::failure(OperationResult::CannotConnect, QStringLiteral("SMTP send via %1").arg(m_host),
                                            QStringLiteral("no open connection"));
        return m_result;
    }
    m_busy = true;
    const bool sent = m_client->sendMail(sender, recipients, text);
    m_result = m_client->result();
    if (sent)
        m_client->quit();
    m_busy = false;
    return m_result;
}

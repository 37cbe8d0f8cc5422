#include "compose/SmtpSession.h"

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

SmtpSession::Outcome SmtpSession::tryAttempt(const Attempt &attempt)
{
    delete m_client;
    m_client = new SmtpClient(m_host, attempt.port, attempt.type, this);
    m_client->setUser(m_user);
    m_client->setPassword(m_password);
    m_client->setConnectionTimeout(m_connectionTimeout);
    m_client->setResponseTimeout(m_responseTimeout);
    m_client->setStartTlsWhenOffered(true);
    if (!m_client->connectToHost()) {
        m_failureDetail = m_client->socketErrorText();
        if (m_failureDetail.isEmpty())
            m_failureDetail = m_client->responseText().trimmed();
        return CannotConnect;
    }
    if (!m_client->login()) {
        m_failureDetail = m_client->responseText().trimmed();
        return LoginFailed;
    }
    m_failureDetail.clear();
    return LoggedIn;
}

SmtpSession::Outcome SmtpSession::open()
{
    QHash<QString, Outcome> tried;
    QHash<QString, QString> details;
    Outcome outcome = CannotConnect;
    for (const Attempt &attempt : plan()) {
        const QString key = QString::number(attempt.port) + QLatin1Char('/') + QString::number(attempt.type);
        if (tried.contains(key)) {
            outcome = tried.value(key);
            m_failureDetail = details.value(key);
        } else {
            outcome = tryAttempt(attempt);
            tried.insert(key, outcome);
            details.insert(key, m_failureDetail);
        }
        if (outcome == LoggedIn)
            return outcome;
        if (outcome == CannotConnect && attempt.endsWhenUnreachable)
            break;
    }
    delete m_client;
    m_client = nullptr;
    return outcome;
}

bool SmtpSession::send(const MimeMessage &message, const QString &text)
{
    if (!m_client || !m_client->sendMail(message, text))
        return false;
    m_client->quit();
    return true;
}

bool SmtpSession::send(const QString &sender, const QStringList &recipients, const QString &text)
{
    if (!m_client || !m_client->sendMail(sender, recipients, text))
        return false;
    m_client->quit();
    return true;
}

#include "compose/SmtpClient.h"

#include "app/ConnectTo.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "secure/TlsTrust.h"

#include <QDebug>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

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
    if (type != TcpConnection && type != SslConnection && type != TlsConnection)
        return;
    // A plain connection may still be upgraded by STARTTLS, so every type
    // gets a TLS-capable socket; unencrypted it is an ordinary TCP socket.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
    m_socket = new QSslSocket(this);
    m_socket->setSslConfiguration(TlsTrust::configuration());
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

void SmtpClient::sendMessage(const QString &text)
{
    m_socket->write(text.toUtf8() + "\r\n");
}

bool SmtpClient::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    const auto wake = [&loop] { loop.quit(); };
    connect(m_socket, &QIODevice::readyRead, &loop, wake);
    connect(m_socket, &QAbstractSocket::connected, &loop, wake);
    connect(m_socket, &QSslSocket::encrypted, &loop, wake);
    connect(m_socket, &QAbstractSocket::disconnected, &loop, wake);
    connect(m_socket, &QAbstractSocket::errorOccurred, &loop, wake);
    // An upload in progress is not a stall.
    connect(m_socket, &QIODevice::bytesWritten, &timer, [&timer, timeoutMs] { timer.start(timeoutMs); });
    timer.start(timeoutMs);
    while (!done()) {
        if (timedOut || m_socket->state() == QAbstractSocket::UnconnectedState)
            return false;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

void SmtpClient::waitForResponse()
{
    m_replyLines.clear();
    qsizetype consumed = 0;
    for (;;) {
        qsizetype end;
        while ((end = m_readBuffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_readBuffer.left(end + 1);
            m_readBuffer.remove(0, end + 1);
            consumed += line.size();
            m_responseText = QString::fromUtf8(line);
            bool ok = false;
            const int code = line.left(3).toInt(&ok);
            m_responseCode = ok ? code : 0;
            m_replyLines << m_responseText;
            if (m_responseCode >= 400 && m_responseCode <= 499)
                Q_EMIT smtpError(ServerRefused);
            else if (m_responseCode >= 500 && m_responseCode <= 599)
                Q_EMIT smtpError(PermanentFailure);
            const QByteArray rest = line.mid(3);
            // "250 text" ends a reply; so does a bare "250" line.
            if (rest.startsWith(' ') || (ok && (rest == "\r\n" || rest == "\n")))
                return;
        }
        if (consumed + m_readBuffer.size() > MaxReplyBytes
            || !waitFor([this] { return m_socket->bytesAvailable() > 0; }, m_responseTimeout)) {
            Q_EMIT smtpError(ResponseTimeout);
            throw ResponseTimeoutException();
        }
        m_readBuffer += m_socket->readAll();
    }
}

void SmtpClient::failConnect()
{
    m_socketErrorText = m_socket->errorString();
    m_socket->abort();
    Q_EMIT smtpError(ConnectFailed);
}

bool SmtpClient::connectToHost()
{
    m_readBuffer.clear();
    m_extensions.clear();
    m_socketErrorText.clear();
    // Connecting again starts from a closed socket, never from a half-used one.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    if (m_connectionType == SslConnection) {
        ConnectTo::connectEncrypted(m_socket, m_host, m_port);
        // The handshake belongs to connecting: a certificate that does not
        // verify ends here, before a byte of SMTP is read.
        if (!waitFor([this] { return m_socket->isEncrypted(); }, m_connectionTimeout)) {
            qDebug() << "SmtpClient: TLS connection to" << m_host << m_port << "failed:" << m_socket->errorString();
            failConnect();
            return false;
        }
    } else {
        ConnectTo::connectPlain(m_socket, m_host, m_port);
        if (!waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, m_connectionTimeout)) {
            failConnect();
            return false;
        }
    }

    try {
        waitForResponse();
        if (m_responseCode != 220) {
            Q_EMIT smtpError(ServerRefused);
            return false;
        }
        if (!introduce())
            return false;
        const bool upgrade = m_connectionType == TlsConnection
            || (m_connectionType == TcpConnection && m_startTlsWhenOffered && m_extensions.contains(QLatin1String("STARTTLS")));
        if (!upgrade)
            return true;
        return startTls();
    } catch (const ResponseTimeoutException &) {
        return false;
    }
}

bool SmtpClient::introduce()
{
    sendMessage(QStringLiteral("EHLO ") + m_clientName);
    waitForResponse();
    if (m_responseCode != 250) {
        Q_EMIT smtpError(ServerRefused);
        return false;
    }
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
    waitForResponse();
    if (m_responseCode != 220) {
        Q_EMIT smtpError(ServerRefused);
        return false;
    }
    // Whatever the server sent in clear after its 220 would otherwise be read
    // as a reply to an encrypted command; drop it.
    m_readBuffer.clear();
    m_socket->readAll();
    m_socket->startClientEncryption();
    if (!waitFor([this] { return m_socket->isEncrypted(); }, m_connectionTimeout)) {
        qDebug() << "SmtpClient: STARTTLS handshake with" << m_host << m_port << "failed:" << m_socket->errorString();
        failConnect();
        return false;
    }
    m_readBuffer.clear();
    // What the server offered in clear is not trusted after the switch.
    return introduce();
}

bool SmtpClient::login()
{
    return login(m_user, m_password, m_authMethod);
}

bool SmtpClient::login(const QString &user, const QString &password, AuthMethod method)
{
    try {
        if (method == AuthPlain) {
            const QByteArray token = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
            sendMessage(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(token.toBase64()));
            waitForResponse();
        } else if (method == AuthLogin) {
            sendMessage(QStringLiteral("AUTH LOGIN"));
            waitForResponse();
            if (m_responseCode != 334) {
                Q_EMIT smtpError(AuthFailed);
                return false;
            }
            sendMessage(QString::fromLatin1(user.toUtf8().toBase64()));
            waitForResponse();
            if (m_responseCode != 334) {
                Q_EMIT smtpError(AuthFailed);
                return false;
            }
            sendMessage(QString::fromLatin1(password.toUtf8().toBase64()));
            waitForResponse();
        } else {
            return true;
        }
        if (m_responseCode != 235) {
            Q_EMIT smtpError(AuthFailed);
            return false;
        }
        return true;
    } catch (const ResponseTimeoutException &) {
        Q_EMIT smtpError(AuthFailed);
        return false;
    }
}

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

bool SmtpClient::sendMail(const QString &sender, const QStringList &recipients, const QString &text)
{
    if (!isSafeEnvelopeAddress(sender))
        return false;
    for (const QString &r : recipients) {
        if (!isSafeEnvelopeAddress(r))
            return false;
    }
    try {
        sendMessage(QStringLiteral("MAIL FROM: <") + sender + QLatin1Char('>'));
        waitForResponse();
        if (m_responseCode != 250)
            return false;
        for (const QString &r : recipients) {
            sendMessage(QStringLiteral("RCPT TO: <") + r + QLatin1Char('>'));
            waitForResponse();
            if (m_responseCode != 250)
                return false;
        }
        sendMessage(QStringLiteral("DATA"));
        waitForResponse();
        if (m_responseCode != 354)
            return false;
        m_socket->write(dataPayload(text));
        sendMessage(QStringLiteral("."));
        waitForResponse();
        return m_responseCode == 250;
    } catch (const ResponseTimeoutException &) {
        return false;
    }
}

bool SmtpClient::sendMail(const MimeMessage &message, const QString &text)
{
    if (!message.sender())
        return false;
    QStringList recipients;
    for (const MimeMessage::RecipientKind kind : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *address : message.recipients(kind))
            recipients << address->address();
    }
    return sendMail(message.sender()->address(), recipients, text);
}

void SmtpClient::quit()
{
    sendMessage(QStringLiteral("QUIT"));
    m_socket->flush();
}

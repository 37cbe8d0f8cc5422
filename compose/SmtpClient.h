#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class MimeMessage;
class QSslSocket;

// SMTP submission of one message: connect (plain, implicit TLS or STARTTLS),
// introduce, authenticate, submit, quit. Every step blocks its caller and
// answers with a boolean; failures also raise smtpError().
//
// Blocking is done with a local event loop that skips user input, so a window
// keeps painting (and queued signals keep flowing) while the server is slow,
// but the user cannot start a second send underneath the first one. Each wait
// is bounded: connectionTimeout for connecting and TLS handshakes,
// responseTimeout for a stall with no data moving in either direction.
class SmtpClient : public QObject
{
    Q_OBJECT

public:
    enum ConnectionType { TcpConnection = 0, SslConnection = 1, TlsConnection = 2 };
    Q_ENUM(ConnectionType)
    enum AuthMethod { AuthPlain = 0, AuthLogin = 1 };
    Q_ENUM(AuthMethod)
    enum SmtpError { ConnectFailed = 0, ResponseTimeout = 1, AuthFailed = 2, ServerRefused = 3, PermanentFailure = 4 };
    Q_ENUM(SmtpError)

    // Thrown by the reply wait, caught inside the public operations.
    class ResponseTimeoutException
    {
    };

    static constexpr int DefaultConnectionTimeout = 5000;
    // A stalled server must not hold the window for long; one minute of
    // silence is far beyond what a working submission server needs per reply
    // (the same bound common desktop clients use). Time spent uploading a big
    // message does not count: every byte written restarts the wait.
    static constexpr int DefaultResponseTimeout = 60000;
    // A reply is a few lines (RFC 5321 allows 512 bytes a line); a peer that
    // sends more without ending its reply is broken or hostile.
    static constexpr int MaxReplyBytes = 64 * 1024;

    SmtpClient(const QString &host, quint16 port, ConnectionType type, QObject *parent = nullptr);
    ~SmtpClient() override;

    void setUser(const QString &user) { m_user = user; }
    void setPassword(const QString &password) { m_password = password; }
    void setPort(quint16 port) { m_port = port; }
    void setConnectionType(ConnectionType type);
    void setClientName(const QString &name) { m_clientName = name; }
    void setAuthMethod(AuthMethod method) { m_authMethod = method; }
    void setConnectionTimeout(int ms) { m_connectionTimeout = ms; }
    void setResponseTimeout(int ms) { m_responseTimeout = ms; }

    // With TcpConnection: upgrade with STARTTLS when the EHLO reply offers
    // it. Off by default, so a plain connection stays plain unless asked;
    // the callers' sequence (SmtpSession) turns it on.
    void setStartTlsWhenOffered(bool on) { m_startTlsWhenOffered = on; }

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    ConnectionType connectionType() const { return m_connectionType; }
    QString responseText() const { return m_responseText; }
    int responseCode() const { return m_responseCode; }
    bool isEncrypted() const;
    // Keywords of the last EHLO reply ("STARTTLS", "AUTH", ...), upper case.
    QStringList extensions() const { return m_extensions; }
    // The socket's error text at the last connect or handshake failure.
    QString socketErrorText() const { return m_socketErrorText; }

    bool connectToHost();
    bool login();
    bool login(const QString &user, const QString &password, AuthMethod method);
    // The message supplies the envelope only: its sender, then its To, Cc
    // and Bcc recipients, without display names; `text` is what goes out.
    bool sendMail(const MimeMessage &message, const QString &text);
    // The envelope given directly.
    bool sendMail(const QString &sender, const QStringList &recipients, const QString &text);
    // Sends QUIT and returns without reading the reply.
    void quit();

    // The DATA payload for `text`: line ends made CR LF (a bare CR or LF
    // could otherwise end the data early on some servers), a period put in
    // front of every line that starts with one, and a closing CR LF. The
    // terminating "." line is not included.
    static QByteArray dataPayload(const QString &text);
    // An envelope address must not be able to add a command of its own.
    static bool isSafeEnvelopeAddress(const QString &address);

Q_SIGNALS:
    void smtpError(SmtpClient::SmtpError e);

protected Q_SLOTS:
    // Kept for the socket notifications; the waits below do not need them.
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();

private:
    void sendMessage(const QString &text);
    void waitForResponse();
    bool waitFor(const std::function<bool()> &done, int timeoutMs);
    bool introduce();
    bool startTls();
    void failConnect();

    QSslSocket *m_socket = nullptr;
    QString m_host;
    quint16 m_port = 0;
    ConnectionType m_connectionType = TcpConnection;
    QString m_clientName = QStringLiteral("localhost");
    QString m_user;
    QString m_password;
    AuthMethod m_authMethod = AuthPlain;
    int m_connectionTimeout = DefaultConnectionTimeout;
    int m_responseTimeout = DefaultResponseTimeout;
    QString m_responseText;
    int m_responseCode = 0;

    bool m_startTlsWhenOffered = false;
    QByteArray m_readBuffer;
    QStringList m_replyLines;
    QStringList m_extensions;
    QString m_socketErrorText;
};

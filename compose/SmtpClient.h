#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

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
// answers with a boolean; result() then says what happened, and every failed
// exchange with the server raises smtpError() exactly once.
//
// Blocking is done with a local event loop that skips user input, so a window
// keeps painting (and queued signals keep flowing) while the server is slow.
// Those queued signals and timers must not start a second exchange on the
// same connection underneath the first: a call made while another one waits
// is refused at once (false, isBusy()), leaving the first one and its result
// alone. Each wait is bounded: connectionTimeout for connecting and TLS
// handshakes, responseTimeout for a stall with no data moving in either
// direction. A wait also ends, as Cancelled, when its thread is asked to
// stop (QThread::quit() or requestInterruption(), the application quitting):
// a stopping thread's event loop returns at once, so without that the wait
// would spin. The local loop runs whatever was posted to the thread; a
// thread that must not (a service's sender threads) sets blockingWaits.
//
// Credentials never cross an unencrypted channel: login() on a plain
// connection is refused unless the caller allowed it for this server
// (setPlainLoginAllowed). A TlsConnection fails with TlsRequired when the
// server does not offer STARTTLS; it never goes on in clear.
//
// Trust and routing come from the caller's TransportPolicy (set before
// connecting); without one only the system's CAs count and nothing is
// redirected.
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
    // For a thread that runs no event loop and must not start one (a
    // service's sender threads): every wait blocks on the socket itself, so
    // nothing posted to the thread runs inside it. Such a wait ends when its
    // thread's interruption is requested.
    void setBlockingWaits(bool on) { m_blockingWaits = on; }
    void setTransportPolicy(const TransportPolicy &policy) { m_policy = policy; }

    // With TcpConnection: upgrade with STARTTLS when the EHLO reply offers
    // it. Off by default, so a plain connection stays plain unless asked;
    // the callers' sequence (SmtpSession) turns it on.
    void setStartTlsWhenOffered(bool on) { m_startTlsWhenOffered = on; }
    // Lets login() send credentials over an unencrypted channel: only for a
    // server the user explicitly allowed plain for. Off by default.
    void setPlainLoginAllowed(bool on) { m_plainLoginAllowed = on; }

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
    // The outcome of the last operation that ran (a refused nested call does
    // not count): Ok, or a code with a message naming the step and the
    // server and quoting its reply or the socket's error.
    OperationResult result() const { return m_result; }
    // Where the last failure happened; a plain connection that failed while
    // switching to TLS may still be worth another port.
    enum Stage { NoStage, Connecting, Greeting, Introducing, StartingTls, LoggingIn, Submitting };
    Q_ENUM(Stage)
    Stage failedStage() const { return m_failedStage; }
    // True while an operation waits for the server.
    bool isBusy() const { return m_busy; }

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
    // Takes one complete reply off the front of `buffer`: its lines as sent
    // and the code of its last line (0 when that is no number). False, the
    // buffer untouched, while the reply is still incomplete.
    static bool takeReply(QByteArray &buffer, QStringList *lines, int *code);

Q_SIGNALS:
    void smtpError(SmtpClient::SmtpError e);

protected Q_SLOTS:
    // Kept for the socket notifications; the waits below do not need them.
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();

private:
    class BusyGuard;

    void sendMessage(const QString &text);
    void waitForResponse();
    bool waitFor(const std::function<bool()> &done, int timeoutMs);
    bool waitBlocking(const std::function<bool()> &done, int timeoutMs);
    bool introduce();
    bool startTls();
    bool connectSocket();
    bool handshakeFailed(Stage stage, const QString &what);
    // Records the failure and raises smtpError once; always false.
    bool fail(SmtpError kind, OperationResult::Code code, Stage stage, const QString &what, const QString &detail);
    // An unexpected reply: the kind follows its code (4xx, 5xx, other).
    bool failReply(Stage stage, const QString &what);
    bool failTimeout(Stage stage, const QString &what);
    QString where() const;
    static QString stoppedText();
    bool refuseNested(const char *operation);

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
    bool m_plainLoginAllowed = false;
    // The last wait ended because its thread or the program is stopping.
    bool m_stopped = false;
    bool m_blockingWaits = false;
    QByteArray m_readBuffer;
    QStringList m_replyLines;
    QStringList m_extensions;
    QString m_socketErrorText;
    TransportPolicy m_policy;
    OperationResult m_result;
    Stage m_failedStage = NoStage;
    bool m_busy = false;
    // Why the last reply wait ended without a reply.
    QString m_waitFailure;
};

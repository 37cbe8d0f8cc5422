#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"
#include "compose/SmtpClient.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class MimeMessage;

// The connection sequence every sender runs (compose window, quick reply,
// new-account login test): first the account's own outgoing port and TLS
// flag, then the long-standing pair "plain port (25), then implicit TLS
// (465)". Certificates are always verified, against the trust of the
// caller's TransportPolicy.
//
// The password never crosses a plain channel: a plain step upgrades with
// STARTTLS before any AUTH, and a plain step whose server does not offer
// STARTTLS ends without logging in (code TlsRequired), unless the policy
// allows plain for that host. A server that offered STARTTLS on a port
// before (setStartTlsOfferedBefore) is held to it even then. When the
// account's own step is implicit TLS, no plain step follows it: a blocked
// TLS port must not turn into a plain one.
//
// The plain step of the pair ends the sequence only when its server cannot
// be reached (or greets or answers EHLO with a refusal). When it was reached
// but could not be made safe (no STARTTLS, STARTTLS refused, handshake
// failed, the certificate not verified), the implicit-TLS step is still
// tried, as after a refused login. The outcome is that of the last step
// tried; a certificate that did not verify is an outcome of its own, so a
// server whose every port shows a bad certificate is not reported as
// unreachable. A step refused for want of TLS is CannotConnect with the
// result code TlsRequired, and stays the answer when the steps after it
// only found nothing listening. A refused login outranks both: once a
// server refused the password, the steps after it (nothing listening, TLS
// from the first byte on a port that speaks plain, a bad certificate) never
// turn the outcome into anything but LoginFailed, unless one logs in.
//
// open() and send() wait on the calling thread in a local event loop; a
// timer or queued signal that calls either of them on the same session
// while one waits gets Busy (or a refused result) at once and changes
// nothing. cancel() may be called from any thread: the wait in progress
// ends and open() returns CannotConnect with the code Cancelled; a
// cancelled session stays so (a cancel that lands before open() counts).
//
// Callers set it up from what they have:
//   sending: setAccountSettings(stored sendport, stored sendssl);
//   new-account dialog, automatic: the defaults (25 without TLS; 25, 465);
//   new-account dialog, manual: setAccountSettings(port, tls) and
//     setFallbackPorts(port, port) with the entered port.
class SmtpSession : public QObject
{
    Q_OBJECT

public:
    enum Outcome { LoggedIn = 0, CannotConnect = 1, LoginFailed = 2, CertificateFailed = 3, Busy = 4 };
    Q_ENUM(Outcome)

    struct Attempt
    {
        quint16 port = 0;
        SmtpClient::ConnectionType type = SmtpClient::TcpConnection;
        // The plain step of the pair: when its server cannot be reached the
        // sequence ends there with CannotConnect.
        bool endsWhenUnreachable = false;

        bool operator==(const Attempt &o) const
        {
            return port == o.port && type == o.type && endsWhenUnreachable == o.endsWhenUnreachable;
        }
    };

    static constexpr quint16 DefaultPlainPort = 25;
    static constexpr quint16 DefaultTlsPort = 465;

    // The attempts in order. The account's own step is left out when the
    // plain step of the pair is the same; when it equals the TLS step, that
    // step is listed again but not repeated by open().
    static QList<Attempt> plan(quint16 ownPort, bool ownTls, quint16 plainPort, quint16 tlsPort);

    SmtpSession(const QString &host, const QString &user, const QString &password, QObject *parent = nullptr);
    ~SmtpSession() override;

    // The account's stored outgoing port and TLS flag (default 25, off).
    void setAccountSettings(quint16 port, bool tls);
    // The pair tried after the account's own settings (default 25 and 465;
    // the manual account set-up passes the entered port twice).
    void setFallbackPorts(quint16 plainPort, quint16 tlsPort);
    void setTimeouts(int connectionMs, int responseMs);
    void setTransportPolicy(const TransportPolicy &policy) { m_policy = policy; }
    // Ports of this host whose server offered STARTTLS in an earlier session
    // of the account (what startTlsOfferedPorts() returned then).
    void setStartTlsOfferedBefore(const QList<quint16> &ports) { m_startTlsBefore = ports; }
    // Ports of this host that offered STARTTLS during the last open(); the
    // caller keeps them for the account.
    QList<quint16> startTlsOfferedPorts() const { return m_startTlsSeen; }

    // Ends the wait in progress and the attempts after it; thread-safe.
    void cancel();

    QList<Attempt> plan() const;

    // Runs the attempts until one logs in. On LoggedIn, client() is the
    // logged-in connection.
    Outcome open();
    SmtpClient *client() const { return m_client; }

    // Submits on the open connection and quits after a success.
    OperationResult send(const MimeMessage &message, const QString &text);
    OperationResult send(const QString &sender, const QStringList &recipients, const QString &text);
    // Several mails on one connection: all but the last keep it open.
    OperationResult send(const QString &sender, const QStringList &recipients, const QString &text, bool quitAfter);

    // The outcome of the last open() or send() that ran, as code and message
    // (the step, the host and port, the server's reply or the socket's error).
    OperationResult result() const { return m_result; }
    static OperationResult::Code codeOf(Outcome outcome);

    // What went wrong in the last attempt made: the socket's error text for a
    // connection failure, the server's reply for a refused login.
    QString failureDetail() const { return m_failureDetail; }

private:
    struct Tried
    {
        Outcome outcome = CannotConnect;
        OperationResult result;
        QString detail;
        bool reached = false; // the server answered before the step failed
    };
    Tried tryAttempt(const Attempt &attempt);
    Tried refuseInClear(const Attempt &attempt, const QString &why) const;
    OperationResult refused(const QString &operation) const;

    QString m_host;
    QString m_user;
    QString m_password;
    quint16 m_ownPort = DefaultPlainPort;
    bool m_ownTls = false;
    quint16 m_plainPort = DefaultPlainPort;
    quint16 m_tlsPort = DefaultTlsPort;
    int m_connectionTimeout = SmtpClient::DefaultConnectionTimeout;
    int m_responseTimeout = SmtpClient::DefaultResponseTimeout;
    SmtpClient *m_client = nullptr;
    QString m_failureDetail;
    TransportPolicy m_policy;
    OperationResult m_result;
    bool m_busy = false;
    QList<quint16> m_startTlsBefore;
    QList<quint16> m_startTlsSeen;
    std::atomic<bool> m_cancelled{false};
};

#pragma once

#include "compose/SmtpClient.h"

#include <QList>
#include <QObject>
#include <QString>

class MimeMessage;

// The connection sequence every sender runs (compose window, quick reply,
// new-account login test): first the account's own outgoing port and TLS
// flag, then the long-standing pair "plain port (25), then implicit TLS
// (465)". Plain attempts upgrade with STARTTLS whenever the server offers
// it, before any AUTH. Certificates are always verified.
//
// Callers set it up from what they have:
//   sending: setAccountSettings(stored sendport, stored sendssl);
//   new-account dialog, automatic: the defaults (25 without TLS; 25, 465);
//   new-account dialog, manual: setAccountSettings(port, false) and
//     setFallbackPorts(port, port) with the entered port.
class SmtpSession : public QObject
{
    Q_OBJECT

public:
    enum Outcome { LoggedIn = 0, CannotConnect = 1, LoginFailed = 2 };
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

    QList<Attempt> plan() const;

    // Runs the attempts until one logs in. On LoggedIn, client() is the
    // logged-in connection.
    Outcome open();
    SmtpClient *client() const { return m_client; }

    // Submits on the open connection and quits after a success.
    bool send(const MimeMessage &message, const QString &text);
    bool send(const QString &sender, const QStringList &recipients, const QString &text);

    // What went wrong in the last attempt made: the socket's error text for a
    // connection failure, the server's reply for a refused login.
    QString failureDetail() const { return m_failureDetail; }

private:
    Outcome tryAttempt(const Attempt &attempt);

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
};

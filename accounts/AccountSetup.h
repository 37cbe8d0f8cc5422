#pragma once

#include "accounts/AccountSettings.h"
#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QObject>
#include <QString>

// Adding a mail account: the login test against the outgoing server (the
// senders' sequence, SmtpSession), then the account itself (folder,
// database, list line). The one place that knows what a new account starts
// with: mail type, default ports, automatic check and its interval. The
// new-account dialog and "mailctl account add" both run it and only collect
// input and show the outcome.
//
// run() is synchronous, like the SMTP wait it contains: it returns when the
// account exists or the attempt failed, and emits the typed signals on the
// way. While it waits the calling thread keeps handling timers and queued
// signals; a run() started from one of them underneath the first is refused.
class AccountSetup : public QObject
{
    Q_OBJECT

public:
    // What a new account starts with.
    static constexpr const char *DefaultMailType = "POP";
    static constexpr quint16 DefaultPop3Port = 110;
    static constexpr quint16 DefaultSmtpPort = 25;
    static constexpr quint16 DefaultSmtpTlsPort = 465;
    static constexpr bool DefaultAutomaticCheck = true;
    static constexpr int DefaultIntervalMinutes = 15;

    struct Request
    {
        // Everything but the password, which run() protects and fills in.
        AccountSettings settings;
        QString password; // as typed, never trimmed
        // Protects the password in the account's database; handed in by
        // whoever read the program's settings.
        QByteArray storedValueKey;
        // The implicit-TLS step tried after the plain one.
        quint16 tlsPort = DefaultSmtpTlsPort;
        bool loginTest = true;
    };

    // The automatic page: "pop." and "smtp." followed by the address's
    // domain, on the default ports. The stored row keeps port 25 and TLS off
    // even when only the TLS step logs in; sending repeats the sequence.
    static Request automatic(const QString &address, const QString &password);
    // The manual page: servers and ports as typed; after a refused plain
    // login the typed outgoing port is tried again with TLS from the start.
    static Request manual(const QString &mailType, const QString &address, const QString &password,
                          const QString &recServer, const QString &recPort, const QString &sendServer,
                          const QString &sendPort);
    // The command line: servers and ports as given, then 465 with TLS.
    static Request withServers(const QString &address, const QString &password, const QString &recServer,
                               const QString &recPort, const QString &sendServer, const QString &sendPort);

    // Trust and redirections from the program's settings.
    explicit AccountSetup(QObject *parent = nullptr);

    void setTransportPolicy(const TransportPolicy &policy) { m_policy = policy; }
    void setTimeouts(int connectionMs, int responseMs);

    // Checks the request, tests the login (unless switched off) and creates
    // the account. Codes: Ok; InvalidInput (address, password, server or
    // port missing or malformed; or a run already in progress);
    // AlreadyExists (the repeated-account notice was shown); CannotConnect,
    // CertificateFailed, LoginFailed (login test); StorageFailed (nothing of
    // the account is left behind).
    OperationResult run(const Request &request);

    // The login test alone.
    OperationResult testLogin(const Request &request);

Q_SIGNALS:
    void signalLoginTested(const OperationResult &result);
    void signalAccountCreated(const QString &address);
    void signalFinished(const OperationResult &result);

private:
    OperationResult finish(const OperationResult &result);
    static OperationResult check(const Request &request, QString *address);

    TransportPolicy m_policy;
    int m_connectionTimeout = -1;
    int m_responseTimeout = -1;
    bool m_running = false;
};

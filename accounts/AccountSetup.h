#pragma once

#include "accounts/AccountSettings.h"
#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class SmtpSession;

// Adding a mail account: the login test against the outgoing server (the
// senders' sequence, SmtpSession) and, for the dialog, the incoming POP3 or
// IMAP server, then the account itself (folder, database, list line, and
// for IMAP the account's server row). The one
// place that knows what a new account starts with: mail type, default
// ports, automatic check and its interval. The new-account dialog and
// "mailctl account add" both run it and only collect input and show the
// outcome.
//
// Neither test gives a password to a server over a plain channel, unless
// the transport policy allows plain for that host: the outgoing test holds
// to SmtpSession's rule, the incoming one requires STLS or STARTTLS (or TLS
// from the first byte). What the servers offered (STARTTLS ports, STLS,
// IMAP STARTTLS) is kept with the new account, so
// later sessions are held to it.
//
// run() is synchronous, for the command line: it returns when the account
// exists or the attempt failed. start() is for windows: the tests run on a
// worker thread, cancel() ends them at once, and signalFinished comes on
// the calling thread. A run or start while one is in progress is refused
// (Busy).
class AccountSetup : public QObject
{
    Q_OBJECT

public:
    // What a new account starts with.
    static constexpr const char *DefaultMailType = "POP";
    static constexpr const char *ImapMailType = "IMAP";
    static constexpr quint16 DefaultPop3Port = 110;
    static constexpr quint16 DefaultSmtpPort = 25;
    static constexpr quint16 DefaultSmtpTlsPort = 465;
    static constexpr bool DefaultAutomaticCheck = true;
    static constexpr int DefaultIntervalMinutes = 15;

    // The server whose test failed.
    enum Step { NoStep = 0, Outgoing = 1, Incoming = 2 };
    Q_ENUM(Step)

    struct Request
    {
        // Everything but the password, which run() protects and fills in.
        // settings.recssl / sendssl: TLS from the first byte.
        AccountSettings settings;
        QString password; // as typed, never trimmed
        // Protects the password in the account's database; handed in by
        // whoever read the program's settings.
        QByteArray storedValueKey;
        // The implicit-TLS step tried after the plain one.
        quint16 tlsPort = DefaultSmtpTlsPort;
        bool loginTest = true;
        // The login test signs in to the incoming server as well.
        bool incomingTest = false;
        // The incoming server is an IMAP one: with recssl (or port 993)
        // TLS from the first byte, else STARTTLS.
        bool imap = false;
    };

    // The automatic page: "pop." and "smtp." followed by the address's
    // domain, on the default ports. The stored row keeps port 25 and TLS off
    // even when only the TLS step logs in; sending repeats the sequence.
    static Request automatic(const QString &address, const QString &password);
    // The manual page: servers, ports and TLS choices as given; without
    // TLS, after a plain step that could not be made safe the typed
    // outgoing port is tried again with TLS from the start. A mail type of
    // ImapMailType makes an IMAP account.
    static Request manual(const QString &mailType, const QString &address, const QString &password,
                          const QString &recServer, const QString &recPort, const QString &sendServer,
                          const QString &sendPort, bool recTls = false, bool sendTls = false);
    // The command line: servers and ports as given, then 465 with TLS.
    static Request withServers(const QString &address, const QString &password, const QString &recServer,
                               const QString &recPort, const QString &sendServer, const QString &sendPort);

    // Tests the servers under `policy`: trust, redirections and plain
    // allowances.
    explicit AccountSetup(const TransportPolicy &policy, QObject *parent = nullptr);
    // Cancels and joins a test in progress.
    ~AccountSetup() override;

    void setTransportPolicy(const TransportPolicy &policy) { m_policy = policy; }
    void setTimeouts(int connectionMs, int responseMs);

    // Checks the request, tests the login (unless switched off) and creates
    // the account. Codes: Ok; InvalidInput (address, password, server or
    // port missing or malformed); Busy (a run already in progress);
    // AlreadyExists (the repeated-account notice was shown); CannotConnect,
    // CertificateFailed, LoginFailed, TlsRequired (login test; failedStep()
    // says which server); Cancelled; StorageFailed (nothing of the account
    // is left behind).
    OperationResult run(const Request &request);
    // The same without waiting: the outcome comes as signalFinished.
    void start(const Request &request);
    // Ends the login test in progress; its outcome is Cancelled. Nothing
    // when no test runs.
    void cancel();
    bool isRunning() const { return m_running; }
    Step failedStep() const { return m_failedStep; }

    // The login test alone.
    OperationResult testLogin(const Request &request);

Q_SIGNALS:
    void signalLoginTested(const OperationResult &result);
    void signalAccountCreated(const QString &address);
    void signalFinished(const OperationResult &result);

private:
    struct Tested
    {
        OperationResult result;
        Step failedStep = NoStep;
        QList<quint16> startTlsPorts;
        bool stlsOffered = false;
    };
    Tested testPop3(const Request &request, Tested tested);
    Tested testImap(const Request &request, Tested tested);
    // Runs on any thread; the SMTP session is announced for cancel().
    Tested runTests(const Request &request);
    OperationResult begin(const Request &request, QString *address, bool *test);
    OperationResult complete(const Request &request, const QString &address, const Tested &tested, bool wasTested);
    OperationResult finish(const OperationResult &result);
    static OperationResult check(const Request &request, QString *address);

    TransportPolicy m_policy;
    int m_connectionTimeout = -1;
    int m_responseTimeout = -1;
    bool m_running = false;
    Step m_failedStep = NoStep;
    std::atomic<bool> m_abort{false};
    std::mutex m_sessionMutex;
    SmtpSession *m_session = nullptr;
    QThread *m_worker = nullptr;
};

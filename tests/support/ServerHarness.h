#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The real mail servers of the tests (Dovecot and Postfix on loopback, see
// tests/harness/README.md), as described by $MAILCLIENT_HARNESS_DIR/harness.ini.
// The CTest fixture "mailservers" starts them; a test that needs them checks
// with REQUIRE_SERVER_HARNESS: under CTest, whose fixture was meant to start
// them, a missing harness fails the test; run by hand without it, the test
// skips.
//
//     const ServerHarness servers = ServerHarness::fromEnvironment();
//     REQUIRE_SERVER_HARNESS(servers);
#define REQUIRE_SERVER_HARNESS(servers)                                                                        \
    do {                                                                                                        \
        if (!(servers).isAvailable()) {                                                                         \
            if (ServerHarness::isRequired())                                                                    \
                QFAIL(qPrintable((servers).unavailableReason()));                                               \
            QSKIP(qPrintable((servers).unavailableReason()));                                                   \
        }                                                                                                       \
    } while (false)

class ServerHarness
{
public:
    struct User
    {
        QString address;  // also the login name, POP3 and SMTP alike
        QString password;
        QString maildir;  // the user's Maildir folder, once something was delivered
    };

    static ServerHarness fromEnvironment();
    // Reads STATE_DIR/harness.ini as written by "servers.sh start STATE_DIR".
    static ServerHarness fromStateDir(const QString &stateDir);

    // True when harness.ini was read and both servers are running.
    bool isAvailable() const;
    // Set by the CTest environment (MAILCLIENT_HARNESS_REQUIRED=1).
    static bool isRequired();
    QString unavailableReason() const;

    QString stateDir() const { return m_stateDir; }
    QString host() const { return m_host; }
    // PEM file of the throw-away CA; the client trusts it through the extra-CA
    // setting, never by switching verification off.
    QString caFile() const { return m_caFile; }
    QString maildirRoot() const { return m_maildirRoot; }
    // Host names the server certificate is valid for (besides 127.0.0.1).
    QStringList serverNames() const { return m_serverNames; }

    quint16 pop3Port() const { return m_pop3Port; }            // POP3, STLS offered
    quint16 pop3sPort() const { return m_pop3sPort; }          // POP3 over TLS
    quint16 smtpSubmissionPort() const { return m_submissionPort; }  // STARTTLS, then AUTH
    quint16 smtpsPort() const { return m_smtpsPort; }          // implicit TLS, AUTH
    quint16 smtpPlainPort() const { return m_plainPort; }      // no TLS, no AUTH
    // STARTTLS and implicit TLS with AUTH, but with a certificate of a second
    // CA that the client is not told to trust.
    quint16 smtpUntrustedPort() const { return m_untrustedPort; }
    quint16 smtpsUntrustedPort() const { return m_smtpsUntrustedPort; }
    quint16 imapPort() const { return m_imapPort; }            // IMAP, STARTTLS offered
    quint16 imapsPort() const { return m_imapsPort; }          // IMAP over TLS

    QList<User> users() const { return m_users; }
    QString password(const QString &address) const;
    QString maildir(const QString &address) const;

    // Puts the message as it stands into the user's INBOX (no SMTP on the way).
    bool deliver(const QString &address, const QByteArray &message) const;
    // The messages in order, in one call of the harness script.
    bool deliver(const QString &address, const QList<QByteArray> &messages) const;
    bool clearMailbox(const QString &address) const;
    // Runs doveadm against the harness's Dovecot ("mailbox", "update", ...).
    bool doveadm(const QStringList &arguments, QByteArray *output = nullptr) const;
    // Messages in the user's INBOX, -1 when the count could not be read.
    int messageCount(const QString &address) const;
    // Mail sent over SMTP reaches Dovecot a moment later, through the Postfix
    // queue. Waits until the INBOX holds at least `count` messages; on a
    // time-out it warns with the end of the Postfix log and returns false.
    bool waitForMessages(const QString &address, int count, int timeoutMs = 30000) const;

    // The last lines of the servers' logs, for failure messages.
    QString postfixLogTail(int lines = 20) const;
    QString dovecotLogTail(int lines = 20) const;

private:
    bool runScript(const QStringList &arguments, const QByteArray &input, QByteArray *output) const;
    const User *findUser(const QString &address) const;

    QString m_stateDir;
    QString m_problem;
    QString m_host;
    QString m_caFile;
    QString m_maildirRoot;
    QStringList m_serverNames;
    QString m_dovecotLog;
    QString m_postfixLog;
    quint16 m_pop3Port = 0;
    quint16 m_pop3sPort = 0;
    quint16 m_submissionPort = 0;
    quint16 m_smtpsPort = 0;
    quint16 m_plainPort = 0;
    quint16 m_untrustedPort = 0;
    quint16 m_smtpsUntrustedPort = 0;
    quint16 m_imapPort = 0;
    quint16 m_imapsPort = 0;
    QList<User> m_users;
};

#pragma once

#include <QString>
#include <QStringList>

class ServerHarness;

// The secure mail service of the tests (securemaild on loopback, see
// tests/harness/service.sh), as described by $MAILCLIENT_SERVICE_DIR/service.ini.
// The CTest fixture "secureservice" starts it (it needs "mailservers");
// tests that enroll read the mailed code from the harness's Dovecot and take
// RESOURCE_LOCK mailservers.
//
//     const ServiceHarness service = ServiceHarness::fromEnvironment();
//     REQUIRE_SERVICE_HARNESS(service);
//     ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, service.baseUrl());
//     const QStringList before = ServiceHarness::mailFiles(servers, "bob@test.local");
//     ... start the enrollment ...
//     const QString code = ServiceHarness::waitForCode(servers, "bob@test.local", before);
#define REQUIRE_SERVICE_HARNESS(service)                                                                        \
    do {                                                                                                        \
        if (!(service).isAvailable()) {                                                                         \
            if (qEnvironmentVariableIntValue("MAILCLIENT_HARNESS_REQUIRED") == 1)                               \
                QFAIL(qPrintable((service).unavailableReason()));                                               \
            QSKIP(qPrintable((service).unavailableReason()));                                                   \
        }                                                                                                       \
    } while (false)

class ServiceHarness
{
public:
    static ServiceHarness fromEnvironment();
    static ServiceHarness fromStateDir(const QString &stateDir);

    bool isAvailable() const { return m_problem.isEmpty(); }
    QString unavailableReason() const { return m_problem; }

    // "https://127.0.0.1:PORT", without a trailing slash.
    QString baseUrl() const { return m_baseUrl; }
    // The harness CA that signed the service's certificate.
    QString caFile() const { return m_caFile; }
    QString logFile() const { return m_logFile; }

    // Message files in the user's Dovecot INBOX (Maildir new/ and cur/).
    static QStringList mailFiles(const ServerHarness &servers, const QString &address);
    // The six-digit code of the first code mail that is not in `before`,
    // waiting for Postfix to deliver it; empty on a time-out.
    static QString waitForCode(const ServerHarness &servers, const QString &address, const QStringList &before,
                               int timeoutMs = 60000);

private:
    QString m_problem;
    QString m_baseUrl;
    QString m_caFile;
    QString m_logFile;
};

// The account set-up use case against the harness's Postfix and Dovecot:
// what a new account's login test gives away, and what it keeps for later.

#include "../component/ScriptedPop3Peer.h"
#include "../compose/ScriptedSmtpPeer.h"
#include "app/ClientEnvironment.h"

#include "accounts/AccountSetup.h"
#include "accounts/SmtpTlsMemory.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "retrieval/Pop3TlsMemory.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

const QString Alice = QStringLiteral("alice@test.local");

// A loopback port nobody listens on.
quint16 closedPort()
{
    // The server is destroyed on return, closing its socket, so the port the system picked for it
    // (port 0 asks for any free one) is free again with nobody listening when the caller connects
    // to it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The servers a wrong-password row talks to.
enum class Outgoing { Submission, Smtps, AnyPassword, Dead };
enum class Incoming { Pop3, Imap, Dead };
// Form tells whether a request is built as the dialog builds it, through keyedManual, or as the
// command line builds it, through AccountSetup::withServers.
enum class Form { Dialog, CommandLine };

} // namespace

// Registered so the data columns and QFETCH of wrongPasswordIsNamedAsSuch can carry these enum
// values.
Q_DECLARE_METATYPE(Outgoing)
Q_DECLARE_METATYPE(Incoming)
Q_DECLARE_METATYPE(Form)


namespace {
// A manual request carrying the profile's stored-value key, as the windows hand it in.
template <typename... Args>
AccountSetup::Request keyedManual(Args &&...args)
{
    // Every argument goes unchanged to AccountSetup::manual and only the key is added, so each
    // test reads stored values back with the same key TestProfile supplies.
    AccountSetup::Request request = AccountSetup::manual(std::forward<Args>(args)...);
    request.storedValueKey = TestProfile::storedValueKey();
    return request;
}
} // namespace

class tst_AccountSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void incomingServerWithoutStls_data();
    void incomingServerWithoutStls();
    void offeredEncryptionIsRemembered();
    void cancelEndsTheTest();
    void wrongPasswordIsNamedAsSuch_data();
    void wrongPasswordIsNamedAsSuch();

private:
    void route(quint16 pop3Target, quint16 smtpTarget);

    // Filled once in initTestCase from the environment; every test takes its host, ports,
    // passwords and CA file from it.
    ServerHarness m_servers;
    // Made fresh in init and dropped in cleanup, so each test function and each data row starts
    // from its own profile.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_AccountSetup::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_AccountSetup::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    // Set after the new profile is made, so each test's settings carry the harness's CA file for
    // the TLS sessions under test.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
}

void tst_AccountSetup::cleanup()
{
    // Drops the routing that route or a test put in place, so one test's ports never carry over
    // into the next.
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_profile.reset();
}

// pop.test.local:110 and smtp.test.local:587 to the given loopback ports.
void tst_AccountSetup::route(quint16 pop3Target, quint16 smtpTarget)
{
    qputenv(ConnectTo::EnvironmentVariable,
            QStringLiteral("pop.test.local:110:%1:%2,smtp.test.local:587:%1:%3,smtp.test.local:465:%1:1")
                .arg(m_servers.host())
                .arg(pop3Target)
                .arg(smtpTarget)
                .toUtf8());
}

void tst_AccountSetup::incomingServerWithoutStls_data()
{
    QTest::addColumn<bool>("allowPlain");
    QTest::newRow("plain not allowed: refused before USER") << false;
    QTest::newRow("plain allowed for the host: created") << true;
}

void tst_AccountSetup::incomingServerWithoutStls()
{
    QFETCH(bool, allowPlain);
    // A scripted POP3 peer without STLS, so the client has no way to upgrade to TLS on port 110.
    ScriptedPop3Peer pop3(ScriptedPop3Peer::NoStls);
    QVERIFY(pop3.port());
    route(pop3.port(), m_servers.smtpSubmissionPort());
    // The host is given in upper case while the request uses pop.test.local; the account being
    // created shows the match ignores case.
    if (allowPlain)
        ConfigSettings::setPlainAllowedServers({QStringLiteral("POP.test.local")});

    AccountSetup setup(TransportPolicy::fromSettings());
    const OperationResult result = setup.run(keyedManual(
        QStringLiteral("POP3"), Alice, m_servers.password(Alice), QStringLiteral("pop.test.local"),
        QStringLiteral("110"), QStringLiteral("smtp.test.local"), QStringLiteral("587")));
    // With plain text allowed, the login goes through in the clear: the password reaches the peer
    // and the account is stored.
    if (allowPlain) {
        QVERIFY2(result.ok(), qPrintable(result.message));
        QVERIFY(pop3.commands().contains(QStringLiteral("PASS")));
        QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList{Alice});
        return;
    }
    // Refused with TlsRequired at the incoming step before either USER or PASS is sent, and no
    // account is written.
    QCOMPARE(result.code, OperationResult::TlsRequired);
    QCOMPARE(setup.failedStep(), AccountSetup::Incoming);
    QVERIFY2(result.message.startsWith(QStringLiteral("POP3 login test")), qPrintable(result.message));
    QVERIFY(!pop3.commands().contains(QStringLiteral("USER")));
    QVERIFY(!pop3.commands().contains(QStringLiteral("PASS")));
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_AccountSetup::offeredEncryptionIsRemembered()
{
    // Both names go to the real servers, so the offers seen are the ones Postfix and Dovecot make.
    route(m_servers.pop3Port(), m_servers.smtpSubmissionPort());
    AccountSetup setup(TransportPolicy::fromSettings());
    const OperationResult result = setup.run(keyedManual(
        QStringLiteral("POP3"), Alice, m_servers.password(Alice), QStringLiteral("pop.test.local"),
        QStringLiteral("110"), QStringLiteral("smtp.test.local"), QStringLiteral("587")));
    QVERIFY2(result.ok(), qPrintable(result.message));
    // The new account's own database is where the offers seen during set-up are kept.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Alice);
    // Later sessions are held to what the servers offered at the start.
    QCOMPARE(SmtpTlsMemory::startTlsPorts(db, QStringLiteral("smtp.test.local")), QList<quint16>{587});
    QVERIFY(Pop3TlsMemory::stlsOfferedBefore(db, QStringLiteral("pop.test.local:110")));
}

void tst_AccountSetup::cancelEndsTheTest()
{
    // A POP3 server that never greets: the test would wait its full time.
    ScriptedPop3Peer silent(ScriptedPop3Peer::Silent);
    // Only the POP3 side is silent; SMTP still goes to the harness's submission port.
    route(silent.port(), m_servers.smtpSubmissionPort());
    AccountSetup setup(TransportPolicy::fromSettings());
    QSignalSpy finished(&setup, &AccountSetup::signalFinished);
    // start returns while the test is still going, unlike run, whose result the other tests read
    // directly.
    setup.start(keyedManual(QStringLiteral("POP3"), Alice, m_servers.password(Alice),
                                     QStringLiteral("pop.test.local"), QStringLiteral("110"),
                                     QStringLiteral("smtp.test.local"), QStringLiteral("587")));
    QVERIFY(setup.isRunning());
    // After 1.5 s with no signal, the test is shown to be stuck on the silent peer rather than
    // already finished.
    QTest::qWait(1500);
    QVERIFY(finished.isEmpty());
    QElapsedTimer clock;
    clock.start();
    setup.cancel();
    // Cancel must end it within 10 s, and signalFinished must fire exactly once with the Cancelled
    // code as its first argument.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.at(0).at(0).value<OperationResult>().code, OperationResult::Cancelled);
    QVERIFY(!setup.isRunning());
    // A cancelled test creates no account.
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_AccountSetup::wrongPasswordIsNamedAsSuch_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<Outgoing>("outgoing");
    QTest::addColumn<Incoming>("incoming");
    QTest::addColumn<OperationResult::Code>("code");
    QTest::addColumn<AccountSetup::Step>("step");

    // The dialog tries the typed port again with TLS from the first byte;
    // the command line goes on to 465, here with nobody listening.
    QTest::newRow("587 STARTTLS, dialog") << Form::Dialog << Outgoing::Submission << Incoming::Pop3
                                          << OperationResult::LoginFailed << AccountSetup::Outgoing;
    QTest::newRow("587 STARTTLS, command line") << Form::CommandLine << Outgoing::Submission << Incoming::Imap
                                                << OperationResult::LoginFailed << AccountSetup::Outgoing;
    QTest::newRow("465 implicit TLS") << Form::Dialog << Outgoing::Smtps << Incoming::Pop3
                                      << OperationResult::LoginFailed << AccountSetup::Outgoing;
    // AnyPassword rows let SMTP pass, so only the incoming server, reached over STLS or STARTTLS,
    // can refuse the wrong password.
    QTest::newRow("POP3 STLS") << Form::Dialog << Outgoing::AnyPassword << Incoming::Pop3
                               << OperationResult::LoginFailed << AccountSetup::Incoming;
    QTest::newRow("IMAP STARTTLS, dialog") << Form::Dialog << Outgoing::AnyPassword << Incoming::Imap
                                           << OperationResult::LoginFailed << AccountSetup::Incoming;
    QTest::newRow("IMAP STARTTLS, command line") << Form::CommandLine << Outgoing::AnyPassword << Incoming::Imap
                                                 << OperationResult::LoginFailed << AccountSetup::Incoming;
    // A closed port must be told apart from a refused login: CannotConnect, at the step that could
    // not connect.
    QTest::newRow("SMTP port dead") << Form::Dialog << Outgoing::Dead << Incoming::Pop3
                                    << OperationResult::CannotConnect << AccountSetup::Outgoing;
    QTest::newRow("POP3 port dead") << Form::Dialog << Outgoing::AnyPassword << Incoming::Dead
                                    << OperationResult::CannotConnect << AccountSetup::Incoming;
}

void tst_AccountSetup::wrongPasswordIsNamedAsSuch()
{
    QFETCH(Form, form);
    QFETCH(Outgoing, outgoing);
    QFETCH(Incoming, incoming);
    QFETCH(OperationResult::Code, code);
    QFETCH(AccountSetup::Step, step);

    // Takes any password in plain (allowed for this host only), so the
    // incoming server's answer is the one under test.
    ScriptedSmtpPeer anyPassword({QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
                                  QStringLiteral("S: 250-plain\r\n250 AUTH PLAIN LOGIN"),
                                  QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 235 2.7.0 ok")});
    // Defaults serve the 587 rows: the harness's submission port, with sendTls false.
    quint16 smtpTarget = m_servers.smtpSubmissionPort();
    QString sendPort = QStringLiteral("587");
    bool sendTls = false;
    switch (outgoing) {
    case Outgoing::Submission:
        break;
    case Outgoing::Smtps:
        smtpTarget = m_servers.smtpsPort();
        sendPort = QStringLiteral("465");
        sendTls = true;
        break;
    case Outgoing::AnyPassword:
        // This peer only listens once started; its plain login is allowed for smtp.test.local, so
        // SMTP passes and the incoming answer decides the row.
        QVERIFY(anyPassword.start());
        smtpTarget = anyPassword.port();
        ConfigSettings::setPlainAllowedServers({QStringLiteral("smtp.test.local")});
        break;
    case Outgoing::Dead:
        smtpTarget = closedPort();
        break;
    }
    const quint16 incomingTarget = incoming == Incoming::Dead ? closedPort()
        : incoming == Incoming::Imap                          ? m_servers.imapPort()
                                                              : m_servers.pop3Port();
    // A second closed port, used for 465 in every row except the implicit-TLS one.
    const quint16 dead = closedPort();
    // Both 110 and 143 lead to incomingTarget. In the 587 command-line row, 587 goes to the
    // submission port and 465 to the dead port, so the move to 465 cannot connect, yet the row
    // still expects LoginFailed at the outgoing step. In the 465 row, 465 goes to the SMTPS port.
    qputenv(ConnectTo::EnvironmentVariable,
            QStringLiteral("mail.test.local:110:%1:%2,mail.test.local:143:%1:%2,smtp.test.local:%3:%1:%4,"
                           "smtp.test.local:465:%1:%5")
                .arg(m_servers.host())
                .arg(incomingTarget)
                .arg(sendPort)
                .arg(smtpTarget)
                .arg(sendTls ? smtpTarget : dead)
                .toUtf8());

    const bool imap = incoming == Incoming::Imap;
    // The harness's right password with a suffix, so every server refuses the login.
    const QString password = m_servers.password(Alice) + QStringLiteral("-wrong");
    const QString recPort = imap ? QStringLiteral("143") : QStringLiteral("110");
    AccountSetup::Request request;
    if (form == Form::Dialog) {
        // The last argument carries sendTls, which is true only for the 465 row.
        request = keyedManual(imap ? QStringLiteral("IMAP") : QStringLiteral("POP3"), Alice, password,
                              QStringLiteral("mail.test.local"), recPort, QStringLiteral("smtp.test.local"), sendPort,
                              false, sendTls);
    } else {
        // As "mailctl account add" builds it.
        request = AccountSetup::withServers(Alice, password, QStringLiteral("mail.test.local"), recPort,
                                            QStringLiteral("smtp.test.local"), sendPort);
        request.storedValueKey = TestProfile::storedValueKey();
        // The command-line request tests the incoming login only for IMAP, and every command-line
        // row here uses IMAP.
        request.imap = imap;
        request.incomingTest = imap;
    }
    AccountSetup setup(TransportPolicy::fromSettings());
    setup.setTimeouts(5000, 5000);
    const OperationResult result = setup.run(request);
    // QVERIFY2 rather than QCOMPARE, so that a wrong code prints the set-up's own message.
    QVERIFY2(result.code == code, qPrintable(result.message));
    QCOMPARE(setup.failedStep(), step);
    // Whatever the failure, no account is left behind.
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

QTEST_GUILESS_MAIN(tst_AccountSetup)
#include "tst_AccountSetup.moc"

// The connection sequence of every sender, against scripted loopback peers
// reached through connection redirection (the real ports 25 and 465 are
// not ours to bind).

#include "ScriptedSmtpPeer.h"
#include "TestCertificates.h"
#include "support/TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "compose/SmtpSession.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Attempts = QList<SmtpSession::Attempt>;
// Registers the attempt list with Qt's meta-type system so the plan rows can carry a whole
// expected sequence through QFETCH.
Q_DECLARE_METATYPE(Attempts)

namespace {

// Every session in these tests dials this name. route() redirects its ports to loopback, and both
// certificate sets are issued for it, so verification depends only on which CA is trusted.
const QString TestHost = QStringLiteral("smtp.test.local");

// Builds a plain-TCP step. `ends` sets endsWhenUnreachable, which marks a step whose failure to
// connect stops the whole sequence, as unreachablePlainStepEndsTheSequence expects.
SmtpSession::Attempt plainStep(quint16 port, bool ends = false)
{
    return SmtpSession::Attempt{port, SmtpClient::TcpConnection, ends};
}

// Implicit-TLS steps are always built with the end flag off, so an unreachable TLS step leaves
// room for any later step.
SmtpSession::Attempt tlsStep(quint16 port)
{
    return SmtpSession::Attempt{port, SmtpClient::SslConnection, false};
}

// Renders each step as port/type, with "!" after a step that ends the sequence. For example,
// plainStep(25, true) followed by tlsStep(465) gives "25/P! 465/S", where P and S are the numeric
// connection types. Comparing these strings makes a failed QCOMPARE print both plans readably.
QString describe(const Attempts &attempts)
{
    QStringList parts;
    for (const SmtpSession::Attempt &a : attempts)
        parts << QStringLiteral("%1/%2%3").arg(a.port).arg(a.type).arg(a.endsWhenUnreachable ? "!" : "");
    return parts.join(QLatin1Char(' '));
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The server is destroyed on return, so nothing
    // listens there afterwards and a connection to it is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The EHLO reply advertises no AUTH. Tests use only the first three lines, so the peer has no
// scripted answer for an AUTH command, and receivedStartsWith shows whether one was sent anyway.
const QStringList NoAuthPlain{QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
                              QStringLiteral("S: 250-plain\r\n250 SIZE 10240000"), QStringLiteral("C: AUTH PLAIN"),
                              QStringLiteral("S: 503 5.5.1 Error: authentication not enabled")};

// A plain port that offers AUTH but no STARTTLS and takes any password.
const QStringList PlainAuthNoStartTls{QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
                                      QStringLiteral("S: 250-plain\r\n250 AUTH PLAIN LOGIN"),
                                      QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 235 2.7.0 ok")};

// A plain port that upgrades with STARTTLS before taking the login.
QStringList startTlsLogin(const QString &reply = QStringLiteral("S: 235 2.7.0 ok"))
{
    // The "TLS" line is where the peer starts its handshake after its 220. The second EHLO and the
    // AUTH then travel encrypted. `reply` answers the AUTH, so callers can pass a 535 to make the
    // login fail.
    return {QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
            QStringLiteral("S: 250-plain\r\n250-AUTH PLAIN\r\n250 STARTTLS"), QStringLiteral("C: STARTTLS"),
            QStringLiteral("S: 220 go ahead"), QStringLiteral("TLS"), QStringLiteral("C: EHLO"),
            QStringLiteral("S: 250-plain\r\n250 AUTH PLAIN"), QStringLiteral("C: AUTH PLAIN"), reply};
}

// This script has no STARTTLS exchange because it is meant for peers started with implicitTls,
// which encrypt from the start. The default reply accepts any login.
QStringList acceptingLogin(const QString &reply = QStringLiteral("S: 235 2.7.0 ok"))
{
    return {QStringLiteral("S: 220 tls ESMTP"), QStringLiteral("C: EHLO"), QStringLiteral("S: 250-tls\r\n250 AUTH PLAIN"),
            QStringLiteral("C: AUTH PLAIN"), reply};
}

} // namespace

// Each test starts its own scripted peers, maps TestHost's logical ports onto them with route(),
// and drives one SmtpSession through open() or send(). init() and cleanup() give every test a
// fresh profile and clear the redirection afterwards.
class tst_SmtpSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void plan_data();
    void plan();

    void plainPortWithoutAuthFallsBackToImplicitTls();
    void plainPortWithoutStartTlsGetsNoPassword_data();
    void plainPortWithoutStartTlsGetsNoPassword();
    void implicitTlsAccountNeverFallsBackToPlain();
    void cancelEndsTheWait();
    void plainPortOfferingStartTlsIsUpgradedBeforeAuth();
    void unreachablePlainStepEndsTheSequence();
    void accountsOwnPortComesFirst_data();
    void accountsOwnPortComesFirst();
    void loginRefusedEverywhere();
    void plainStepTlsFailureGoesOnToImplicitTls_data();
    void plainStepTlsFailureGoesOnToImplicitTls();
    void certificateFailureEverywhere();
    void nestedSequenceIsRefused_data();
    void nestedSequenceIsRefused();

private:
    // `untrusted`: with a certificate of a CA the client does not trust.
    std::unique_ptr<ScriptedSmtpPeer> startPeer(const QStringList &script, bool implicitTls = false,
                                                bool untrusted = false);
    // Routes TestHost:logical to the loopback port, for each pair given.
    void route(const QList<QPair<quint16, quint16>> &ports);

    // Two independent CAs. init() registers only the ca.pem from m_certs, so a peer using
    // m_untrustedCerts presents a certificate the client cannot verify.
    QTemporaryDir m_certs;
    QTemporaryDir m_untrustedCerts;
    // Replaced in every init() so that settings written by one test, such as the extra CA file, do
    // not carry into the next.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_SmtpSession::initTestCase()
{
    QVERIFY(m_certs.isValid());
    QString error;
    // Certificates are made once for the whole run. Both sets name TestHost, so the trusted set
    // and the untrusted set differ only in their CA.
    QVERIFY2(TestCertificates::create(m_certs.path(), {TestHost}, &error), qPrintable(error));
    QVERIFY(m_untrustedCerts.isValid());
    QVERIFY2(TestCertificates::create(m_untrustedCerts.path(), {TestHost}, &error), qPrintable(error));
}

void tst_SmtpSession::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    // Written after the new profile exists, so every test starts with the test CA trusted.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_certs.filePath(QStringLiteral("ca.pem")));
}

void tst_SmtpSession::cleanup()
{
    // Each route() call sets this variable, so it must be cleared here. Otherwise one test's
    // redirects would reach the next test's sessions.
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_profile.reset();
}

std::unique_ptr<ScriptedSmtpPeer> tst_SmtpSession::startPeer(const QStringList &script, bool implicitTls,
                                                             bool untrusted)
{
    auto peer = std::make_unique<ScriptedSmtpPeer>(script);
    // Every peer is given a certificate. implicitTls decides whether the peer encrypts from its
    // first byte or only when its script reaches a "TLS" line.
    const QTemporaryDir &certs = untrusted ? m_untrustedCerts : m_certs;
    peer->setTls(certs.filePath(QStringLiteral("server.pem")), certs.filePath(QStringLiteral("server.key")),
                 implicitTls);
    // A null return tells the caller the peer could not start; every caller checks this with
    // QVERIFY before routing.
    if (!peer->start())
        return nullptr;
    return peer;
}

void tst_SmtpSession::route(const QList<QPair<quint16, quint16>> &ports)
{
    QStringList entries;
    for (const auto &p : ports)
        entries << QStringLiteral("%1:%2:127.0.0.1:%3").arg(TestHost).arg(p.first).arg(p.second);
    // Each call replaces the whole variable, so a test must pass all its pairs in one call.
    qputenv(ConnectTo::EnvironmentVariable, entries.join(QLatin1Char(',')).toUtf8());
}

void tst_SmtpSession::plan_data()
{
    // ownPort and ownTls are the account's own settings. plainPort and tlsPort are the fallback
    // pair the plan closes with.
    QTest::addColumn<int>("ownPort");
    QTest::addColumn<bool>("ownTls");
    QTest::addColumn<int>("plainPort");
    QTest::addColumn<int>("tlsPort");
    QTest::addColumn<Attempts>("expected");

    // When the own port equals the plain port, no extra step is added, and that plain step ends
    // the sequence if it is unreachable.
    QTest::newRow("stored row 25 without TLS: the pair only")
        << 25 << false << 25 << 465 << Attempts{plainStep(25, true), tlsStep(465)};
    // The own 587 step lacks the end flag, so an unreachable 587 still leads on to 25;
    // accountsOwnPortComesFirst exercises this.
    QTest::newRow("submission port first")
        << 587 << false << 25 << 465 << Attempts{plainStep(587), plainStep(25, true), tlsStep(465)};
    // No plain step after an encrypted one: a blocked 465 must not lead to 25.
    QTest::newRow("own implicit TLS port: TLS only")
        << 465 << true << 25 << 465 << Attempts{tlsStep(465)};
    // With the TLS flag set, port 25 becomes an implicit-TLS step. It is followed by 465, and no
    // plain step appears anywhere.
    QTest::newRow("TLS flag on port 25: TLS only")
        << 25 << true << 25 << 465 << Attempts{tlsStep(25), tlsStep(465)};
    QTest::newRow("manual set-up with TLS: the entered port alone")
        << 2465 << true << 2465 << 2465 << Attempts{tlsStep(2465)};
    // With all three ports equal and no TLS, the entered port is tried twice: first plain with the
    // end flag, then with TLS.
    QTest::newRow("manual set-up: the entered port twice")
        << 2525 << false << 2525 << 2525 << Attempts{plainStep(2525, true), tlsStep(2525)};
    QTest::newRow("command line: the given port, then 465")
        << 587 << false << 587 << 465 << Attempts{plainStep(587, true), tlsStep(465)};
}

void tst_SmtpSession::plan()
{
    QFETCH(int, ownPort);
    QFETCH(bool, ownTls);
    QFETCH(int, plainPort);
    QFETCH(int, tlsPort);
    QFETCH(Attempts, expected);

    // plan() is called without any session or network, so these rows test the ordering rules
    // alone.
    const Attempts actual = SmtpSession::plan(quint16(ownPort), ownTls, quint16(plainPort), quint16(tlsPort));
    QCOMPARE(describe(actual), describe(expected));
}

void tst_SmtpSession::plainPortWithoutAuthFallsBackToImplicitTls()
{
    // The peer is truncated after the EHLO reply that offers no AUTH. The session must move on to
    // 465 without having sent anything for AUTH.
    auto plain = startPeer(NoAuthPlain.mid(0, 3));
    auto tls = startPeer(acceptingLogin(), true);
    QVERIFY(plain && tls);
    route({{25, plain->port()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    QVERIFY(session.client());
    // Login succeeded on the implicit-TLS peer, and the connection it kept is encrypted.
    QCOMPARE(session.client()->port(), quint16(465));
    QVERIFY(session.client()->isEncrypted());
    QVERIFY2(plain->failure().isEmpty(), qPrintable(plain->failure()));
    QVERIFY2(tls->failure().isEmpty(), qPrintable(tls->failure()));
    QVERIFY(!plain->receivedStartsWith("AUTH"));
}

void tst_SmtpSession::plainPortWithoutStartTlsGetsNoPassword_data()
{
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<bool>("offeredBefore");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("why");

    QTest::newRow("not allowed") << false << false << false << QStringLiteral("does not offer STARTTLS");
    QTest::newRow("allowed for this host") << true << false << true << QString();
    // STARTTLS stripped on the way: the memory wins over the allowance.
    QTest::newRow("allowed, but offered before") << true << true << false
                                                 << QStringLiteral("offered STARTTLS before and does not now");
}

void tst_SmtpSession::plainPortWithoutStartTlsGetsNoPassword()
{
    QFETCH(bool, allowPlain);
    QFETCH(bool, offeredBefore);
    QFETCH(bool, loggedIn);
    QFETCH(QString, why);

    // When a login is expected, the full script answers AUTH. Otherwise the script stops after
    // EHLO, so any AUTH would be an unscripted command.
    auto plain = startPeer(loggedIn ? PlainAuthNoStartTls : PlainAuthNoStartTls.mid(0, 3));
    QVERIFY(plain);
    // 465 is closed, so if the plain step is refused, no other step can succeed and the result
    // must come from port 25.
    route({{25, plain->port()}, {465, closedPort()}});

    TransportPolicy policy = TransportPolicy::fromSettings();
    if (allowPlain)
        policy.plainAllowedHosts << TestHost;
    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(policy);
    // Short timeouts keep a case that wrongly waits from stalling the run.
    session.setTimeouts(5000, 5000);
    if (offeredBefore)
        session.setStartTlsOfferedBefore({25});
    if (loggedIn) {
        QCOMPARE(session.open(), SmtpSession::LoggedIn);
        QVERIFY(!session.client()->isEncrypted());
        QVERIFY(plain->receivedStartsWith("AUTH"));
        return;
    }
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QVERIFY(plain->finish());
    QVERIFY(!plain->receivedStartsWith("AUTH"));
    // The step that failed is told, not hidden behind the unreachable 465.
    QCOMPARE(session.result().code, OperationResult::TlsRequired);
    QVERIFY2(session.result().message.contains(why), qPrintable(session.result().message));
    QVERIFY2(session.result().message.contains(TestHost + QStringLiteral(":25")), qPrintable(session.result().message));
    // Port 25 did not offer STARTTLS in this session, so it is not reported for the caller to
    // remember.
    QVERIFY(session.startTlsOfferedPorts().isEmpty());
}

void tst_SmtpSession::implicitTlsAccountNeverFallsBackToPlain()
{
    // Even with plain allowed: the account asked for TLS on 465, which is
    // blocked; port 25 would take the password in clear.
    auto plain = startPeer(PlainAuthNoStartTls);
    QVERIFY(plain);
    // The order of the pairs here does not set the order of attempts; the session's plan does.
    route({{465, closedPort()}, {25, plain->port()}});

    TransportPolicy policy = TransportPolicy::fromSettings();
    policy.plainAllowedHosts << TestHost;
    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(policy);
    // Own port 465 with TLS plans tlsStep(465) alone (see the matching plan row), so 25 is never
    // dialed even though plain is allowed for the host.
    session.setAccountSettings(465, true);
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QCOMPARE(session.result().code, OperationResult::CannotConnect);
    // accepted() being false shows that not even a TCP connection reached the plain peer.
    QVERIFY(!plain->accepted());
}

void tst_SmtpSession::cancelEndsTheWait()
{
    // A server that greets and then says nothing.
    auto slow = startPeer({QStringLiteral("S: 220 slow ESMTP"), QStringLiteral("C: EHLO"), QStringLiteral("HOLD")});
    QVERIFY(slow);
    route({{25, slow->port()}, {465, closedPort()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    // With minute-long timeouts, only cancel() can end open() inside the 30-second bound checked
    // below.
    session.setTimeouts(60000, 60000);
    // The single-shot fires while open() waits, because that wait processes events; 465 is closed,
    // so no other step could log in either.
    QTimer::singleShot(200, &session, [&session] { session.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QVERIFY2(clock.elapsed() < 30000, "cancel did not end the wait");
    QCOMPARE(session.result().code, OperationResult::Cancelled);
}

void tst_SmtpSession::plainPortOfferingStartTlsIsUpgradedBeforeAuth()
{
    // Not AUTH before STARTTLS: the password must not go out in clear.
    auto plain = startPeer(startTlsLogin());
    auto tls = startPeer(acceptingLogin(), true);
    QVERIFY(plain && tls);
    route({{25, plain->port()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    // Login finished on 25 after the upgrade. The implicit-TLS peer never saw a connection,
    // because the plan stops once a step logs in.
    QCOMPARE(session.client()->port(), quint16(25));
    QVERIFY(session.client()->isEncrypted());
    QVERIFY2(plain->failure().isEmpty(), qPrintable(plain->failure()));
    QVERIFY(!tls->accepted());
    // Kept by the caller, so a later session is held to STARTTLS.
    QCOMPARE(session.startTlsOfferedPorts(), QList<quint16>{25});
}

void tst_SmtpSession::unreachablePlainStepEndsTheSequence()
{
    auto tls = startPeer(acceptingLogin(), true);
    QVERIFY(tls);
    // Port 25 is closed, and its step carries the end flag, so the working 465 peer must not be
    // tried at all.
    route({{25, closedPort()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QVERIFY(!session.client());
    QVERIFY(!session.failureDetail().isEmpty());
    // The short wait gives any late connection to 465 time to arrive before accepted() is checked.
    QTest::qWait(100);
    QVERIFY(!tls->accepted());
}

void tst_SmtpSession::accountsOwnPortComesFirst_data()
{
    QTest::addColumn<bool>("ownReachable");

    QTest::newRow("own port refuses the login") << true;
    QTest::newRow("own port unreachable") << false;
}

void tst_SmtpSession::accountsOwnPortComesFirst()
{
    QFETCH(bool, ownReachable);

    // The own peer upgrades with STARTTLS and then refuses the login with 535, while the port 25
    // peer accepts it.
    auto own = startPeer(startTlsLogin(QStringLiteral("S: 535 5.7.8 no")));
    auto plain = startPeer(startTlsLogin());
    QVERIFY(own && plain);
    // 587 is routed either to the refusing peer or to a closed port. Both rows must still end
    // logged in on 25, because the own step does not end the sequence.
    route({{587, ownReachable ? own->port() : closedPort()}, {25, plain->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    session.setAccountSettings(587, false);
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    QCOMPARE(session.client()->port(), quint16(25));
    // The 587 peer sees a connection only in the row where it is reachable.
    QCOMPARE(own->accepted(), ownReachable);
}

void tst_SmtpSession::loginRefusedEverywhere()
{
    auto plain = startPeer(startTlsLogin(QStringLiteral("S: 535 5.7.8 no")));
    // The two refusals carry different texts, so the failureDetail check shows which one is
    // reported: the reply from the last step, on 465.
    auto tls = startPeer(acceptingLogin(QStringLiteral("S: 535 5.7.8 Error: authentication failed")), true);
    QVERIFY(plain && tls);
    route({{25, plain->port()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::LoginFailed);
    QVERIFY(!session.client());
    QCOMPARE(session.failureDetail(), QStringLiteral("535 5.7.8 Error: authentication failed"));
}

void tst_SmtpSession::plainStepTlsFailureGoesOnToImplicitTls_data()
{
    QTest::addColumn<QStringList>("afterStartTls");
    QTest::addColumn<bool>("untrusted");

    // Three ways the upgrade can fail: a 454 refusal, a handshake against a certificate from the
    // untrusted CA, or the peer closing where the handshake should begin.
    QTest::newRow("STARTTLS refused") << QStringList{QStringLiteral("S: 454 4.7.0 TLS not available")} << false;
    QTest::newRow("certificate not trusted") << QStringList{QStringLiteral("S: 220 go"), QStringLiteral("TLS")} << true;
    QTest::newRow("connection closed instead of a handshake")
        << QStringList{QStringLiteral("S: 220 go"), QStringLiteral("CLOSE")} << false;
}

// The plain step was reached but could not be made safe: like a refused
// login, that is no reason to give up before the implicit-TLS port.
void tst_SmtpSession::plainStepTlsFailureGoesOnToImplicitTls()
{
    QFETCH(QStringList, afterStartTls);
    QFETCH(bool, untrusted);

    // The untrusted certificate is used only in the certificate row, and only the plain peer gets
    // it; the 465 peer stays trusted.
    auto plain = startPeer(QStringList{QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
                                       QStringLiteral("S: 250-plain\r\n250-AUTH PLAIN\r\n250 STARTTLS"),
                                       QStringLiteral("C: STARTTLS")}
                               + afterStartTls,
                           false, untrusted);
    auto tls = startPeer(acceptingLogin(), true);
    QVERIFY(plain && tls);
    route({{25, plain->port()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    QCOMPARE(session.client()->port(), quint16(465));
    QVERIFY(session.result().ok());
    QVERIFY2(tls->failure().isEmpty(), qPrintable(tls->failure()));
    // The password never went to the plain port.
    QVERIFY(!plain->receivedStartsWith("AUTH"));
}

void tst_SmtpSession::certificateFailureEverywhere()
{
    // Both peers use the untrusted CA, so every step reaches its handshake and every handshake
    // fails verification.
    auto plain = startPeer({QStringLiteral("S: 220 plain ESMTP"), QStringLiteral("C: EHLO"),
                            QStringLiteral("S: 250-plain\r\n250-AUTH PLAIN\r\n250 STARTTLS"),
                            QStringLiteral("C: STARTTLS"), QStringLiteral("S: 220 go"), QStringLiteral("TLS")},
                           false, true);
    auto tls = startPeer(acceptingLogin(), true, true);
    QVERIFY(plain && tls);
    route({{25, plain->port()}, {465, tls->port()}});

    SmtpSession session(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    // The outcome names the certificate problem rather than a plain failure to connect. The
    // message names 465, the last step tried.
    QCOMPARE(session.open(), SmtpSession::CertificateFailed);
    QVERIFY(!session.client());
    QCOMPARE(session.result().code, OperationResult::CertificateFailed);
    QVERIFY2(session.result().message.contains(TestHost + QStringLiteral(":465")), qPrintable(session.result().message));
    QVERIFY2(session.result().message.contains(QStringLiteral("certificate")), qPrintable(session.result().message));
    // Both peers are checked before their received records are inspected for AUTH.
    QVERIFY(plain->finish());
    QVERIFY(tls->finish());
    QVERIFY(!plain->receivedStartsWith("AUTH"));
    QVERIFY(!tls->receivedStartsWith("AUTH"));
}

// What a timer or queued signal tries while the session waits.
enum class Nested { Open, Send, ClientConnect };

void tst_SmtpSession::nestedSequenceIsRefused_data()
{
    QTest::addColumn<bool>("duringSend"); // else during open()
    QTest::addColumn<int>("nested");

    QTest::newRow("open during open") << false << int(Nested::Open);
    QTest::newRow("send during open") << false << int(Nested::Send);
    QTest::newRow("client connect during open") << false << int(Nested::ClientConnect);
    QTest::newRow("open during send") << true << int(Nested::Open);
    QTest::newRow("send during send") << true << int(Nested::Send);
    QTest::newRow("client connect during send") << true << int(Nested::ClientConnect);
}

void tst_SmtpSession::nestedSequenceIsRefused()
{
    QFETCH(bool, duringSend);
    QFETCH(int, nested);

    // A slow server: it waits before its greeting (open) or before accepting
    // the sender (send), so the first sequence is still waiting when the
    // timer fires.
    const QString slowGreeting = duringSend ? QStringLiteral("S: 220 tls ESMTP") : QStringLiteral("SLEEP 300");
    QStringList script{slowGreeting};
    if (!duringSend)
        script << QStringLiteral("S: 220 tls ESMTP");
    script << QStringLiteral("C: EHLO") << QStringLiteral("S: 250-tls\r\n250 AUTH PLAIN")
           << QStringLiteral("C: AUTH PLAIN") << QStringLiteral("S: 235 ok") << QStringLiteral("C: MAIL FROM:");
    if (duringSend)
        script << QStringLiteral("SLEEP 300");
    // The script allows exactly one full session: login, one message, QUIT, and then the peer
    // closes.
    script << QStringLiteral("S: 250 ok") << QStringLiteral("C: RCPT TO:") << QStringLiteral("S: 250 ok")
           << QStringLiteral("C: DATA") << QStringLiteral("S: 354 go") << QStringLiteral("DATA")
           << QStringLiteral("S: 250 queued") << QStringLiteral("C: QUIT") << QStringLiteral("CLOSE");
    auto tls = startPeer(script, true);
    QVERIFY(tls);
    // Both logical ports lead to the same peer, so whichever step the session dials reaches this
    // script.
    route({{25, tls->port()}, {465, tls->port()}});

    // Held in a unique_ptr so it can be destroyed after the peer finishes and before the nested
    // results are checked.
    auto session = std::make_unique<SmtpSession>(TestHost, QStringLiteral("u"), QStringLiteral("p"));
    session->setTransportPolicy(TransportPolicy::fromSettings());
    session->setAccountSettings(465, true);
    const QString sender = QStringLiteral("u@test.local");
    const QStringList recipients{QStringLiteral("r@test.local")};

    // Each starting value is the opposite of what the checks expect, so a nested call that never
    // ran, or that succeeded, fails its check. fired confirms the call ran exactly once.
    int fired = 0;
    SmtpSession::Outcome nestedOutcome = SmtpSession::LoggedIn;
    OperationResult nestedResult;
    bool nestedConnected = true;
    const auto nestedCall = [&] {
        ++fired;
        if (nested == int(Nested::Open))
            nestedOutcome = session->open();
        else if (nested == int(Nested::Send))
            nestedResult = session->send(sender, recipients, QStringLiteral("nested"));
        else
            nestedConnected = session->client() && session->client()->connectToHost();
    };

    if (duringSend) {
        QCOMPARE(session->open(), SmtpSession::LoggedIn);
        // Armed after open() returns, so the callback runs on the first event processing inside
        // send(), while the peer sleeps after MAIL FROM.
        QTimer::singleShot(0, this, nestedCall);
        QVERIFY2(session->send(sender, recipients, QStringLiteral("first")).ok(), qPrintable(session->result().message));
    } else {
        // Armed before open(), so the callback runs while open() waits for the delayed greeting.
        QTimer::singleShot(0, this, nestedCall);
        QCOMPARE(session->open(), SmtpSession::LoggedIn);
        QVERIFY2(session->send(sender, recipients, QStringLiteral("first")).ok(), qPrintable(session->result().message));
    }
    QVERIFY(tls->finish());
    session.reset();

    QCOMPARE(fired, 1);
    if (nested == int(Nested::Open)) {
        QCOMPARE(nestedOutcome, SmtpSession::Busy);
    } else if (nested == int(Nested::Send)) {
        QVERIFY(!nestedResult.ok());
        QVERIFY2(nestedResult.message.contains(QStringLiteral("still waiting")), qPrintable(nestedResult.message));
    } else {
        QVERIFY(!nestedConnected);
    }
    // The one sequence went through as scripted, and nothing else reached the server.
    QVERIFY2(tls->failure().isEmpty(), qPrintable(tls->failure()));
    const QList<QByteArray> received = tls->received();
    // Seven client lines were received: EHLO, AUTH, MAIL FROM, RCPT TO, DATA, the message itself
    // and QUIT. Index 5 is the message body, which must be the first send's text and not the
    // nested one's.
    QCOMPARE(received.size(), 7);
    QVERIFY(received.at(5).contains("first"));
}

// No GUI is needed, but this main still runs an event loop, which the timers and scripted peers
// rely on.
QTEST_GUILESS_MAIN(tst_SmtpSession)
#include "tst_SmtpSession.moc"

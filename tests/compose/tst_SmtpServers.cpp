// SmtpClient, the sender sequence and "mailctl account add" against the real
// Postfix and Dovecot of the test harness. The server names of the
// certificate are routed to the loopback ports through connection
// redirection, so host name verification is exercised as in real use.

#include "support/MailCtlProcess.h"
#include "support/CuttingRelay.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "compose/MimeText.h"
#include "compose/SmtpClient.h"
#include "compose/SmtpSession.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// SmtpName is the server name each route maps to a loopback port; clients always connect to this
// name, so the certificate's host name check runs against it rather than against the harness
// address.
const QString SmtpName = QStringLiteral("smtp.test.local");
const QString Alice = QStringLiteral("alice@test.local");
const QString Bob = QStringLiteral("bob@test.local");

// Waits for a message containing `token` in the user's Maildir (delivery
// through Postfix and LMTP takes a moment).
bool arrives(const ServerHarness &servers, const QString &user, const QByteArray &token)
{
    // Polls up to 100 times with a 100 ms wait between passes, so it gives up after about ten
    // seconds; each pass rereads every file under the user's Maildir but looks only at files in
    // new/ or cur/, skipping tmp/ where delivery may still be writing.
    for (int i = 0; i < 100; ++i) {
        QDirIterator it(servers.maildir(user), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains(QLatin1String("/new/")) && !path.contains(QLatin1String("/cur/")))
                continue;
            QFile f(path);
            // A file that cannot be opened is skipped in this pass and read again in the next one.
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(token))
                return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// The token joins the label, a dash, the current milliseconds and a random 32-bit number with no
// separator, as in "submit-<ms><random>", so mail left in the Maildir by earlier runs cannot match
// it.
QByteArray uniqueToken(const char *what)
{
    return QByteArray(what) + '-' + QByteArray::number(QDateTime::currentMSecsSinceEpoch())
        + QByteArray::number(QRandomGenerator::global()->generate());
}

// Builds a raw message with CRLF line ends whose subject and body carry the token; the body holds
// a line with only a dot followed by another line, so a client that did not dot-stuff would end
// DATA early and "after the dot line" would never reach the mailbox.
QString messageText(const QString &from, const QString &to, const QByteArray &token)
{
    return QStringLiteral("From: <%1>\r\nTo: <%2>\r\nSubject: %3\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\nbody of %3\r\n.\r\nafter the dot line\r\n")
        .arg(from, to, QString::fromLatin1(token));
}

using Run = MailCtlResult;

} // namespace

// Each test routes SmtpName to harness ports through the ConnectTo environment variable, then
// drives SmtpClient, SmtpSession or the mailctl binary; cleanup clears the variable so one test's
// routes never reach the next.
class tst_SmtpServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loginAndSubmit_data();
    void loginAndSubmit();
    void loginAsEveryUser_data();
    void loginAsEveryUser();
    void wrongPasswordRefused_data();
    void wrongPasswordRefused();
    void unknownRecipientRefused();

    void sessionFallsBackFromPlainWithoutAuthToImplicitTls();
    void serverDropsAfterData();
    void sessionUsesTheAccountsSubmissionPort();
    void sessionGoesOnAfterACertificateFailure_data();
    void sessionGoesOnAfterACertificateFailure();

    void accountAdd_data();
    void accountAdd();

private:
    // Replaces the whole ConnectTo variable; each pair is the port the client asks for and the
    // harness port it really reaches.
    void route(const QList<QPair<quint16, quint16>> &ports);
    Run mailctl(const QString &home, const QStringList &args, const QByteArray &input, const QByteArray &connectTo);

    // Filled once in initTestCase and read by every test and data function.
    ServerHarness m_servers;
    // Created anew in init and dropped in cleanup, so each test starts from a fresh profile.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_SmtpServers::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the SmtpError enum must be registered
    // before any spy on smtpError records it.
    qRegisterMetaType<SmtpClient::SmtpError>();
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_servers.serverNames().contains(SmtpName));
    // The untrusted ports are needed by the certificate failure tests and by the certificate rows
    // of accountAdd.
    QVERIFY(m_servers.smtpUntrustedPort() && m_servers.smtpsUntrustedPort());
}

void tst_SmtpServers::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    // Written after the profile exists so that the harness CA is present in the settings of each
    // test.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
}

void tst_SmtpServers::cleanup()
{
    // Cleared before the profile is reset; route only ever sets the variable, so without this the
    // last test's routes would stay in the environment.
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_profile.reset();
}

void tst_SmtpServers::route(const QList<QPair<quint16, quint16>> &ports)
{
    QStringList entries;
    for (const auto &p : ports)
        entries << QStringLiteral("%1:%2:%3:%4").arg(SmtpName).arg(p.first).arg(m_servers.host()).arg(p.second);
    qputenv(ConnectTo::EnvironmentVariable, entries.join(QLatin1Char(',')).toUtf8());
}

void tst_SmtpServers::loginAndSubmit_data()
{
    // The connection type and auth method are stored as int and cast back to the SmtpClient enums
    // in loginAndSubmit.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("implicitPort");
    QTest::addColumn<bool>("upgradeWhenOffered");
    QTest::addColumn<int>("method");

    QTest::newRow("STARTTLS on the submission port") << int(SmtpClient::TlsConnection) << false << false
                                                     << int(SmtpClient::AuthPlain);
    // TcpConnection plus setStartTlsWhenOffered(true): the later isEncrypted check holds only if
    // the client took the STARTTLS the submission port offers.
    QTest::newRow("plain connection upgraded on the submission port")
        << int(SmtpClient::TcpConnection) << false << true << int(SmtpClient::AuthPlain);
    QTest::newRow("implicit TLS") << int(SmtpClient::SslConnection) << true << false << int(SmtpClient::AuthPlain);
    QTest::newRow("implicit TLS, AUTH LOGIN") << int(SmtpClient::SslConnection) << true << false
                                              << int(SmtpClient::AuthLogin);
}

void tst_SmtpServers::loginAndSubmit()
{
    QFETCH(int, type);
    QFETCH(bool, implicitPort);
    QFETCH(bool, upgradeWhenOffered);
    QFETCH(int, method);

    // Implicit TLS rows use the smtps port and the others the submission port; the route maps that
    // port to itself, so SmtpName:port reaches the harness port of the same number.
    const quint16 port = implicitPort ? m_servers.smtpsPort() : m_servers.smtpSubmissionPort();
    route({{port, port}});
    const QByteArray token = uniqueToken("submit");

    EmailAddress from(Alice, QStringLiteral("Alice"));
    EmailAddress to(Bob, QStringLiteral("Bob"));
    MimeMessage envelope(true);
    envelope.setSender(&from);
    envelope.addRecipient(&to);

    SmtpClient client(SmtpName, port, SmtpClient::ConnectionType(type));
    client.setTransportPolicy(TransportPolicy::fromSettings());
    client.setStartTlsWhenOffered(upgradeWhenOffered);
    client.setUser(Alice);
    client.setPassword(m_servers.password(Alice));
    client.setAuthMethod(SmtpClient::AuthMethod(method));
    // The spy exists before connectToHost, so an error during connect, login, send or quit all
    // count against the final check of zero errors.
    QSignalSpy errors(&client, &SmtpClient::smtpError);
    QVERIFY2(client.connectToHost(), qPrintable(client.socketErrorText() + client.responseText()));
    QVERIFY(client.isEncrypted());
    QVERIFY2(client.login(), qPrintable(client.responseText()));
    QVERIFY2(client.sendMail(envelope, messageText(Alice, Bob, token)), qPrintable(client.responseText()));
    client.quit();
    QCOMPARE(errors.count(), 0);
    // The leading newline makes the match start at the beginning of the line after the dot line,
    // which arrives only if DATA did not end at that line.
    QVERIFY2(arrives(m_servers, Bob, "\nafter the dot line"), "the doubled dot line was restored by the server");
    QVERIFY(arrives(m_servers, Bob, token));
}

void tst_SmtpServers::loginAsEveryUser_data()
{
    QTest::addColumn<QString>("user");
    // Passwords with blanks, an apostrophe and non-ASCII letters go out as UTF-8.
    for (const ServerHarness::User &u : m_servers.users())
        QTest::newRow(qPrintable(u.address)) << u.address;
}

void tst_SmtpServers::loginAsEveryUser()
{
    QFETCH(QString, user);
    route({{m_servers.smtpSubmissionPort(), m_servers.smtpSubmissionPort()}});
    SmtpClient client(SmtpName, m_servers.smtpSubmissionPort(), SmtpClient::TlsConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QVERIFY(client.connectToHost());
    // The overload that takes user, password and method is used here instead of the setters.
    QVERIFY2(client.login(user, m_servers.password(user), SmtpClient::AuthPlain), qPrintable(client.responseText()));
}

void tst_SmtpServers::wrongPasswordRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("implicitPort");

    QTest::newRow("STARTTLS") << int(SmtpClient::TlsConnection) << false;
    QTest::newRow("implicit TLS") << int(SmtpClient::SslConnection) << true;
}

void tst_SmtpServers::wrongPasswordRefused()
{
    QFETCH(int, type);
    QFETCH(bool, implicitPort);

    const quint16 port = implicitPort ? m_servers.smtpsPort() : m_servers.smtpSubmissionPort();
    route({{port, port}});
    SmtpClient client(SmtpName, port, SmtpClient::ConnectionType(type));
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QVERIFY(client.connectToHost());
    // The spy starts after connectToHost, so only errors raised by the failed login are seen.
    QSignalSpy errors(&client, &SmtpClient::smtpError);
    QVERIFY(!client.login(Alice, m_servers.password(Alice) + QStringLiteral("x"), SmtpClient::AuthPlain));
    // 535 is the SMTP reply for rejected authentication credentials.
    QCOMPARE(client.responseCode(), 535);
    QVERIFY(errors.contains(QVariantList{QVariant::fromValue(SmtpClient::AuthFailed)}));
}

void tst_SmtpServers::unknownRecipientRefused()
{
    route({{m_servers.smtpsPort(), m_servers.smtpsPort()}});
    SmtpClient client(SmtpName, m_servers.smtpsPort(), SmtpClient::SslConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QVERIFY(client.connectToHost());
    QVERIFY(client.login(Alice, m_servers.password(Alice), SmtpClient::AuthPlain));
    // The spy starts after a successful login, so the PermanentFailure it must hold comes from
    // sendMail.
    QSignalSpy errors(&client, &SmtpClient::smtpError);
    QVERIFY(!client.sendMail(Alice, {QStringLiteral("nobody@test.local")}, QStringLiteral("Subject: x\r\n\r\nx")));
    // Integer division keeps only the class digit, so 550 and 554 both pass as a permanent
    // failure.
    QCOMPARE(client.responseCode() / 100, 5);
    QVERIFY(errors.contains(QVariantList{QVariant::fromValue(SmtpClient::PermanentFailure)}));
}

void tst_SmtpServers::sessionFallsBackFromPlainWithoutAuthToImplicitTls()
{
    // Port 25 leads to the plain listener and 465 to implicit TLS; the session is given only a
    // name, so the later port check of 465 shows it moved on from 25 by itself.
    route({{25, m_servers.smtpPlainPort()}, {465, m_servers.smtpsPort()}});
    const QByteArray token = uniqueToken("fallback");

    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    QCOMPARE(session.client()->port(), quint16(465));
    QVERIFY(session.client()->isEncrypted());
    QVERIFY(session.send(Alice, {Bob}, messageText(Alice, Bob, token)));
    QVERIFY(arrives(m_servers, Bob, token));
}

void tst_SmtpServers::serverDropsAfterData()
{
    // The connection breaks after the mail's text, before its final dot
    // line reaches Postfix: the send fails, nothing arrives, and sending
    // again delivers it once.
    QVERIFY(m_servers.clearMailbox(Bob));
    // The relay sits between the client and the plain Postfix port; the client connects to it by
    // address, so no route is needed.
    CuttingRelay relay(m_servers.host(), m_servers.smtpPlainPort());
    QVERIFY(relay.isListening());
    const QByteArray token = uniqueToken("dropped");
    const QString text = messageText(Alice, Bob, token);

    // The cut happens when the client is about to send the end-of-data marker, so Postfix has the
    // text but no final dot.
    relay.cutBeforeClientSends("\r\n.\r\n");
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), relay.port(), SmtpClient::TcpConnection);
        client.setResponseTimeout(20000);
        QSignalSpy errors(&client, &SmtpClient::smtpError);
        QVERIFY(client.connectToHost());
        QVERIFY(!client.sendMail(Alice, {Bob}, text));
        // Exactly one cut shows the marker was reached once and the failure came from the relay.
        QCOMPARE(relay.cuts(), 1);
        QVERIFY(!errors.isEmpty());
    }

    // From here the relay forwards everything, so the same text goes through whole.
    relay.relayAll();
    SmtpClient client(QStringLiteral("127.0.0.1"), relay.port(), SmtpClient::TcpConnection);
    QVERIFY(client.connectToHost());
    QVERIFY2(client.sendMail(Alice, {Bob}, text), qPrintable(client.responseText()));
    client.quit();
    QVERIFY(arrives(m_servers, Bob, token));
    // One message in total: the cut attempt left nothing behind and the retry was not delivered
    // twice.
    QCOMPARE(m_servers.messageCount(Bob), 1);
}

void tst_SmtpServers::sessionUsesTheAccountsSubmissionPort()
{
    // Port 25 leads nowhere: the account's own port must be enough.
    route({{587, m_servers.smtpSubmissionPort()}, {25, 1}});
    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    // The account's port is 587; the port check below shows the session used it.
    session.setAccountSettings(587, false);
    QCOMPARE(session.open(), SmtpSession::LoggedIn);
    QCOMPARE(session.client()->port(), quint16(587));
    QVERIFY(session.client()->isEncrypted());
}

void tst_SmtpServers::sessionGoesOnAfterACertificateFailure_data()
{
    QTest::addColumn<bool>("good465");

    QTest::newRow("bad certificate on 25, good 465") << true;
    QTest::newRow("bad certificates on 25 and 465") << false;
}

void tst_SmtpServers::sessionGoesOnAfterACertificateFailure()
{
    QFETCH(bool, good465);
    // Port 25 always shows the untrusted certificate; good465 picks whether 465 shows the trusted
    // or the untrusted one.
    route({{25, m_servers.smtpUntrustedPort()}, {465, good465 ? m_servers.smtpsPort() : m_servers.smtpsUntrustedPort()}});
    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    // With a good 465, the certificate failure on 25 does not stop the session; it logs in on 465.
    if (good465) {
        QCOMPARE(session.open(), SmtpSession::LoggedIn);
        QCOMPARE(session.client()->port(), quint16(465));
        return;
    }
    // When both ports fail, the session reports CertificateFailed, and the result message must
    // name the server.
    QCOMPARE(session.open(), SmtpSession::CertificateFailed);
    QCOMPARE(session.result().code, OperationResult::CertificateFailed);
    QVERIFY2(session.result().message.contains(SmtpName), qPrintable(session.result().message));
}

Run tst_SmtpServers::mailctl(const QString &home, const QStringList &args, const QByteArray &input,
                             const QByteArray &connectTo)
{
    // The route is set only in the child's environment, leaving this process's ConnectTo variable
    // untouched; the list call passes an empty value.
    return MailCtlProcess::run(home, args, input,
                               {{QString::fromLatin1(ConnectTo::EnvironmentVariable), QString::fromUtf8(connectTo)}});
}

void tst_SmtpServers::accountAdd_data()
{
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<QString>("connectTo");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QString>("reason");

    // Success rows carry an empty reason; failure rows carry text that must appear in mailctl's
    // error output.
    const QString alicePassword = m_servers.password(Alice);
    // The second step of the sequence is port 465 with TLS.
    const QString submission = QStringLiteral("smtp.test.local:587:%1:%2,smtp.test.local:465:%1:%3")
                                   .arg(m_servers.host())
                                   .arg(m_servers.smtpSubmissionPort())
                                   .arg(m_servers.smtpsPort());
    // Port 25 goes to the plain listener and 465 to implicit TLS, as in
    // sessionFallsBackFromPlainWithoutAuthToImplicitTls.
    const QString viaFallback = QStringLiteral("smtp.test.local:25:%1:%2,smtp.test.local:465:%1:%3")
                                    .arg(m_servers.host())
                                    .arg(m_servers.smtpPlainPort())
                                    .arg(m_servers.smtpsPort());
    // --smtp names port 587; the 465 route is there for the second step of the sequence.
    QTest::newRow("submission port") << "smtp.test.local:587" << submission << alicePassword << true << true << "";
    QTest::newRow("plain port without AUTH, then 465")
        << "smtp.test.local:25" << viaFallback << alicePassword << true << true << "";
    QTest::newRow("wrong password") << "smtp.test.local:587" << submission << alicePassword + "x" << true << false
                                    << "Login failed";
    // The refusal on 587 is the answer, not the silence of 465 after it.
    const QString nothingOn465 = QStringLiteral("smtp.test.local:587:%1:%2,smtp.test.local:465:%1:1")
                                     .arg(m_servers.host())
                                     .arg(m_servers.smtpSubmissionPort());
    // 465 goes to port 1, where nothing answers, so the expected "Login failed" can only come from
    // 587.
    QTest::newRow("wrong password, nothing on 465")
        << "smtp.test.local:587" << nothingOn465 << alicePassword + "x" << true << false << "Login failed";
    // 587's STARTTLS and then 465 both show a certificate of a CA not trusted.
    QTest::newRow("CA not trusted") << "smtp.test.local:587" << submission << alicePassword << false << false
                                    << QStringLiteral("The certificate of the mail server smtp.test.local could not be verified");
    // Second CA, never trusted: its ports stand for a server with a bad certificate.
    const QString untrusted25 = QStringLiteral("smtp.test.local:25:%1:%2").arg(m_servers.host()).arg(m_servers.smtpUntrustedPort());
    // --smtp has no port here, and only routes for 25 and 465 are given.
    QTest::newRow("certificate failure on 25, good 465")
        << QStringLiteral("smtp.test.local") << untrusted25 + QStringLiteral(",smtp.test.local:465:%1:%2").arg(m_servers.host()).arg(m_servers.smtpsPort())
        << alicePassword << true << true << QString();
    QTest::newRow("certificate failures on 25 and 465")
        << QStringLiteral("smtp.test.local")
        << untrusted25 + QStringLiteral(",smtp.test.local:465:%1:%2").arg(m_servers.host()).arg(m_servers.smtpsUntrustedPort())
        << alicePassword << true << false
        << QStringLiteral("The certificate of the mail server smtp.test.local could not be verified");
}

void tst_SmtpServers::accountAdd()
{
    QFETCH(QString, smtp);
    QFETCH(QString, connectTo);
    QFETCH(QString, password);
    QFETCH(bool, trustTestCa);
    QFETCH(bool, created);
    QFETCH(QString, reason);

    // A fresh home per row keeps accounts and settings from leaking between rows.
    QTemporaryDir home;
    // Without the CA entry in the config file, the harness certificates cannot be verified, which
    // the "CA not trusted" row relies on.
    if (trustTestCa) {
        QSettings config(home.filePath(QString::fromLatin1(ConfigSettings::FileName)), QSettings::IniFormat);
        config.setValue(QString::fromLatin1(ConfigSettings::ExtraCaFileKey), m_servers.caFile());
    }
    const QStringList add{QStringLiteral("account"), QStringLiteral("add"), Alice, QStringLiteral("--pop"),
                          QStringLiteral("pop.test.local"), QStringLiteral("--smtp"), smtp};
    // The password goes in on stdin followed by a newline; the routes go in through the
    // environment.
    const Run r = mailctl(home.path(), add, password.toUtf8() + '\n', connectTo.toUtf8());
    // account list needs no server, so it runs with empty input and an empty route.
    const Run list = mailctl(home.path(), {QStringLiteral("account"), QStringLiteral("list")}, {}, {});
    if (created) {
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(list.out, Alice + QLatin1Char('\n'));
    } else {
        // The run must end with a nonzero exit status other than -1.
        QVERIFY(r.status != 0 && r.status != -1);
        QVERIFY2(r.err.contains(reason), qPrintable(r.err));
        // The rejected password must not be echoed in the error output.
        QVERIFY(!r.err.contains(password));
        QCOMPARE(list.out, QString());
        // A failed add must leave no file for the account under Accounts/.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Accounts/") + Alice)));
    }
}

QTEST_GUILESS_MAIN(tst_SmtpServers)
#include "tst_SmtpServers.moc"

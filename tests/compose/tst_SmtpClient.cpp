// SmtpClient against scripted loopback peers: the replies, failures and TLS
// switches a real server cannot be made to produce on demand.

#include "ScriptedSmtpPeer.h"
#include "TestCertificates.h"
#include "support/TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "compose/MimeText.h"
#include "compose/SmtpClient.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <atomic>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Errors = QList<SmtpClient::SmtpError>;
// Registers the list of SmtpError values with the meta-type system, so a QVariant can hold it.
// This lets the Errors type serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Errors)

Q_DECLARE_METATYPE(OperationResult::Code)

namespace {

// The only name the test certificates are issued for, as passed to TestCertificates::create.
// routeTo maps it to loopback, so the client connects by this name and can verify it against the
// server certificate.
const QString TestHost = QStringLiteral("smtp.test.local");

// Takes the first argument of each captured smtpError emission, in emission order. Comparing the
// result against an expected list therefore checks the count as well as the kinds. A spy that
// caught nothing yields an empty list.
Errors errorsOf(const QSignalSpy &spy)
{
    Errors errors;
    for (const QList<QVariant> &args : spy)
        errors << args.at(0).value<SmtpClient::SmtpError>();
    return errors;
}

// The greeting and EHLO exchange most scripts start with.
QStringList greeted(const QString &ehloReply = QStringLiteral("S: 250 smtp.test.local"))
{
    // Three script steps: the peer sends a 220 greeting, expects a line from the client beginning
    // "EHLO localhost", then sends ehloReply. By default that reply is a single 250 line offering
    // no extensions.
    return {QStringLiteral("S: 220 smtp.test.local ESMTP"), QStringLiteral("C: EHLO localhost"), ehloReply};
}

} // namespace

// Qt Test calls initTestCase once, then each private slot in declaration order, with init before
// it and cleanup after it. A slot with a matching _data slot runs once per row that the _data slot
// adds.
class tst_SmtpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void connectReplies_data();
    void connectReplies();
    void silentServerTimesOutWhileEventsRun();
    void closedConnectionFailsAtOnce();
    void overlongReplyIsCutOff();

    void login_data();
    void login();

    void sendMail();
    void refusedRecipientStopsBeforeData();
    void envelopeAddressCannotAddCommands_data();
    void envelopeAddressCannotAddCommands();
    void dataPayload_data();
    void dataPayload();
    void replyReading_data();
    void replyReading();

    void plainConnectionNeverSendsStartTls();
    void startTlsDiscardsPlainBytesAndIntroducesAgain_data();
    void startTlsDiscardsPlainBytesAndIntroducesAgain();
    void startTlsRefused();
    void implicitTls();
    void certificateIsVerified_data();
    void certificateIsVerified();

    void oneSignalPerFailure_data();
    void oneSignalPerFailure();
    void nestedCallDuringAWaitIsRefused();

    void noPasswordOnPlainChannel_data();
    void noPasswordOnPlainChannel();
    void waitEndsWhenItsThreadStops_data();
    void waitEndsWhenItsThreadStops();
    void blockingWaitsLetNothingIn_data();
    void blockingWaitsLetNothingIn();
    void blockingWaitEndsOnInterruption();

private:
    // Returns null when the peer cannot start, so the caller's QVERIFY fails at its own line. With
    // tls set, the peer gets the server certificate and key from initTestCase, and implicit is
    // passed along with them.
    std::unique_ptr<ScriptedSmtpPeer> startPeer(const QStringList &script, bool tls = false, bool implicit = false);
    // The defaults route TestHost on logical port 25. The TLS tests pass 465 or 587 so that the
    // route matches the port the client is built with.
    void routeTo(quint16 port, const QString &host = TestHost, quint16 logicalPort = 25);

    // Holds ca.pem, server.pem and server.key, created once in initTestCase and shared by every
    // test.
    QTemporaryDir m_certs;
    // Recreated by init before every test and reset by cleanup after it, so each test gets its own
    // profile.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_SmtpClient::initTestCase()
{
    // QSignalSpy stores each signal argument in a QVariant, which it cannot do for smtpError's
    // SmtpError argument unless the type is registered.
    qRegisterMetaType<SmtpClient::SmtpError>();
    QVERIFY(m_certs.isValid());
    QString error;
    // The certificate names TestHost alone. The certificateIsVerified rows that connect as
    // other.test.local rely on that mismatch.
    QVERIFY2(TestCertificates::create(m_certs.path(), {TestHost}, &error), qPrintable(error));
}

void tst_SmtpClient::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    // Every test starts out trusting the test CA through settings, and
    // TransportPolicy::fromSettings reads it from there. certificateIsVerified and
    // oneSignalPerFailure clear the key to get an unknown CA.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_certs.filePath(QStringLiteral("ca.pem")));
}

void tst_SmtpClient::cleanup()
{
    // Drops the redirection set by routeTo, so one test's route cannot steer a later test's
    // connection.
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_profile.reset();
}

std::unique_ptr<ScriptedSmtpPeer> tst_SmtpClient::startPeer(const QStringList &script, bool tls, bool implicit)
{
    auto peer = std::make_unique<ScriptedSmtpPeer>(script);
    if (tls)
        peer->setTls(m_certs.filePath(QStringLiteral("server.pem")), m_certs.filePath(QStringLiteral("server.key")),
                     implicit);
    if (!peer->start())
        return nullptr;
    return peer;
}

void tst_SmtpClient::routeTo(quint16 port, const QString &host, quint16 logicalPort)
{
    qputenv(ConnectTo::EnvironmentVariable,
            QStringLiteral("%1:%2:127.0.0.1:%3").arg(host).arg(logicalPort).arg(port).toUtf8());
}

void tst_SmtpClient::connectReplies_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("connected");
    // 0 here means the client never read a complete reply code. In that case connectReplies
    // ignores the errors column and expects one ResponseTimeout.
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<Errors>("errors");

    // Only the line with a space after the code ends the reply, so the three "250-" continuation
    // lines must be read through to the "250 AUTH" line.
    QTest::newRow("multi-line EHLO reply read to its last line")
        << greeted(QStringLiteral("S: 250-smtp.test.local\r\n250-PIPELINING\r\n250-SIZE 1000\r\n250 AUTH PLAIN LOGIN"))
        << true << 250 << Errors{};
    // The "S+" step leaves the bytes "250-a\r\n25" without a final line end. They join the next
    // write "0 b" to make the closing line "250 b", so the reply is complete only after both
    // writes. The "C: EHLO" step accepts the client's "EHLO localhost".
    QTest::newRow("EHLO reply split across writes")
        << QStringList{QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO"), QStringLiteral("S+ 250-a\r\n25"),
                       QStringLiteral("S: 0 b")}
        << true << 250 << Errors{};
    // A final line holding only "250", with no space or text after it, still ends the reply.
    QTest::newRow("last line with the bare code ends the reply")
        << greeted(QStringLiteral("S: 250-smtp.test.local\r\n250")) << true << 250 << Errors{};
    // A 4xx greeting is reported as ServerRefused. HOLD keeps the connection open, so the failure
    // must come from the reply code and not from a close.
    QTest::newRow("greeting 421")
        << QStringList{QStringLiteral("S: 421 4.3.2 too busy"), QStringLiteral("HOLD")} << false << 421
        << Errors{SmtpClient::ServerRefused};
    // A 5xx greeting is reported as PermanentFailure rather than ServerRefused.
    QTest::newRow("greeting 554")
        << QStringList{QStringLiteral("S: 554 5.7.1 go away"), QStringLiteral("HOLD")} << false << 554
        << Errors{SmtpClient::PermanentFailure};
    // This greeting has no reply code, so it never completes a reply. The client waits out the
    // 1000 ms set below and signals ResponseTimeout, even though this row's errors column is
    // empty.
    QTest::newRow("greeting not a reply code")
        << QStringList{QStringLiteral("S: SSH-2.0-OpenSSH_9.2")} << false << 0 << Errors{};
    // The greeting succeeds, but a 5xx answer to EHLO still fails the connect with
    // PermanentFailure.
    QTest::newRow("EHLO refused")
        << greeted(QStringLiteral("S: 502 5.5.2 no EHLO here")) << false << 502
        << Errors{SmtpClient::PermanentFailure};
}

void tst_SmtpClient::connectReplies()
{
    QFETCH(QStringList, script);
    QFETCH(bool, connected);
    QFETCH(int, responseCode);
    QFETCH(Errors, errors);

    auto peer = startPeer(script);
    QVERIFY(peer);
    routeTo(peer->port());
    SmtpClient client(TestHost, 25, SmtpClient::TcpConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    // Short enough for the garbage greeting row, which never ends a reply.
    client.setResponseTimeout(1000);
    QSignalSpy spy(&client, &SmtpClient::smtpError);

    // connectToHost covers the greeting and EHLO. responseCode afterwards holds the code of the
    // last reply read, or 0 when none completed.
    QCOMPARE(client.connectToHost(), connected);
    QCOMPARE(client.responseCode(), responseCode);
    if (responseCode != 0)
        QCOMPARE(errorsOf(spy), errors);
    else
        QCOMPARE(errorsOf(spy), Errors{SmtpClient::ResponseTimeout});
    // The peer's failure text must be empty; when it is not, it becomes the failure message.
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
}

void tst_SmtpClient::silentServerTimesOutWhileEventsRun()
{
    // The peer accepts the connection and then sends nothing, not even a greeting.
    auto peer = startPeer({QStringLiteral("HOLD")});
    QVERIFY(peer);
    // This test has no route: the client dials the peer's loopback address and port directly.
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    // 400 ms at a 20 ms tick allows about 20 ticks if the wait keeps processing events. Five is
    // the bound that is checked.
    client.setResponseTimeout(400);
    QSignalSpy spy(&client, &SmtpClient::smtpError);

    // A window's timers and repaints run on the same thread; they must keep
    // running while the client waits.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!client.connectToHost());
    // 5000 ms is far above 400 ms, so only a wait the time-out failed to end would trip this.
    QVERIFY2(clock.elapsed() < 5000, "the response time-out bounds the wait");
    QCOMPARE(errorsOf(spy), Errors{SmtpClient::ResponseTimeout});
    // Fewer than five ticks would mean the wait held the thread without running its timers.
    QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("only %1 timer ticks while waiting").arg(ticks)));
}

void tst_SmtpClient::closedConnectionFailsAtOnce()
{
    // The peer closes the socket right after reading EHLO, without answering it.
    auto peer = startPeer({QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO"), QStringLiteral("CLOSE")});
    QVERIFY(peer);
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
    // No response time-out is set, so the client's default applies. The connect must still fail
    // within the 10 s checked below.
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!client.connectToHost());
    QVERIFY2(clock.elapsed() < 10000, "a closed connection is not waited out for the full response time-out");
}

void tst_SmtpClient::overlongReplyIsCutOff()
{
    QStringList script{QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO")};
    // Each line is "250-" plus 1000 characters, 1004 in all. One hundred of them make about 100 KB
    // of continuation lines with no final line, so the reply never ends.
    const QString line = QStringLiteral("250-") + QString(1000, QLatin1Char('x'));
    for (int i = 0; i < 100; ++i)
        script << QStringLiteral("S: ") + line;
    auto peer = startPeer(script);
    QVERIFY(peer);
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QSignalSpy spy(&client, &SmtpClient::smtpError);
    QVERIFY(!client.connectToHost());
    // The endless reply must end in exactly one ResponseTimeout signal and a failed connect.
    QCOMPARE(errorsOf(spy), Errors{SmtpClient::ResponseTimeout});
}

void tst_SmtpClient::login_data()
{
    // Held as an int and cast back to SmtpClient::AuthMethod in login(), because the enum itself
    // is not registered as a data column type.
    QTest::addColumn<int>("method");
    QTest::addColumn<QStringList>("exchange");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<Errors>("errors");

    // User "u", password "p".
    QTest::newRow("plain accepted")
        << int(SmtpClient::AuthPlain)
        << QStringList{QStringLiteral("C: AUTH PLAIN AHUAcA=="), QStringLiteral("S: 235 2.7.0 ok")} << true << Errors{};
    QTest::newRow("plain refused")
        << int(SmtpClient::AuthPlain)
        << QStringList{QStringLiteral("C: AUTH PLAIN AHUAcA=="), QStringLiteral("S: 535 5.7.8 bad credentials")}
        << false << Errors{SmtpClient::AuthFailed};
    // In the AUTH LOGIN exchange the server prompts twice with 334. The client answers the first
    // prompt with the encoded user name and the second with the encoded password.
    QTest::newRow("login accepted")
        << int(SmtpClient::AuthLogin)
        << QStringList{QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 334 VXNlcm5hbWU6"), QStringLiteral("C: dQ=="),
                       QStringLiteral("S: 334 UGFzc3dvcmQ6"), QStringLiteral("C: cA=="), QStringLiteral("S: 235 ok")}
        << true << Errors{};
    // A 5xx refusal of the method itself also ends as AuthFailed.
    QTest::newRow("login method not offered")
        << int(SmtpClient::AuthLogin)
        << QStringList{QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 504 5.5.4 unrecognised")} << false
        << Errors{SmtpClient::AuthFailed};
    // A 4xx answer after the password is still AuthFailed. Login failures are reported the same
    // way whatever the reply class.
    QTest::newRow("login password refused")
        << int(SmtpClient::AuthLogin)
        << QStringList{QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 334 VXNlcm5hbWU6"), QStringLiteral("C: dQ=="),
                       QStringLiteral("S: 334 UGFzc3dvcmQ6"), QStringLiteral("C: cA=="),
                       QStringLiteral("S: 454 4.7.0 try later")}
        << false << Errors{SmtpClient::AuthFailed};
    // The script ends once the AUTH line has arrived, so no reply comes. The 500 ms time-out set
    // in login() then yields ResponseTimeout.
    QTest::newRow("no answer to AUTH")
        << int(SmtpClient::AuthPlain) << QStringList{QStringLiteral("C: AUTH PLAIN")} << false
        << Errors{SmtpClient::ResponseTimeout};
}

void tst_SmtpClient::login()
{
    QFETCH(int, method);
    QFETCH(QStringList, exchange);
    QFETCH(bool, loggedIn);
    QFETCH(Errors, errors);

    // Over TLS: a password never goes out on a plain channel.
    auto peer = startPeer(greeted() + exchange, true, true);
    QVERIFY(peer);
    // The route's logical port must be 465 to match the port the client is built with below.
    routeTo(peer->port(), TestHost, 465);
    SmtpClient client(TestHost, 465, SmtpClient::SslConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    client.setResponseTimeout(500);
    client.setUser(QStringLiteral("u"));
    client.setPassword(QStringLiteral("p"));
    client.setAuthMethod(SmtpClient::AuthMethod(method));
    QVERIFY(client.connectToHost());
    // The spy is made only after connectToHost succeeded, so it records nothing but login's
    // signals.
    QSignalSpy spy(&client, &SmtpClient::smtpError);
    QCOMPARE(client.login(), loggedIn);
    QCOMPARE(errorsOf(spy), errors);
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
}

void tst_SmtpClient::sendMail()
{
    // The RCPT order To, Cc, Bcc in this script differs from the order the recipients are added
    // below, Bcc, Cc, To. The client must send them by kind, not by insertion order. The "DATA"
    // step takes the whole message body from the client.
    auto peer = startPeer(greeted()
                          + QStringList{QStringLiteral("C: MAIL FROM: <me@test.local>"), QStringLiteral("S: 250 ok"),
                                        QStringLiteral("C: RCPT TO: <to@test.local>"), QStringLiteral("S: 250 ok"),
                                        QStringLiteral("C: RCPT TO: <cc@test.local>"), QStringLiteral("S: 250 ok"),
                                        QStringLiteral("C: RCPT TO: <hidden@test.local>"), QStringLiteral("S: 250 ok"),
                                        QStringLiteral("C: DATA"), QStringLiteral("S: 354 go ahead"),
                                        QStringLiteral("DATA"), QStringLiteral("S: 250 2.0.0 queued"),
                                        QStringLiteral("C: QUIT")});
    QVERIFY(peer);

    EmailAddress sender(QStringLiteral("me@test.local"), QStringLiteral("Me Myself"));
    EmailAddress to(QStringLiteral("to@test.local"), QStringLiteral("To Person"));
    EmailAddress cc(QStringLiteral("cc@test.local"));
    EmailAddress bcc(QStringLiteral("hidden@test.local"), QStringLiteral("Hidden"));
    // A line holding a lone dot and a line that begins with a dot. Both must go out dot-stuffed.
    MimeText body(QStringLiteral("first\r\n.\r\n.hidden line"));
    MimeMessage message(true);
    message.setSender(&sender);
    message.addRecipient(&bcc, MimeMessage::Bcc);
    message.addRecipient(&cc, MimeMessage::Cc);
    message.addRecipient(&to, MimeMessage::To);
    message.setSubject(QStringLiteral("dots"));
    message.addPart(&body);
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
        client.setTransportPolicy(TransportPolicy::fromSettings());
        QVERIFY(client.connectToHost());
        // renderedText() is the full message text, headers included, that sendMail submits after
        // the envelope.
        QVERIFY(client.sendMail(message, message.renderedText()));
        QCOMPARE(client.responseCode(), 250);
        client.quit();
    }
    // This runs after the client's scope has closed, which destroys the client and its connection.
    // The peer then has every line the client sent.
    QVERIFY(peer->finish());
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
    // Entries 0 to 5 are EHLO, MAIL FROM, the three RCPT TO lines and DATA. Entry 6 is the message
    // body. value() returns an empty array if there are fewer entries, so the checks below fail
    // rather than crash.
    const QByteArray data = peer->received().value(6);
    // A lone "." line would end the submission early; it goes out doubled.
    QVERIFY2(data.contains("\r\nfirst\r\n..\r\n..hidden line\r\n"), data.constData());
    // The To header keeps the display name.
    QVERIFY(data.contains("To: To Person <to@test.local>"));
    // The Bcc address must appear only in its RCPT command, never in the submitted text.
    QVERIFY(!data.contains("hidden@"));
}

void tst_SmtpClient::refusedRecipientStopsBeforeData()
{
    // "C: MAIL FROM:" accepts the client's full MAIL FROM line. The script stops after the 550, so
    // any further command would be unscripted.
    auto peer = startPeer(greeted()
                          + QStringList{QStringLiteral("C: MAIL FROM:"), QStringLiteral("S: 250 ok"),
                                        QStringLiteral("C: RCPT TO: <nobody@test.local>"),
                                        QStringLiteral("S: 550 5.1.1 no such user")});
    QVERIFY(peer);
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
        client.setTransportPolicy(TransportPolicy::fromSettings());
        client.setResponseTimeout(500);
        QVERIFY(client.connectToHost());
        QSignalSpy spy(&client, &SmtpClient::smtpError);
        QVERIFY(!client.sendMail(QStringLiteral("me@test.local"),
                                 {QStringLiteral("nobody@test.local"), QStringLiteral("other@test.local")},
                                 QStringLiteral("text")));
        // A 5xx refusal of a recipient gives one PermanentFailure signal, and sendMail returns
        // false.
        QCOMPARE(errorsOf(spy), Errors{SmtpClient::PermanentFailure});
    }
    // The client has gone: the peer holds every line it was ever sent.
    QVERIFY(peer->finish());
    // The second recipient must never be sent: the first refusal ends the transaction.
    QVERIFY(!peer->receivedStartsWith("RCPT TO: <other"));
    QVERIFY(!peer->receivedStartsWith("DATA"));
}

void tst_SmtpClient::envelopeAddressCannotAddCommands_data()
{
    // Each row holds a sender or recipient that is empty or that, placed inside "<...>", would add
    // a line or a parameter to the command.
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");

    // The CR LF would end the RCPT line and start a second RCPT command for another address.
    QTest::newRow("line break in recipient")
        << QStringLiteral("me@test.local") << QStringLiteral("a@test.local>\r\nRCPT TO: <evil@test.local");
    // A bare LF must be treated like CR LF; here it would add an RSET command after MAIL FROM.
    QTest::newRow("bare LF in sender") << QStringLiteral("me@test.local>\nRSET") << QStringLiteral("a@test.local");
    // The ">" would close the address and leave NOTIFY=NEVER as a parameter of the command.
    QTest::newRow("angle bracket in recipient") << QStringLiteral("me@test.local") << QStringLiteral("a@x> NOTIFY=NEVER");
    QTest::newRow("empty recipient") << QStringLiteral("me@test.local") << QString();
}

void tst_SmtpClient::envelopeAddressCannotAddCommands()
{
    QFETCH(QString, sender);
    QFETCH(QString, recipient);

    auto peer = startPeer(greeted());
    QVERIFY(peer);
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
        client.setTransportPolicy(TransportPolicy::fromSettings());
        QVERIFY(client.connectToHost());
        // Each row must fail sendMail outright.
        QVERIFY(!client.sendMail(sender, {recipient}, QStringLiteral("text")));
    }
    QVERIFY(peer->finish());
    // Only EHLO was received, so the bad address was refused before any envelope command, MAIL
    // FROM included, went out.
    QCOMPARE(peer->received().size(), 1); // EHLO only
}

void tst_SmtpClient::replyReading_data()
{
    // takeReply is fed this byte stream and must remove exactly one complete reply from its front.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("left");

    // Reading stops after "250 c", the line whose code is followed by a space. The next reply,
    // "354 go", is left in the stream for the next call.
    QTest::newRow("multi-line") << QByteArray("250-a\r\n250-b\r\n250 c\r\n354 go\r\n") << true << 250 << 3
                                << QByteArray("354 go\r\n");
    // A bare LF ends a line as well, and a code with nothing after it closes the reply.
    QTest::newRow("bare code") << QByteArray("250\n") << true << 250 << 1 << QByteArray();
    // The last line has no line end, so no reply is complete. takeReply returns false and leaves
    // the stream unchanged, ready for more bytes.
    QTest::newRow("incomplete") << QByteArray("250-a\r\n250 b") << false << 0 << 0
                                << QByteArray("250-a\r\n250 b");
    // Found by fuzzing: a sign in front of two digits read as a code.
    QTest::newRow("signed code") << QByteArray("-50  {ec\0\0\0\0con\n\r\n", 18) << true << 0 << 1
                                 << QByteArray("\r\n");
    // A leading plus sign is not accepted as part of a code either. The line is consumed with code
    // 0 and nothing is left.
    QTest::newRow("plus sign") << QByteArray("+25 ok\r\n") << true << 0 << 1 << QByteArray();
}

void tst_SmtpClient::replyReading()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, complete);
    QFETCH(int, code);
    QFETCH(int, lines);
    QFETCH(QByteArray, left);
    QStringList taken;
    // Starting at -1 shows that takeReply really wrote the code, since every expected code here is
    // 0 or more.
    int takenCode = -1;
    QCOMPARE(SmtpClient::takeReply(stream, &taken, &takenCode), complete);
    // Code and line count are defined only for a complete reply, so they are checked only then.
    if (complete) {
        QCOMPARE(takenCode, code);
        QCOMPARE(taken.size(), lines);
    }
    QCOMPARE(stream, left);
}

void tst_SmtpClient::dataPayload_data()
{
    QTest::addColumn<QString>("text");
    // The payload is what dataPayload makes of the body: CR LF line ends, stuffed leading dots and
    // a closing CR LF. None of the expected payloads holds the lone "." line that ends a
    // submission.
    QTest::addColumn<QByteArray>("payload");

    // Even an empty body gives a single CR LF.
    QTest::newRow("empty") << QString() << QByteArray("\r\n");
    // A closing CR LF already in the text is kept, and one more is added after it.
    QTest::newRow("line end kept, one more added") << QStringLiteral("a\r\n") << QByteArray("a\r\n\r\n");
    QTest::newRow("lone dot line") << QStringLiteral("a\r\n.\r\nb") << QByteArray("a\r\n..\r\nb\r\n");
    QTest::newRow("dot at the very start") << QStringLiteral(".a") << QByteArray("..a\r\n");
    // A line that begins with two dots gets a third; stuffing adds one dot to any line that begins
    // with one.
    QTest::newRow("two dots get a third") << QStringLiteral("x\r\n..") << QByteArray("x\r\n...\r\n");
    QTest::newRow("dot inside a line untouched") << QStringLiteral("a.b\r\n x.") << QByteArray("a.b\r\n x.\r\n");
    // Line ends are normalised before stuffing, so a dot after a bare LF counts as starting a
    // line.
    QTest::newRow("bare LF made CR LF and stuffed") << QStringLiteral("a\n.\nb") << QByteArray("a\r\n..\r\nb\r\n");
    QTest::newRow("bare CR made CR LF and stuffed") << QStringLiteral("a\r.\rb") << QByteArray("a\r\n..\r\nb\r\n");
    // If only the CR LF counted as a line end, a dot after a bare LF would slip through as the
    // end-of-data line. Normalising first makes it a stuffed line.
    QTest::newRow("LF dot CR LF cannot end the data") << QStringLiteral("a\n.\r\nb") << QByteArray("a\r\n..\r\nb\r\n");
    // The text is encoded as UTF-8, and the dot is doubled even when a multi-byte character
    // follows it.
    QTest::newRow("UTF-8") << QStringLiteral("主题\r\n.好") << QByteArray("\xe4\xb8\xbb\xe9\xa2\x98\r\n..\xe5\xa5\xbd\r\n");
}

void tst_SmtpClient::dataPayload()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, payload);
    QCOMPARE(SmtpClient::dataPayload(text), payload);
}

void tst_SmtpClient::plainConnectionNeverSendsStartTls()
{
    // The server offers STARTTLS. The client is plain and setStartTlsWhenOffered is never called,
    // so the offer must be ignored.
    auto peer = startPeer(greeted(QStringLiteral("S: 250-smtp.test.local\r\n250-STARTTLS\r\n250 AUTH PLAIN")));
    QVERIFY(peer);
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
        client.setTransportPolicy(TransportPolicy::fromSettings());
        QVERIFY(client.connectToHost());
        QVERIFY(!client.isEncrypted());
        // Each extension is the first word of an EHLO line after the first. "AUTH PLAIN" counts as
        // "AUTH", and the first line, the server name, is not an extension.
        QCOMPARE(client.extensions(), (QStringList{QStringLiteral("STARTTLS"), QStringLiteral("AUTH")}));
        client.quit();
    }
    QVERIFY(peer->finish());
    // Exactly two commands arrived, EHLO and QUIT; STARTTLS was never sent.
    QCOMPARE(peer->received(), (QList<QByteArray>{"EHLO localhost", "QUIT"}));
}

void tst_SmtpClient::startTlsDiscardsPlainBytesAndIntroducesAgain_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("upgradeWhenOffered");

    // Two ways to reach STARTTLS: a TlsConnection asks for it, and a TcpConnection upgrades only
    // because upgradeWhenOffered is set.
    QTest::newRow("TlsConnection") << int(SmtpClient::TlsConnection) << false;
    QTest::newRow("plain connection upgraded when offered") << int(SmtpClient::TcpConnection) << true;
}

void tst_SmtpClient::startTlsDiscardsPlainBytesAndIntroducesAgain()
{
    QFETCH(int, type);
    QFETCH(bool, upgradeWhenOffered);

    // The 220 and a forged reply arrive together; the forged one was sent in
    // clear and must not be taken for the answer to the encrypted EHLO.
    auto peer = startPeer(greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS"))
                              + QStringList{QStringLiteral("C: STARTTLS"),
                                            QStringLiteral("S: 220 2.0.0 go ahead\r\n250 forged"), QStringLiteral("TLS"),
                                            QStringLiteral("C: EHLO localhost"),
                                            QStringLiteral("S: 250-smtp.test.local\r\n250 AUTH PLAIN"),
                                            QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 235 ok")},
                          true);
    QVERIFY(peer);
    routeTo(peer->port());
    SmtpClient client(TestHost, 25, SmtpClient::ConnectionType(type));
    client.setTransportPolicy(TransportPolicy::fromSettings());
    client.setStartTlsWhenOffered(upgradeWhenOffered);
    // On failure the message combines the client's socket error text with the peer's failure text,
    // covering both ends of the handshake.
    QVERIFY2(client.connectToHost(), qPrintable(client.socketErrorText() + peer->failure()));
    QVERIFY(client.isEncrypted());
    // Only what the server offered after the switch counts.
    QCOMPARE(client.extensions(), QStringList{QStringLiteral("AUTH")});
    // The script's "C: AUTH PLAIN" step accepts the encoded credentials after it. A 235 reply
    // means the answer was read from the encrypted stream and not from the forged 250.
    QVERIFY(client.login(QStringLiteral("u"), QStringLiteral("p"), SmtpClient::AuthPlain));
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
}

void tst_SmtpClient::startTlsRefused()
{
    // The server offers STARTTLS and then refuses it with a 4xx.
    auto peer = startPeer(greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS")) + QStringList{QStringLiteral("C: STARTTLS"), QStringLiteral("S: 454 4.7.0 TLS not available")});
    QVERIFY(peer);
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TlsConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QSignalSpy spy(&client, &SmtpClient::smtpError);
    // A TlsConnection must not fall back to plain when STARTTLS is refused. The connect fails and
    // signals ServerRefused.
    QVERIFY(!client.connectToHost());
    QCOMPARE(errorsOf(spy), Errors{SmtpClient::ServerRefused});
}

void tst_SmtpClient::implicitTls()
{
    // With implicit TLS the handshake comes before the greeting. After it the script is the same
    // plain exchange, with the full AUTH PLAIN line expected.
    auto peer = startPeer(greeted() + QStringList{QStringLiteral("C: AUTH PLAIN AHUAcA=="), QStringLiteral("S: 235 ok")},
                          true, true);
    QVERIFY(peer);
    routeTo(peer->port(), TestHost, 465);
    SmtpClient client(TestHost, 465, SmtpClient::SslConnection);
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QVERIFY2(client.connectToHost(), qPrintable(client.socketErrorText() + peer->failure()));
    QVERIFY(client.isEncrypted());
    // login is called straight after the connect, with no other step in between.
    QVERIFY(client.login(QStringLiteral("u"), QStringLiteral("p"), SmtpClient::AuthPlain));
}

void tst_SmtpClient::certificateIsVerified_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustTestCa");
    // The rows cross two causes of failure, an unknown CA and a name not on the certificate, with
    // both TLS modes.
    QTest::addColumn<int>("type");

    QTest::newRow("unknown CA, implicit TLS") << TestHost << false << int(SmtpClient::SslConnection);
    QTest::newRow("unknown CA, STARTTLS") << TestHost << false << int(SmtpClient::TlsConnection);
    QTest::newRow("name not on the certificate, implicit TLS")
        << QStringLiteral("other.test.local") << true << int(SmtpClient::SslConnection);
    QTest::newRow("name not on the certificate, STARTTLS")
        << QStringLiteral("other.test.local") << true << int(SmtpClient::TlsConnection);
}

void tst_SmtpClient::certificateIsVerified()
{
    QFETCH(QString, host);
    QFETCH(bool, trustTestCa);
    QFETCH(int, type);

    // Clearing the key that init set leaves the test CA untrusted.
    if (!trustTestCa)
        ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    const bool implicit = type == SmtpClient::SslConnection;
    // In the STARTTLS rows the script runs on to a second EHLO, which a client that rejects the
    // certificate never reaches.
    auto peer = implicit ? startPeer(greeted(), true, true)
                         : startPeer(greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS"))
                                         + QStringList{QStringLiteral("C: STARTTLS"), QStringLiteral("S: 220 go"),
                                                       QStringLiteral("TLS"), QStringLiteral("C: EHLO"),
                                                       QStringLiteral("S: 250 ok")},
                                     true);
    QVERIFY(peer);
    routeTo(peer->port(), host, 587);
    SmtpClient client(host, 587, SmtpClient::ConnectionType(type));
    client.setTransportPolicy(TransportPolicy::fromSettings());
    QSignalSpy spy(&client, &SmtpClient::smtpError);
    // The connect must fail, the connection must not be reported as encrypted, and the socket
    // error text must say why.
    QVERIFY(!client.connectToHost());
    QVERIFY(!client.isEncrypted());
    QVERIFY(errorsOf(spy).contains(SmtpClient::ConnectFailed));
    QVERIFY(!client.socketErrorText().isEmpty());
}

// How far a row's client goes: connect, then log in, then send.
enum class Reach { Connect, Login, Send };

void tst_SmtpClient::oneSignalPerFailure_data()
{
    // With no script, oneSignalPerFailure takes a port from a listener that is already gone, so
    // nothing answers there.
    QTest::addColumn<QStringList>("script"); // empty: nothing listens
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("reach");
    QTest::addColumn<Errors>("errors");
    // Besides the signals, each row sets the code that result() must carry after the last stage
    // that ran.
    QTest::addColumn<OperationResult::Code>("code");
    QTest::addColumn<QString>("quoted"); // the peer's words the message must carry

    const int plain = SmtpClient::TcpConnection;
    const int implicitTls = SmtpClient::SslConnection;
    const int startTls = SmtpClient::TlsConnection;
    const QStringList loginOk{QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 235 ok")};
    const QStringList mailFromOk{QStringLiteral("C: MAIL FROM:"), QStringLiteral("S: 250 ok")};
    const QStringList rcptOk{QStringLiteral("C: RCPT TO:"), QStringLiteral("S: 250 ok")};
    const QStringList dataOk{QStringLiteral("C: DATA"), QStringLiteral("S: 354 go ahead"), QStringLiteral("DATA")};
    const QStringList startTlsOk{QStringLiteral("C: STARTTLS"), QStringLiteral("S: 220 go"), QStringLiteral("TLS")};
    // Shortens QTest::newRow so the many rows below fit; each row's values are streamed onto the
    // returned QTestData.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    row("nothing listens") << QStringList() << plain << true << int(Reach::Connect)
                           << Errors{SmtpClient::ConnectFailed} << OperationResult::CannotConnect << QString();
    // The certificate is not trusted because the row sets trusted to false, so the policy gets no
    // CA file. The message must mention "certificate".
    row("implicit TLS, unknown CA") << greeted() << implicitTls << false << int(Reach::Connect)
                                    << Errors{SmtpClient::ConnectFailed} << OperationResult::CertificateFailed
                                    << QStringLiteral("certificate");
    row("STARTTLS, unknown CA") << greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS")) + startTlsOk << startTls << false
                                << int(Reach::Connect) << Errors{SmtpClient::ConnectFailed}
                                << OperationResult::CertificateFailed << QStringLiteral("certificate");
    // The quoted text is the peer's whole reply line, code and enhanced status included, in double
    // quotes.
    row("greeting 421") << QStringList{QStringLiteral("S: 421 4.3.2 too busy"), QStringLiteral("HOLD")} << plain
                        << true << int(Reach::Connect) << Errors{SmtpClient::ServerRefused}
                        << OperationResult::PeerRefused << QStringLiteral("\"421 4.3.2 too busy\"");
    row("greeting 554") << QStringList{QStringLiteral("S: 554 5.7.1 go away")} << plain << true << int(Reach::Connect)
                        << Errors{SmtpClient::PermanentFailure} << OperationResult::PeerRefused
                        << QStringLiteral("\"554 5.7.1 go away\"");
    row("no greeting") << QStringList{QStringLiteral("HOLD")} << plain << true << int(Reach::Connect)
                       << Errors{SmtpClient::ResponseTimeout} << OperationResult::TimedOut << QString();
    // Here the signal and the result differ: the close is signalled as ResponseTimeout, but
    // result() reports PeerRefused with "closed" in the message.
    row("closed after the greeting")
        << QStringList{QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO"), QStringLiteral("CLOSE")} << plain << true
        << int(Reach::Connect) << Errors{SmtpClient::ResponseTimeout} << OperationResult::PeerRefused
        << QStringLiteral("closed");
    row("EHLO 502") << greeted(QStringLiteral("S: 502 5.5.2 no")) << plain << true << int(Reach::Connect)
                    << Errors{SmtpClient::PermanentFailure} << OperationResult::PeerRefused
                    << QStringLiteral("\"502 5.5.2 no\"");
    row("STARTTLS 454") << greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS")) + QStringList{QStringLiteral("C: STARTTLS"), QStringLiteral("S: 454 4.7.0 no TLS")}
                        << startTls << true << int(Reach::Connect) << Errors{SmtpClient::ServerRefused}
                        << OperationResult::PeerRefused << QStringLiteral("\"454 4.7.0 no TLS\"");
    // A 450 continuation line inside an otherwise good EHLO reply must not fail the connect: no
    // signals and an Ok result.
    row("4xx line inside a good EHLO reply") << greeted(QStringLiteral("S: 250-a\r\n450-odd\r\n250 ok")) << plain
                                             << true << int(Reach::Connect) << Errors{} << OperationResult::Ok
                                             << QString();
    // The login rows use implicit TLS, because the client sends no password on a plain channel.
    row("login 535") << greeted() + QStringList{QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 535 5.7.8 bad")}
                     << implicitTls << true << int(Reach::Login) << Errors{SmtpClient::AuthFailed}
                     << OperationResult::LoginFailed << QStringLiteral("\"535 5.7.8 bad\"");
    // A 4xx on AUTH ends as LoginFailed just as a 5xx does.
    row("login 454") << greeted() + QStringList{QStringLiteral("C: AUTH PLAIN"), QStringLiteral("S: 454 4.7.0 later")}
                     << implicitTls << true << int(Reach::Login) << Errors{SmtpClient::AuthFailed}
                     << OperationResult::LoginFailed << QStringLiteral("\"454 4.7.0 later\"");
    row("login unanswered") << greeted() + QStringList{QStringLiteral("C: AUTH PLAIN")} << implicitTls << true
                            << int(Reach::Login) << Errors{SmtpClient::ResponseTimeout} << OperationResult::TimedOut
                            << QString();
    row("MAIL FROM 451") << greeted() + loginOk + QStringList{QStringLiteral("C: MAIL FROM:"),
                                                             QStringLiteral("S: 451 4.3.0 try later")}
                         << implicitTls << true << int(Reach::Send) << Errors{SmtpClient::ServerRefused}
                         << OperationResult::PeerRefused << QStringLiteral("\"451 4.3.0 try later\"");
    row("RCPT TO 550") << greeted() + loginOk + mailFromOk
                              + QStringList{QStringLiteral("C: RCPT TO:"), QStringLiteral("S: 550 5.1.1 unknown")}
                       << implicitTls << true << int(Reach::Send) << Errors{SmtpClient::PermanentFailure}
                       << OperationResult::PeerRefused << QStringLiteral("\"550 5.1.1 unknown\"");
    row("DATA 554") << greeted() + loginOk + mailFromOk + rcptOk
                           + QStringList{QStringLiteral("C: DATA"), QStringLiteral("S: 554 5.5.1 no valid recipients")}
                    << implicitTls << true << int(Reach::Send) << Errors{SmtpClient::PermanentFailure}
                    << OperationResult::PeerRefused << QStringLiteral("\"554 5.5.1 no valid recipients\"");
    // 354 is the only right answer to DATA. A 250 here is signalled as ServerRefused and reported
    // as ProtocolError.
    row("DATA answered 250") << greeted() + loginOk + mailFromOk + rcptOk
                                    + QStringList{QStringLiteral("C: DATA"), QStringLiteral("S: 250 what")}
                             << implicitTls << true << int(Reach::Send) << Errors{SmtpClient::ServerRefused}
                             << OperationResult::ProtocolError << QStringLiteral("\"250 what\"");
    // This failure comes after the body has been sent, on the reply that ends the submission.
    row("message end 452") << greeted() + loginOk + mailFromOk + rcptOk + dataOk
                                  + QStringList{QStringLiteral("S: 452 4.3.1 disk full")}
                           << implicitTls << true << int(Reach::Send) << Errors{SmtpClient::ServerRefused}
                           << OperationResult::PeerRefused << QStringLiteral("\"452 4.3.1 disk full\"");
    // The script ends once the body is in, so the final reply never comes.
    row("message end unanswered") << greeted() + loginOk + mailFromOk + rcptOk + dataOk << implicitTls << true
                                  << int(Reach::Send) << Errors{SmtpClient::ResponseTimeout}
                                  << OperationResult::TimedOut << QString();
}

void tst_SmtpClient::oneSignalPerFailure()
{
    QFETCH(QStringList, script);
    QFETCH(int, type);
    QFETCH(bool, trusted);
    QFETCH(int, reach);
    QFETCH(Errors, errors);
    QFETCH(OperationResult::Code, code);
    QFETCH(QString, quoted);

    const bool implicit = type == SmtpClient::SslConnection;
    std::unique_ptr<ScriptedSmtpPeer> peer;
    quint16 port = 0;
    if (script.isEmpty()) {
        // The probe listens on a free loopback port and is destroyed at the end of this block. The
        // route then points at a port where nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } else {
        peer = startPeer(script, true, implicit);
        QVERIFY(peer);
        port = peer->port();
    }
    // The trust and the route come from the policy alone, not from settings.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    TransportPolicy policy;
    policy.extraCaFile = trusted ? m_certs.filePath(QStringLiteral("ca.pem")) : QString();
    // ConnectTo::parse reads the same host:port:address:port form that routeTo puts in the
    // environment.
    policy.redirections = ConnectTo::parse(QStringLiteral("%1:587:127.0.0.1:%2").arg(TestHost).arg(port).toUtf8());

    SmtpClient client(TestHost, 587, SmtpClient::ConnectionType(type));
    client.setTransportPolicy(policy);
    // 500 ms keeps the timed-out rows short.
    client.setResponseTimeout(500);
    QSignalSpy spy(&client, &SmtpClient::smtpError);
    bool ok = client.connectToHost();
    // Each stage runs only if the one before it succeeded. Comparing reach as an int depends on
    // the order Connect, Login, Send.
    if (ok && reach >= int(Reach::Login))
        ok = client.login(QStringLiteral("u"), QStringLiteral("p"), SmtpClient::AuthPlain);
    if (ok && reach >= int(Reach::Send))
        ok = client.sendMail(QStringLiteral("me@test.local"), {QStringLiteral("to@test.local")}, QStringLiteral("text"));

    // Only Ok rows may succeed at every stage they reach, and the other rows must fail at some
    // stage.
    QCOMPARE(ok, code == OperationResult::Ok);
    QCOMPARE(errorsOf(spy), errors);
    const OperationResult result = client.result();
    QCOMPARE(result.code, code);
    if (code != OperationResult::Ok) {
        QVERIFY2(result.message.startsWith(QStringLiteral("SMTP ")), qPrintable(result.message));
        // The message names the logical host and port, not the loopback address the route led to.
        QVERIFY2(result.message.contains(QStringLiteral("%1:587").arg(TestHost)), qPrintable(result.message));
        QVERIFY2(result.message.contains(quoted), qPrintable(result.message));
    }
    // A peer whose certificate was refused sees its handshake fail; that is the point.
    if (peer && trusted)
        QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
}

void tst_SmtpClient::nestedCallDuringAWaitIsRefused()
{
    // The server takes its time over the AUTH reply; meanwhile a timer tries
    // to use the same client again.
    auto peer = startPeer(greeted()
                          + QStringList{QStringLiteral("C: AUTH PLAIN"), QStringLiteral("SLEEP 300"),
                                        QStringLiteral("S: 235 ok"), QStringLiteral("C: QUIT"), QStringLiteral("CLOSE")});
    // "SLEEP 300" delays the 235 reply, so login's wait lasts long enough for the zero-time timer
    // below to fire inside it.
    QVERIFY(peer);
    SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::TcpConnection);
    // As for a server the user allowed plain for.
    client.setPlainLoginAllowed(true);
    QVERIFY(client.connectToHost());
    QSignalSpy spy(&client, &SmtpClient::smtpError);

    int nestedCalls = 0;
    bool nestedConnect = true;
    bool nestedSend = true;
    bool busyMeanwhile = false;
    // A zero-time single shot runs the first time events are processed, which happens inside
    // login's wait. Every call it makes must be refused without touching the connection, its
    // quit() included.
    QTimer::singleShot(0, this, [&] {
        ++nestedCalls;
        busyMeanwhile = client.isBusy();
        nestedConnect = client.connectToHost();
        nestedSend = client.sendMail(QStringLiteral("me@test.local"), {QStringLiteral("to@test.local")},
                                     QStringLiteral("text"));
        client.quit();
    });
    // The outer login must still succeed and report an Ok result after the nested attempts.
    QVERIFY(client.login(QStringLiteral("u"), QStringLiteral("p"), SmtpClient::AuthPlain));
    QVERIFY(client.result().ok());
    client.quit();
    QVERIFY(peer->finish());

    // The timer fired exactly once, and the client reported itself busy when it did.
    QCOMPARE(nestedCalls, 1);
    QVERIFY(busyMeanwhile);
    QVERIFY(!nestedConnect);
    QVERIFY(!nestedSend);
    QVERIFY(!client.isBusy());
    // Refused nested calls emit no smtpError signals.
    QCOMPARE(spy.count(), 0);
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
    // One exchange on the one connection: nothing of the nested calls went out.
    QCOMPARE(peer->received(), (QList<QByteArray>{"EHLO localhost", "AUTH PLAIN AHUAcA==", "QUIT"}));
}

void tst_SmtpClient::noPasswordOnPlainChannel_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("upgradeWhenOffered");
    QTest::addColumn<bool>("connects");

    // The server offers no STARTTLS in either row.
    QTest::newRow("plain, upgrade when offered") << int(SmtpClient::TcpConnection) << true << true;
    QTest::newRow("plain") << int(SmtpClient::TcpConnection) << false << true;
    // A TlsConnection to a server that does not offer STARTTLS fails during the connect itself, at
    // the StartingTls stage.
    QTest::newRow("STARTTLS asked for") << int(SmtpClient::TlsConnection) << false << false;
}

void tst_SmtpClient::noPasswordOnPlainChannel()
{
    QFETCH(int, type);
    QFETCH(bool, upgradeWhenOffered);
    QFETCH(bool, connects);

    // HOLD keeps the connection open after EHLO, so whatever the client sends next must be of its
    // own choosing. The only line expected is a QUIT.
    auto peer = startPeer(greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 AUTH PLAIN LOGIN"))
                          + QStringList{QStringLiteral("HOLD")});
    QVERIFY(peer);
    // Copied out inside the scope, because the client is destroyed at its end.
    OperationResult result;
    {
        SmtpClient client(QStringLiteral("127.0.0.1"), peer->port(), SmtpClient::ConnectionType(type));
        client.setTransportPolicy(TransportPolicy::fromSettings());
        client.setStartTlsWhenOffered(upgradeWhenOffered);
        client.setResponseTimeout(500);
        QCOMPARE(client.connectToHost(), connects);
        if (connects) {
            QVERIFY(!client.isEncrypted());
            // The server offers AUTH PLAIN, but on an unencrypted connection login must refuse
            // without sending credentials. The failed stage is LoggingIn.
            QVERIFY(!client.login(QStringLiteral("u"), QStringLiteral("p"), SmtpClient::AuthPlain));
            QCOMPARE(client.failedStage(), SmtpClient::LoggingIn);
            client.quit();
        } else {
            QCOMPARE(client.failedStage(), SmtpClient::StartingTls);
        }
        result = client.result();
    }
    QCOMPARE(result.code, OperationResult::TlsRequired);
    // The message names the stage that refused: "login to" for the login, "STARTTLS" for the
    // connect.
    QVERIFY2(result.message.contains(QLatin1String(connects ? "login to" : "STARTTLS")), qPrintable(result.message));
    QVERIFY(peer->finish());
    // Nothing after EHLO but a QUIT: no password, and no command sent in
    // clear where TLS was asked for.
    QList<QByteArray> expected{"EHLO localhost"};
    if (connects)
        expected << "QUIT";
    QCOMPARE(peer->received(), expected);
}

void tst_SmtpClient::waitEndsWhenItsThreadStops_data()
{
    // Both rows require the wait to end with Cancelled. In one the stop comes during the wait; in
    // the other it comes before the client is created.
    QTest::addColumn<bool>("stopBeforeWaiting");

    QTest::newRow("stop while waiting") << false;
    QTest::newRow("stop before the wait starts") << true;
}

void tst_SmtpClient::waitEndsWhenItsThreadStops()
{
    QFETCH(bool, stopBeforeWaiting);

    // A server that greets and then says nothing more; the wait for its
    // EHLO reply would last a minute.
    auto peer = startPeer({QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO"), QStringLiteral("HOLD")});
    QVERIFY(peer);
    const quint16 port = peer->port();
    OperationResult result;
    // Released by the worker thread once it is running and, in the stop-before-waiting row, has
    // already called quit on itself.
    QSemaphore connecting;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        if (stopBeforeWaiting)
            QThread::currentThread()->quit();
        connecting.release();
        SmtpClient client(QStringLiteral("127.0.0.1"), port, SmtpClient::TcpConnection);
        // With a 60 s time-out, only the stop can end the wait within the 5 s that the main thread
        // allows.
        client.setResponseTimeout(60000);
        client.connectToHost();
        result = client.result();
    }));
    thread->start();
    QVERIFY(connecting.tryAcquire(1, 5000));
    if (!stopBeforeWaiting) {
        // Once the peer has accepted, a thread still running 200 ms later is inside the EHLO wait.
        // Interruption and quit are then both requested.
        QTRY_VERIFY_WITH_TIMEOUT(peer->accepted(), 5000);
        QVERIFY(!thread->wait(200));
        thread->requestInterruption();
        thread->quit();
    }
    if (!thread->wait(5000)) {
        // A wait that spins cannot be ended from here; leave it behind so the
        // failure is reported instead of the test hanging.
        thread.release();
        QFAIL("the wait went on after its thread was told to stop");
    }
    // A stopped wait is reported as Cancelled, not as a time-out, and its message says the thread
    // is stopping.
    QCOMPARE(result.code, OperationResult::Cancelled);
    QVERIFY2(result.message.contains(QStringLiteral("stopping")), qPrintable(result.message));
}

// Expands to a main function that creates a QCoreApplication with no GUI and runs every test slot
// of tst_SmtpClient.
QTEST_GUILESS_MAIN(tst_SmtpClient)
// A service's sender thread serves a queue, not events: its waits block on
// the socket, so work posted to the thread never starts inside a send, on
// any kind of connection.
void tst_SmtpClient::blockingWaitsLetNothingIn_data()
{
    // The opening is the script up to where the mail commands start. In the STARTTLS row it
    // includes the second EHLO.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("opening");

    QTest::newRow("plain") << int(SmtpClient::TcpConnection) << greeted();
    QTest::newRow("implicit TLS") << int(SmtpClient::SslConnection) << greeted();
    QTest::newRow("STARTTLS") << int(SmtpClient::TlsConnection)
                              << greeted(QStringLiteral("S: 250-smtp.test.local\r\n250 STARTTLS"))
            + QStringList{QStringLiteral("C: STARTTLS"), QStringLiteral("S: 220 go"), QStringLiteral("TLS"),
                          QStringLiteral("C: EHLO"), QStringLiteral("S: 250 ok")};
}

void tst_SmtpClient::blockingWaitsLetNothingIn()
{
    QFETCH(int, type);
    QFETCH(QStringList, opening);

    // Both TLS types give the peer a certificate; only SslConnection makes it do the handshake at
    // once.
    const bool tls = type != SmtpClient::TcpConnection;
    auto peer = startPeer(opening
                              + QStringList{QStringLiteral("C: MAIL FROM: <me@test.local>"), QStringLiteral("S: 250 ok"),
                                            QStringLiteral("C: RCPT TO: <to@test.local>"), QStringLiteral("S: 250 ok"),
                                            QStringLiteral("C: DATA"), QStringLiteral("S: 354 go ahead"),
                                            QStringLiteral("DATA"), QStringLiteral("S: 250 2.0.0 queued"),
                                            QStringLiteral("C: QUIT")},
                          tls, type == SmtpClient::SslConnection);
    QVERIFY(peer);
    routeTo(peer->port(), TestHost, 587);
    // Read from settings on the main thread before the worker starts. The worker only passes it to
    // the client.
    const TransportPolicy policy = TransportPolicy::fromSettings();
    // These flags are atomic because the worker thread writes them and the main thread reads them.
    std::atomic<bool> sent{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QObject probe;
        // The probe is created in the worker thread, so the queued call is posted to that thread's
        // event queue. The thread never runs an event loop of its own, so ran becomes true only if
        // processing events inside the send runs it.
        QMetaObject::invokeMethod(&probe, [&ran] { ran = true; }, Qt::QueuedConnection);
        EmailAddress sender(QStringLiteral("me@test.local"));
        EmailAddress to(QStringLiteral("to@test.local"));
        MimeText body(QStringLiteral("code 1234"));
        MimeMessage message;
        message.setSender(&sender);
        message.addRecipient(&to);
        message.setSubject(QStringLiteral("code"));
        message.addPart(&body);
        SmtpClient client(TestHost, 587, SmtpClient::ConnectionType(type));
        client.setTransportPolicy(policy);
        // The client must wait by blocking on the socket rather than by processing events, on
        // every connection type.
        client.setBlockingWaits(true);
        client.setResponseTimeout(10000);
        // The && means sendMail runs only after a successful connect.
        sent = client.connectToHost() && client.sendMail(message, message.renderedText());
        client.quit();
        done = true;
    }));
    thread->start();
    // Polls done for up to 30 s while processing main-thread events. It is thirty times the
    // thread's 10 s response time-out.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY(thread->wait(5000));
    QVERIFY(sent);
    // ran still being false shows that no event was processed on the worker thread during connect,
    // send or quit.
    QVERIFY2(!ran, "posted work ran inside the send");
    QVERIFY(peer->finish());
    QVERIFY2(peer->failure().isEmpty(), qPrintable(peer->failure()));
}

void tst_SmtpClient::blockingWaitEndsOnInterruption()
{
    auto peer = startPeer({QStringLiteral("S: 220 hi"), QStringLiteral("C: EHLO"), QStringLiteral("HOLD")});
    QVERIFY(peer);
    const quint16 port = peer->port();
    OperationResult result;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SmtpClient client(QStringLiteral("127.0.0.1"), port, SmtpClient::TcpConnection);
        // This is the blocking form of waitEndsWhenItsThreadStops. Only an interruption request
        // follows, with no quit, so the blocking wait itself must notice the request.
        client.setBlockingWaits(true);
        client.setResponseTimeout(60000);
        client.connectToHost();
        result = client.result();
    }));
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(peer->accepted(), 5000);
    // Still running 300 ms after the peer accepted, the thread is waiting for the EHLO reply.
    QVERIFY(!thread->wait(300));
    thread->requestInterruption();
    if (!thread->wait(5000)) {
        // Releasing the thread object leaves a thread that is still running behind, so the failure
        // is reported instead of the test hanging in its destructor.
        thread.release();
        QFAIL("the blocking wait went on after its thread was told to stop");
    }
    // An interrupted blocking wait is reported as Cancelled, just like one ended by its thread
    // being stopped.
    QCOMPARE(result.code, OperationResult::Cancelled);
}

#include "tst_SmtpClient.moc"

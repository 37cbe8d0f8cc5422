// The component's POP3 object against the harness's real Dovecot: POP3 with
// STLS and POP3 over TLS, certificates checked against the throw-away CA.
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "component/ComponentMessage.h"
#include "app/TransportPolicy.h"
#include "component/ComponentPop3.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

using TlsMode = ComponentPop3::TlsMode;
// Registers TlsMode with Qt's meta-type system so the enum can be stored in a QVariant, which
// QTest data rows and QFETCH rely on.
Q_DECLARE_METATYPE(ComponentPop3::TlsMode)

namespace {

// Bob's mailbox is the one every test fills and reads; Carol appears as a CC recipient and as a
// second account that signs in.
const QString Bob = QStringLiteral("bob@test.local");
const QString Carol = QStringLiteral("carol@test.local");

// Returns count bytes starting at from and rising by one, each cast to char so values past 127
// wrap; for example counting(7, 3) gives 7, 8, 9, and counting(0, 256) holds every byte value
// once, including NUL, CR and LF.
QByteArray counting(int from, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(from + i);
    return bytes;
}

} // namespace

// init restores the CA setting, clears the redirect variable and empties Bob's mailbox before
// every test function and every data row, so deliveries from one test never change the counts
// checked in another.
class tst_ComponentPop3 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void dotLinesArriveIntact_data();
    void dotLinesArriveIntact();
    void countsUidsAndOrder();
    void nonAsciiPassword();
    void failedConnectLeavesNothing_data();
    void failedConnectLeavesNothing();
    void untrustedCertificateNeverFallsBack_data();
    void untrustedCertificateNeverFallsBack();
    void redirectionKeepsTheCertificateName_data();
    void redirectionKeepsTheCertificateName();

private:
    // Returns an empty path when the file cannot be opened; QFile closes the file when f leaves
    // scope, before the caller uses the returned path.
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Filled from the environment in initTestCase; everything else reads host, ports, passwords
    // and the CA file from it.
    ServerHarness m_servers;
    TestProfile m_profile;
};

void tst_ComponentPop3::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_ComponentPop3::init()
{
    // Each connection builds its TransportPolicy from settings, and this extra CA file is how it
    // trusts the harness certificates; the untrusted-certificate test clears it, so it is set
    // again here for every test.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // Removes any redirect left by the redirection test so later connections go to the name they
    // are given.
    qunsetenv(ConnectTo::EnvironmentVariable);
    // An empty mailbox makes Count() equal to exactly the number of messages the test itself
    // delivers.
    QVERIFY(m_servers.clearMailbox(Bob));
}

void tst_ComponentPop3::cleanup()
{
    qunsetenv(ConnectTo::EnvironmentVariable);
}

QString tst_ComponentPop3::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_profile.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

void tst_ComponentPop3::roundTrip_data()
{
    // The false row connects to the plain port in Auto mode and must still end up encrypted
    // through STLS; the true row uses the POP3-over-TLS port in Implicit mode.
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("pop3-stls") << false;
    QTest::newRow("pop3s") << true;
}

void tst_ComponentPop3::roundTrip()
{
    QFETCH(bool, implicitTls);

    // The PNG signature plus bytes 0 to 199, which include CR and LF, so the inline image only
    // survives if the base64 encoding carries binary data unchanged.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + counting(0, 200);
    // 9 header bytes plus 256 × 30 = 7680 counting bytes, giving a 7689-byte attachment that holds
    // every byte value.
    const QByteArray report = "%PDF-1.4\n" + counting(0, 256).repeated(30);
    const QByteArray sheet = counting(7, 120);

    // Built the way the send flow fills the component's message.
    ComponentMessage outgoing;
    // The subject and body carry Chinese text and an emoji, and the later comparisons require them
    // to come back identical whatever these charset settings do on the way out.
    outgoing.setCharset(QStringLiteral("gb2312"));
    outgoing.setEnableCharsetTranslation(true);
    outgoing.setContentTransferEncoding(QStringLiteral("base64"));
    outgoing.setEncoding(QStringLiteral("base64"));
    outgoing.setISOEncodeHeaders(true);
    outgoing.setFrom(QStringLiteral("alice@test.local"));
    outgoing.setFromName(QStringLiteral("alice"));
    outgoing.setSubject(QStringLiteral("往返测试 😀"));
    outgoing.AddRecipient(Bob);
    outgoing.AddRecipientCC(Carol);
    // This recipient must leave no trace in the delivered headers, as checked after retrieval.
    outgoing.AddRecipientBCC(QStringLiteral("dave@tls.test"));
    // Passing true adds the picture as an inline part and returns its content ID, which the HTML
    // body references through a cid: link.
    const QString cid = outgoing.AddAttachment(writeFile(QStringLiteral("logo.png"), picture), true);
    const QString html = QStringLiteral("<p>中文正文 😀</p><p><img src=\"cid:%1\"></p>").arg(cid);
    outgoing.setHTMLBody(html);
    outgoing.AddAttachment(writeFile(QStringLiteral("季度报告.pdf"), report));
    outgoing.AddAttachment(writeFile(QStringLiteral("sheet.xls"), sheet));
    // These exact bytes are delivered, and the retrieved copy must match them byte for byte.
    const QByteArray sent = outgoing.MailDataBytes();
    QVERIFY(m_servers.deliver(Bob, sent));

    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    pop3.setTlsMode(implicitTls ? TlsMode::Implicit : TlsMode::Auto);
    QVERIFY2(pop3.Connect(Bob, m_servers.password(Bob), m_servers.host(),
                          implicitTls ? m_servers.pop3sPort() : m_servers.pop3Port()),
             qPrintable(pop3.lastError()));
    // Holds for both rows: in the STLS row this shows Auto upgraded the plain connection.
    QVERIFY(pop3.isEncrypted());
    QCOMPARE(pop3.Count(), 1);
    QCOMPARE(pop3.Messages().Count(), 1);
    QVERIFY(!pop3.GetMessageUID(1).isEmpty());
    QCOMPARE(pop3.messageData(1), sent);

    // Item hands back an owned object, so received stays valid independently of further calls on
    // pop3.
    const std::unique_ptr<ComponentMessage> received = pop3.Messages().Item(1);
    QCOMPARE(received->Size(), qint64(sent.size()));
    QCOMPARE(received->Subject(), QStringLiteral("往返测试 😀"));
    QCOMPARE(received->From(), QStringLiteral("alice@test.local"));
    QCOMPARE(received->HTMLBody(), html);
    // To and CC addresses are joined with ';' in that order; the BCC address is absent.
    QCOMPARE(received->RecipientsString(), QStringLiteral("bob@test.local;carol@test.local"));
    QVERIFY(!received->Headers().Text().contains(QStringLiteral("dave")));
    QVERIFY(received->Headers().GetHeader(QStringLiteral("Bcc")).isEmpty());
    // The Date header is stamped when the message is built, so it must fall within 300 seconds of
    // now.
    QVERIFY(qAbs(received->Date().secsTo(QDateTime::currentDateTime())) < 300);

    // The inline picture is item 0 and the two files follow in the order they were added.
    QCOMPARE(received->Attachments().Count(), 3);
    const ComponentAttachment inlined = received->Attachments().Item(0);
    QCOMPARE(inlined.ContentID(), cid);
    QCOMPARE(inlined.Data(), picture);
    QCOMPARE(received->Attachments().Item(1).Name(), QStringLiteral("季度报告.pdf"));
    QCOMPARE(received->Attachments().Item(1).Data(), report);
    QCOMPARE(received->Attachments().Item(2).Name(), QStringLiteral("sheet.xls"));
    QCOMPARE(received->Attachments().Item(2).Data(), sheet);
}

void tst_ComponentPop3::dotLinesArriveIntact_data()
{
    QTest::addColumn<int>("fillerLines");
    QTest::newRow("small") << 0;
    // Large bodies are cut out of the receive buffer in place.
    QTest::newRow("6 MB") << 80000;
}

void tst_ComponentPop3::dotLinesArriveIntact()
{
    // POP3 doubles a leading dot on the way; the component must undo exactly
    // that, and a line of a single dot must not end the message early.
    QFETCH(int, fillerLines);
    QByteArray filler;
    for (int i = 0; i < fillerLines; ++i)
        filler += (i % 7 == 0 ? ".line " : "line ") + QByteArray::number(i) + QByteArray(64, 'f') + "\r\n";
    // Covers a lone dot, a double dot, ".x" and ". ", plus a lone-dot line right before the end of
    // the message, all of which must come back exactly as written.
    const QByteArray text = "first\r\n.\r\n..\r\n" + filler + ".x\r\n. \r\nlast\r\n.\r\n";
    const QByteArray raw = "From: alice@test.local\r\nTo: bob@test.local\r\nSubject: dots\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + text;
    // The second message's body starts with a dot, so the boundary after the first message's
    // trailing dot line must fall in the right place.
    const QByteArray next = "Subject: next\r\n\r\n.starts with a dot\r\n";
    QVERIFY(m_servers.deliver(Bob, QList<QByteArray>{raw, next}));
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    QVERIFY2(pop3.Connect(Bob, m_servers.password(Bob), m_servers.host(), m_servers.pop3Port()),
             qPrintable(pop3.lastError()));
    QList<QByteArray> fetched;
    // The callback collects each retrieved message and returns true.
    QVERIFY(pop3.session().retrieveEach({1, 2}, [&fetched](int, QByteArray &m) {
        fetched << m;
        return true;
    }));
    QCOMPARE(fetched.size(), 2);
    QVERIFY(fetched.at(0) == raw);
    QCOMPARE(fetched.at(1), next);
    // With 8bit transfer encoding and UTF-8 charset, the decoded body must equal the text, dots
    // included.
    QVERIFY(pop3.Messages().Item(1)->Body() == QString::fromUtf8(text));
}

void tst_ComponentPop3::countsUidsAndOrder()
{
    // The numbered subjects let the loop below check that message i is the i-th delivered.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(m_servers.deliver(Bob, "Subject: number " + QByteArray::number(i) + "\r\n\r\nbody\r\n"));
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    pop3.setTlsMode(TlsMode::Implicit);
    QVERIFY2(pop3.Connect(Bob, m_servers.password(Bob), m_servers.host(), m_servers.pop3sPort()),
             qPrintable(pop3.lastError()));
    QCOMPARE(pop3.Count(), 3);
    QStringList uids;
    for (int i = 1; i <= 3; ++i) {
        uids << pop3.GetMessageUID(i);
        QCOMPARE(pop3.Messages().Item(i)->Subject(), QStringLiteral("number %1").arg(i));
    }
    // Three distinct entries in the set means no two messages share a UID.
    QCOMPARE(QSet<QString>(uids.begin(), uids.end()).size(), 3);
    QVERIFY(!uids.contains(QString()));

    // Unique ids hold across sessions and ports.
    ComponentPop3 again(TransportPolicy::fromSettings());
    QVERIFY(again.Connect(Bob, m_servers.password(Bob), m_servers.host(), m_servers.pop3Port()));
    QCOMPARE(again.GetMessageUID(2), uids.at(1));

    // Indexes 0 and 4 fall outside 1..3 and give empty UIDs; Item still returns an object, with
    // zero size and an empty subject.
    QCOMPARE(pop3.GetMessageUID(0), QString());
    QCOMPARE(pop3.GetMessageUID(4), QString());
    QCOMPARE(pop3.Messages().Item(0)->Size(), qint64(0));
    QCOMPARE(pop3.Messages().Item(4)->Subject(), QString());
}

void tst_ComponentPop3::nonAsciiPassword()
{
    // Default TLS mode on the plain port; isEncrypted below shows the default upgrades via STLS.
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    QVERIFY2(pop3.Connect(Carol, m_servers.password(Carol), m_servers.host(), m_servers.pop3Port()),
             qPrintable(pop3.lastError()));
    QVERIFY(pop3.isEncrypted());
}

void tst_ComponentPop3::failedConnectLeavesNothing_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");

    // Data functions run after initTestCase, so m_servers is already loaded here.
    const QString host = m_servers.host();
    const int port = m_servers.pop3Port();
    QTest::newRow("wrong-password") << Bob << QStringLiteral("wrong") << host << port;
    QTest::newRow("unknown-user") << QStringLiteral("nobody@test.local") << QStringLiteral("x") << host << port;
    QTest::newRow("empty-password") << Bob << QString() << host << port;
    // A server string carrying a path or a user part must be rejected rather than connected to.
    QTest::newRow("server-with-path") << Bob << m_servers.password(Bob) << host + QStringLiteral("/x") << port;
    QTest::newRow("server-with-user") << Bob << m_servers.password(Bob) << QStringLiteral("u@") + host << port;
    QTest::newRow("empty-server") << Bob << m_servers.password(Bob) << QString() << port;
    QTest::newRow("port-zero") << Bob << m_servers.password(Bob) << host << 0;

    // Binding port 0 lets the system pick a free port, and closing the listener leaves nothing
    // accepting on it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probe.serverPort();
    probe.close();
    QTest::newRow("closed-port") << Bob << m_servers.password(Bob) << host << closedPort;
}

void tst_ComponentPop3::failedConnectLeavesNothing()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, server);
    QFETCH(int, port);

    // The mailbox holds a message, so a Count() of 0 below shows the failed object exposes nothing
    // rather than merely reflecting an empty mailbox.
    QVERIFY(m_servers.deliver(Bob, "Subject: x\r\n\r\nx\r\n"));
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    QVERIFY(!pop3.Connect(user, password, server, port));
    QVERIFY(!pop3.isConnected());
    QVERIFY(!pop3.lastError().isEmpty());
    // For the rows that use Bob's real password, the error text must not echo it.
    QVERIFY(!pop3.lastError().contains(m_servers.password(Bob)));
    QCOMPARE(pop3.Count(), 0);
    QCOMPARE(pop3.GetMessageUID(1), QString());
    QCOMPARE(pop3.Messages().Item(1)->Size(), qint64(0));
}

void tst_ComponentPop3::untrustedCertificateNeverFallsBack_data()
{
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("pop3-stls") << false;
    QTest::newRow("pop3s") << true;
}

void tst_ComponentPop3::untrustedCertificateNeverFallsBack()
{
    QFETCH(bool, implicitTls);

    // The harness also accepts logins without TLS, so a client that fell
    // back to plain text after a failed check would get in here.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    // Built after the CA file was cleared, so this policy lacks the harness CA; init restores it
    // for the next test.
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    // STLS is offered by the harness on the plain port, so a failed certificate check must end the
    // connection rather than fall back.
    pop3.setTlsMode(implicitTls ? TlsMode::Implicit : TlsMode::StartTlsWhenOffered);
    QVERIFY(!pop3.Connect(Bob, m_servers.password(Bob), m_servers.host(),
                          implicitTls ? m_servers.pop3sPort() : m_servers.pop3Port()));
    QVERIFY2(pop3.lastError().contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
             qPrintable(pop3.lastError()));
    QCOMPARE(pop3.Count(), 0);
}

void tst_ComponentPop3::redirectionKeepsTheCertificateName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("trusted");
    // The first name is expected to be covered by the harness certificate, the second is not.
    QTest::newRow("name-in-certificate") << QStringLiteral("pop.test.local") << true;
    QTest::newRow("name-not-in-certificate") << QStringLiteral("pop.elsewhere.example") << false;
}

void tst_ComponentPop3::redirectionKeepsTheCertificateName()
{
    QFETCH(QString, name);
    QFETCH(bool, trusted);

    QVERIFY(m_servers.deliver(Bob, "Subject: x\r\n\r\nx\r\n"));
    for (const quint16 port : {m_servers.pop3Port(), m_servers.pop3sPort()}) {
        qputenv(ConnectTo::EnvironmentVariable,
                QStringLiteral("%1:%2:%3:%2").arg(name).arg(port).arg(m_servers.host()).toUtf8());
        ComponentPop3 pop3(TransportPolicy::fromSettings());
        pop3.setTimeout(3);
        pop3.setTlsMode(port == m_servers.pop3sPort() ? TlsMode::Implicit : TlsMode::StartTlsWhenOffered);
        QCOMPARE(pop3.Connect(Bob, m_servers.password(Bob), name, port), trusted);
        // Both iterations see the single message delivered before the loop.
        QCOMPARE(pop3.Count(), trusted ? 1 : 0);
    }
}

// Supplies a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ComponentPop3)
#include "tst_ComponentPop3.moc"

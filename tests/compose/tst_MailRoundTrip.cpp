// A mail built by the component goes out through the SMTP client and the real
// Postfix, lands in Dovecot and comes back through the component's POP3
// object: nothing the sender put in may be lost or changed on the way.
#include "app/ConfigSettings.h"
#include "component/ComponentAttachment.h"
#include "component/ComponentMessage.h"
#include "app/TransportPolicy.h"
#include "component/ComponentPop3.h"
#include "app/TransportPolicy.h"
#include "compose/SmtpClient.h"
#include "ServerHarness.h"
#include "TestProfile.h"

#include <QFile>
#include <QtTest>

// Registering these types lets QTest store them as data columns.
Q_DECLARE_METATYPE(SmtpClient::ConnectionType)
Q_DECLARE_METATYPE(ComponentPop3::TlsMode)

namespace {

const QString Alice = QStringLiteral("alice@test.local");
const QString Bob = QStringLiteral("bob@test.local");
const QString Carol = QStringLiteral("carol@test.local");
const QString Dave = QStringLiteral("dave@tls.test");

// Deterministic filler in which byte i is (i*31 + seed) mod 256, so seed 2 starts 2, 33, 64. Each
// attachment differs by seed, and any lost or shifted byte shows in the comparison.
QByteArray pattern(int seed, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) & 0xff);
    return bytes;
}

} // namespace

class tst_MailRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    ServerHarness m_servers;
    TestProfile m_profile;
};

void tst_MailRoundTrip::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    // Set before any test runs, so every TransportPolicy::fromSettings call below comes after it.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
}

QString tst_MailRoundTrip::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(m_profile.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return f.fileName();
}

void tst_MailRoundTrip::roundTrip_data()
{
    QTest::addColumn<SmtpClient::ConnectionType>("smtpType");
    QTest::addColumn<ComponentPop3::TlsMode>("popMode");
    // Each row pairs one SMTP TLS style with one POP3 TLS style, and both connections must end up
    // encrypted.
    QTest::newRow("starttls-submission/pop3-stls") << SmtpClient::TlsConnection << ComponentPop3::TlsMode::StartTlsRequired;
    QTest::newRow("implicit-tls/pop3s") << SmtpClient::SslConnection << ComponentPop3::TlsMode::Implicit;
}

void tst_MailRoundTrip::roundTrip()
{
    QFETCH(SmtpClient::ConnectionType, smtpType);
    QFETCH(ComponentPop3::TlsMode, popMode);
    // Mailboxes are emptied first so a count of one refers to this row's mail.
    for (const QString &user : {Bob, Carol, Dave})
        QVERIFY(m_servers.clearMailbox(user));

    // Three attachments of different seeds and sizes, so a swap or truncation between them would
    // show.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + pattern(1, 700);
    const QByteArray report = pattern(2, 20000);
    const QByteArray notes = pattern(3, 333);

    ComponentMessage outgoing;
    outgoing.setCharset(QStringLiteral("gb2312"));
    outgoing.setEncoding(QStringLiteral("base64"));
    outgoing.setContentTransferEncoding(QStringLiteral("base64"));
    outgoing.setISOEncodeHeaders(true);
    outgoing.setEnableCharsetTranslation(true);
    outgoing.setFrom(Alice);
    outgoing.setFromName(QStringLiteral("爱丽丝"));
    const QString subject = QStringLiteral("季度总结 😀 round trip");
    outgoing.setSubject(subject);
    outgoing.AddRecipient(Bob, QStringLiteral("Bob"));
    outgoing.AddRecipientCC(Carol);
    outgoing.AddRecipientBCC(Dave);
    // The returned content ID must be non-empty because the HTML refers to the picture through
    // cid:.
    const QString cid = outgoing.AddAttachment(writeFile(QStringLiteral("chart.png"), picture), true);
    QVERIFY(!cid.isEmpty());
    // A line holding only a dot would end the SMTP data unless the client dot-stuffs it; the HTML
    // comparison below proves it came back intact.
    const QString html = QStringLiteral("<p>你好，附件见下 😀</p>\r\n.\r\n<p><img src=\"cid:%1\"></p>").arg(cid);
    outgoing.setHTMLBody(html);
    outgoing.AddAttachment(writeFile(QStringLiteral("年度报告.pdf"), report));
    outgoing.AddAttachment(writeFile(QStringLiteral("notes.txt"), notes));
    // The message is rendered once, after every part is set.
    const QString text = outgoing.MailData();

    // SslConnection uses the smtps port; the other type uses the submission port.
    const quint16 smtpPort = smtpType == SmtpClient::SslConnection ? m_servers.smtpsPort()
                                                                   : m_servers.smtpSubmissionPort();
    SmtpClient smtp(m_servers.host(), smtpPort, smtpType);
    smtp.setTransportPolicy(TransportPolicy::fromSettings());
    QVERIFY2(smtp.connectToHost(), qPrintable(smtp.socketErrorText()));
    QVERIFY(smtp.isEncrypted());
    QVERIFY2(smtp.login(Alice, m_servers.password(Alice), SmtpClient::AuthPlain), qPrintable(smtp.responseText()));
    // The envelope includes the Bcc address, which is how that recipient gets a copy without any
    // header naming it.
    QVERIFY2(smtp.sendMail(Alice, {Bob, Carol, Dave}, text), qPrintable(smtp.responseText()));
    smtp.quit();
    // Delivery runs after the SMTP session ends, so each mailbox is polled, and the mail server's
    // log tail becomes the failure message.
    for (const QString &user : {Bob, Carol, Dave})
        QVERIFY2(m_servers.waitForMessages(user, 1), qPrintable(m_servers.postfixLogTail()));

    ComponentPop3 pop3(TransportPolicy::fromSettings());
    pop3.setTimeout(3);
    pop3.setTlsMode(popMode);
    const quint16 popPort = popMode == ComponentPop3::TlsMode::Implicit ? m_servers.pop3sPort() : m_servers.pop3Port();
    QVERIFY2(pop3.Connect(Bob, m_servers.password(Bob), m_servers.host(), popPort), qPrintable(pop3.lastError()));
    QVERIFY(pop3.isEncrypted());
    QCOMPARE(pop3.Count(), 1);
    // Messages are numbered from 1 here, while attachments below are indexed from 0.
    const std::unique_ptr<ComponentMessage> received = pop3.Messages().Item(1);

    QCOMPARE(received->Subject(), subject);
    QCOMPARE(received->From(), Alice);
    QCOMPARE(received->FromName(), QStringLiteral("爱丽丝"));
    QCOMPARE(received->HTMLBody(), html); // the "." line included
    // Only the To and Cc addresses are listed, and the Bcc one must not be.
    QCOMPARE(received->RecipientsString(), Bob + ";" + Carol);
    const QString headers = received->Headers().Text();
    // The whole header text is searched, so the Bcc user's name is caught in any header, not only
    // Bcc.
    QVERIFY2(!headers.contains(QStringLiteral("dave"), Qt::CaseInsensitive), qPrintable(headers));
    QVERIFY(!received->Headers().GetHeader(QStringLiteral("Date")).isEmpty());

    // Attachments come back in the order they were added, the inline picture first.
    QCOMPARE(received->Attachments().Count(), 3);
    QCOMPARE(received->Attachments().Item(0).ContentID(), cid);
    QCOMPARE(received->Attachments().Item(0).Data(), picture);
    QCOMPARE(received->Attachments().Item(1).Name(), QStringLiteral("年度报告.pdf"));
    QCOMPARE(received->Attachments().Item(1).Data(), report);
    QCOMPARE(received->Attachments().Item(2).Name(), QStringLiteral("notes.txt"));
    QCOMPARE(received->Attachments().Item(2).Data(), notes);

    // The Bcc recipient got the mail without being named in it.
    ComponentPop3 davePop(TransportPolicy::fromSettings());
    // Implicit TLS is used here whatever the row.
    davePop.setTlsMode(ComponentPop3::TlsMode::Implicit);
    QVERIFY2(davePop.Connect(Dave, m_servers.password(Dave), m_servers.host(), m_servers.pop3sPort()),
             qPrintable(davePop.lastError()));
    QCOMPARE(davePop.Count(), 1);
    QVERIFY(!davePop.Messages().Item(1)->Headers().Text().contains(QStringLiteral("dave"), Qt::CaseInsensitive));
}

QTEST_GUILESS_MAIN(tst_MailRoundTrip)
#include "tst_MailRoundTrip.moc"

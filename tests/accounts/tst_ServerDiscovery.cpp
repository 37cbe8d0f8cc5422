// Finding an address's servers against a DNS server and an HTTPS host of
// the test's own on loopback, with the harness's Dovecot and Postfix as the
// servers found: each source in turn, and a wrong or unreachable answer at
// each step falling to the next.

#include "accounts/AccountSetup.h"
#include "accounts/ServerDiscovery.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/DiscoverySettings.h"
#include "support/MailCtlProcess.h"
#include "DiscoveryPeers.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs ServerDiscovery for one address against a DNS server and an HTTPS host that DiscoveryPeers
// starts on loopback. It then checks which source won, whether the result must be confirmed, the
// protocol and ports, and the reasons recorded for the sources passed over. Each data row writes a
// fresh zone and at most one document before the search, so rows never see each other's answers.
// Servers found by any source other than the guess are then proven by logging in to the harness
// through AccountSetup. Two further tests run the search in the background through start(), and
// through the command-line tool, where unvalidated answers need --yes.
const QString Alice = QStringLiteral("alice@test.local");
const QString DocumentPath = QStringLiteral("/mail/config-v1.1.xml");
const QString WellKnownPath = QStringLiteral("/.well-known/autoconfig/mail/config-v1.1.xml");

// One server entry for document(): its type, host, port and socketType text, written into the XML
// as given.
struct Server
{
    QString type;
    QString host;
    quint16 port;
    QString socket;
};

// Builds an autoconfig document with every incoming entry in the given order and one outgoing
// entry, each with %EMAILADDRESS% as user name and password-cleartext authentication. Order
// matters to the rows: the first one lists pop3 ahead of imap.
QByteArray document(const QList<Server> &incoming, const Server &outgoing)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"test.local\">\n";
    auto add = [&xml](const char *element, const Server &s) {
        // %1 appears twice so the closing tag matches the opening one; the port gets its own arg()
        // because it is a number, not text.
        xml += QStringLiteral("<%1 type=\"%2\"><hostname>%3</hostname><port>%4</port><socketType>%5</socketType>"
                              "<username>%EMAILADDRESS%</username><authentication>password-cleartext</authentication></%1>\n")
                   .arg(QLatin1String(element), s.type, s.host)
                   .arg(s.port)
                   .arg(s.socket)
                   .toUtf8();
    };
    for (const Server &s : incoming)
        add("incomingServer", s);
    add("outgoingServer", outgoing);
    return xml + "</emailProvider></clientConfig>\n";
}

// One SRV answer as [priority, weight 0, port, target]; with the weight always 0, priority alone
// orders several targets for one name.
QJsonArray srv(quint16 priority, quint16 port, const QString &target)
{
    return QJsonArray{QJsonArray{priority, 0, port, target}};
}

} // namespace

class tst_ServerDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void findsServers_data();
    void findsServers();
    void startReportsOnTheCallingThread();
    void commandLineAsksBeforeUnvalidatedServers();

private:
    void writeZone(const QJsonObject &zone);
    void writeDocument(const QString &host, const QString &path, const QByteArray &body);
    ServerDiscovery::Options options() const;

    ServerHarness m_servers;
    std::unique_ptr<DiscoveryPeers> m_peers;
    // A loopback port that was bound once and closed again, so connections to it are refused; rows
    // use it for a server that cannot be reached.
    quint16 m_refusedPort = 0;
    std::unique_ptr<TestProfile> m_profile;
};

void tst_ServerDiscovery::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_peers = std::make_unique<DiscoveryPeers>();
    QString problem;
    // autoconfig.nocert.test is left out of the certificate on purpose.
    QVERIFY2(m_peers->start(m_servers.caFile(),
                            {QStringLiteral("autoconfig.test.local"), QStringLiteral("test.local"),
                             QStringLiteral("autoconfig.tls.test")},
                            &problem),
             qPrintable(problem));
    // A port nobody listens on: a server that refuses connections.
    QTcpServer closed;
    // Listening without a port lets the system pick a free one; closing it straight after leaves
    // that port with no listener.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    m_refusedPort = closed.serverPort();
    closed.close();
    m_profile = std::make_unique<TestProfile>();
}

void tst_ServerDiscovery::cleanupTestCase()
{
    m_peers.reset();
}

void tst_ServerDiscovery::writeZone(const QJsonObject &zone)
{
    QVERIFY(m_peers->writeZone(zone));
}

void tst_ServerDiscovery::writeDocument(const QString &host, const QString &path, const QByteArray &body)
{
    QVERIFY(m_peers->writeDocument(host, path, body));
}

// Sends discovery's DNS queries and HTTPS fetches to the loopback peers and adds the harness CA to
// the trust policy. One DNS attempt with a one-second timeout keeps rows whose queries go
// unanswered short.
ServerDiscovery::Options tst_ServerDiscovery::options() const
{
    ServerDiscovery::Options o;
    o.policy.extraCaFile = m_servers.caFile();
    o.nameserver = QStringLiteral("127.0.0.1");
    o.nameserverPort = m_peers->dnsPort();
    o.httpsPort = m_peers->httpsPort();
    o.timeoutMs = 1000;
    o.dnsAttempts = 1;
    return o;
}

void tst_ServerDiscovery::findsServers_data()
{
    QTest::addColumn<QJsonObject>("zone");
    QTest::addColumn<QString>("documentHost"); // empty: none served
    QTest::addColumn<QString>("documentPath");
    QTest::addColumn<QByteArray>("documentBody");
    // source and protocol are stored as int so the enums fit a QTest column; they are cast back
    // when compared.
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("toConfirm");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<quint16>("incomingPort");
    QTest::addColumn<quint16>("outgoingPort");
    QTest::addColumn<QString>("passedMentions"); // a fallen source's reason

    const ServerHarness &h = m_servers;
    // Every host name the rows use resolves to loopback, so whichever host discovery picks reaches
    // either the peers or the harness servers.
    const QJsonObject hosts{{QStringLiteral("autoconfig.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("mail.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("smtp.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("autoconfig.tls.test"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("autoconfig.nocert.test"), QStringLiteral("127.0.0.1")}};
    const Server imaps{QStringLiteral("imap"), QStringLiteral("mail.test.local"), h.imapsPort(), QStringLiteral("SSL")};
    const Server smtps{QStringLiteral("smtp"), QStringLiteral("smtp.test.local"), h.smtpsPort(), QStringLiteral("SSL")};
    const QByteArray good = document({imaps}, smtps);
    const QJsonObject srvRecords{
        {QStringLiteral("_imaps._tcp.test.local"), srv(0, h.imapsPort(), QStringLiteral("mail.test.local"))},
        {QStringLiteral("_submissions._tcp.test.local"), srv(0, h.smtpsPort(), QStringLiteral("smtp.test.local"))}};
    // The MX for test.local names mx1.tls.test; the rows that expect MxDomain serve their document
    // from autoconfig.tls.test.
    const QJsonObject mxToTls{
        {QStringLiteral("test.local"), QJsonArray{QJsonArray{10, QStringLiteral("mx1.tls.test")}}}};
    // Builds a zone from A records, SRV answers, MX answers, the ad flag and the drop list. With
    // ad set, the same SRV answers count as validated; drop holds entries that the DNS peer uses
    // to leave queries unanswered.
    auto zone = [&](const QJsonObject &srvs, const QJsonObject &mx = {}, bool ad = false, const QJsonArray &drop = {}) {
        return QJsonObject{{QStringLiteral("A"), hosts}, {QStringLiteral("SRV"), srvs}, {QStringLiteral("MX"), mx},
                           {QStringLiteral("ad"), ad}, {QStringLiteral("drop"), drop}};
    };
    const int imap = DiscoveredServer::Imap;

    // pop3 is listed before imap, yet IMAP is chosen. With nothing passed over, the empty expected
    // reason always matches.
    QTest::newRow("document-imap-chosen-over-listed-pop3")
        << zone({}) << QStringLiteral("autoconfig.test.local") << DocumentPath
        << document({{QStringLiteral("pop3"), QStringLiteral("mail.test.local"), h.pop3sPort(), QStringLiteral("SSL")},
                     imaps},
                    smtps)
        << int(ServerDiscovery::Autoconfig) << false << imap << h.imapsPort() << h.smtpsPort() << QString();
    // Nothing is served at autoconfig.test.local, so that fetch gets 404 and the well-known path
    // on test.local answers. Its STARTTLS entries give the plain IMAP and submission ports.
    QTest::newRow("document-404-falls-to-well-known-starttls")
        << zone(srvRecords) << QStringLiteral("test.local") << WellKnownPath
        << document({{QStringLiteral("imap"), QStringLiteral("mail.test.local"), h.imapPort(), QStringLiteral("STARTTLS")}},
                    {QStringLiteral("smtp"), QStringLiteral("smtp.test.local"), h.smtpSubmissionPort(),
                     QStringLiteral("STARTTLS")})
        << int(ServerDiscovery::WellKnown) << false << imap << h.imapPort() << h.smtpSubmissionPort()
        << QStringLiteral("HTTP \"404");
    // A truncated document is rejected as malformed XML, so the unsigned SRV answers win and must
    // be confirmed.
    QTest::newRow("bad-xml-falls-to-srv-to-confirm")
        << zone(srvRecords) << QStringLiteral("autoconfig.test.local") << DocumentPath
        << QByteArray("<clientConfig><emailProvider><incomingServer type=\"imap\">")
        << int(ServerDiscovery::DnsSrv) << true << imap << h.imapsPort() << h.smtpsPort() << QStringLiteral("malformed XML");
    // A document carrying a DOCTYPE that declares an external entity is refused outright; the
    // recorded reason names document type declarations.
    QTest::newRow("entity-document-refused-falls-to-srv")
        << zone(srvRecords) << QStringLiteral("autoconfig.test.local") << DocumentPath
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                      "<clientConfig>&x;</clientConfig>")
        << int(ServerDiscovery::DnsSrv) << true << imap << h.imapsPort() << h.smtpsPort()
        << QStringLiteral("document type declarations");
    // No document, and ad is set: the same SRV answers now count as validated, so toConfirm is
    // false.
    QTest::newRow("validated-srv-needs-no-confirmation")
        << zone(srvRecords, {}, true) << QString() << QString() << QByteArray() << int(ServerDiscovery::DnsSrv) << false
        << imap << h.imapsPort() << h.smtpsPort() << QString();
    // The document parses, but its IMAP server sits on the refused port. The connect failure is
    // recorded and the SRV servers are used, so a document is only taken once its servers answer.
    QTest::newRow("unreachable-document-servers-fall-to-srv")
        << zone(srvRecords) << QStringLiteral("autoconfig.test.local") << DocumentPath
        << document({{QStringLiteral("imap"), QStringLiteral("mail.test.local"), m_refusedPort, QStringLiteral("SSL")}},
                    smtps)
        << int(ServerDiscovery::DnsSrv) << true << imap << h.imapsPort() << h.smtpsPort()
        << QStringLiteral("connect to mail.test.local:%1").arg(m_refusedPort);
    // Two IMAP targets: priority 10 on the refused port and priority 20 on the real one. The lower
    // value is tried first and refused, then the priority-20 target answers, so the expected port
    // is still the harness's IMAPS port.
    QJsonObject twoTargets = srvRecords;
    twoTargets[QStringLiteral("_imaps._tcp.test.local")] =
        QJsonArray{QJsonArray{20, 0, h.imapsPort(), QStringLiteral("mail.test.local")},
                   QJsonArray{10, 0, m_refusedPort, QStringLiteral("mail.test.local")}};
    QTest::newRow("refusing-srv-target-falls-to-next-priority")
        << zone(twoTargets) << QString() << QString() << QByteArray() << int(ServerDiscovery::DnsSrv) << true << imap
        << h.imapsPort() << h.smtpsPort() << QString();
    // Target "." with port 0 says IMAP over TLS is not offered, so POP3 over TLS is taken. The
    // outgoing side uses the _submission record, so the expected port is the submission port.
    QJsonObject popOnly{
        {QStringLiteral("_imaps._tcp.test.local"), srv(0, 0, QStringLiteral("."))},
        {QStringLiteral("_pop3s._tcp.test.local"), srv(0, h.pop3sPort(), QStringLiteral("mail.test.local"))},
        {QStringLiteral("_submission._tcp.test.local"), srv(0, h.smtpSubmissionPort(), QStringLiteral("smtp.test.local"))}};
    QTest::newRow("srv-pop3-where-imap-is-not-offered")
        << zone(popOnly) << QString() << QString() << QByteArray() << int(ServerDiscovery::DnsSrv) << true
        << int(DiscoveredServer::Pop3) << h.pop3sPort() << h.smtpSubmissionPort() << QString();
    // The same records, but the only IMAPS target is refused. With no SRV server reachable,
    // discovery moves on to the MX-domain document.
    QJsonObject refusing = srvRecords;
    refusing[QStringLiteral("_imaps._tcp.test.local")] = srv(0, m_refusedPort, QStringLiteral("mail.test.local"));
    QTest::newRow("refusing-srv-falls-to-mx-domain-document")
        << zone(refusing, mxToTls) << QStringLiteral("autoconfig.tls.test") << DocumentPath << good
        << int(ServerDiscovery::MxDomain) << true << imap << h.imapsPort() << h.smtpsPort()
        << QStringLiteral("connect to mail.test.local:%1").arg(m_refusedPort);
    // The drop entry leaves the SRV queries unanswered after their single one-second attempt,
    // which is recorded as "no answer". The MX query must still be answered, since the MX-domain
    // document wins.
    QTest::newRow("dns-timeout-falls-to-mx-domain-document")
        << zone(srvRecords, mxToTls, false, {QStringLiteral("_")}) << QStringLiteral("autoconfig.tls.test")
        << DocumentPath << good << int(ServerDiscovery::MxDomain) << true << imap << h.imapsPort() << h.smtpsPort()
        << QStringLiteral("no answer");
    // The MX points into nocert.test. The HTTPS peer has no certificate for
    // autoconfig.nocert.test, so that fetch fails its host-name check; with no SRV records either,
    // discovery falls to the guess.
    const QJsonObject mxToNoCert{
        {QStringLiteral("test.local"), QJsonArray{QJsonArray{10, QStringLiteral("mx.nocert.test")}}}};
    QTest::newRow("document-host-without-certificate-falls-to-guess")
        << zone({}, mxToNoCert) << QStringLiteral("autoconfig.nocert.test") << DocumentPath << good
        << int(ServerDiscovery::Guess) << false << int(DiscoveredServer::Pop3) << quint16(AccountSetup::DefaultPop3Port)
        << quint16(AccountSetup::DefaultSmtpPort)
        << QStringLiteral("https://autoconfig.nocert.test/mail/config-v1.1.xml: The host name did not match");
    // An empty zone and no document: every source fails, the guess gives POP3 on AccountSetup's
    // default ports, and the SRV step's reason is among those passed.
    QTest::newRow("nothing-found-gives-the-written-guess")
        << zone({}) << QString() << QString() << QByteArray() << int(ServerDiscovery::Guess) << false
        << int(DiscoveredServer::Pop3) << quint16(AccountSetup::DefaultPop3Port)
        << quint16(AccountSetup::DefaultSmtpPort) << QStringLiteral("SRV: no usable record");
}

// Runs one row synchronously through run(). When the source is wrong, the message names the source
// found and lists every reason passed, so the failing step shows.
void tst_ServerDiscovery::findsServers()
{
    QFETCH(QJsonObject, zone);
    QFETCH(QString, documentHost);
    QFETCH(QString, documentPath);
    QFETCH(QByteArray, documentBody);
    QFETCH(int, source);
    QFETCH(bool, toConfirm);
    QFETCH(int, protocol);
    QFETCH(quint16, incomingPort);
    QFETCH(quint16, outgoingPort);
    QFETCH(QString, passedMentions);

    // Documents from earlier rows are removed before the zone is rewritten, so only this row's
    // document can be served.
    m_peers->removeDocuments();
    writeZone(zone);
    if (!documentHost.isEmpty())
        writeDocument(documentHost, documentPath, documentBody);

    ServerDiscovery discovery(options());
    ServerDiscovery::Found found;
    const OperationResult result = discovery.run(Alice, &found);
    QVERIFY2(result, qPrintable(result.message));
    const QString passed = found.passed.join(QLatin1Char('\n'));
    QVERIFY2(found.source == ServerDiscovery::Source(source),
             qPrintable(ServerDiscovery::sourceName(found.source) + QStringLiteral(" after:\n") + passed));
    QCOMPARE(found.toConfirm, toConfirm);
    QCOMPARE(int(found.incoming.protocol), protocol);
    QCOMPARE(found.incoming.port, incomingPort);
    QCOMPARE(found.outgoing.port, outgoingPort);
    // An empty passedMentions always matches, so rows with no reason to check pass here.
    QVERIFY2(passed.contains(passedMentions), qPrintable(passed));
    // The guess names default ports rather than the harness's, so no login is tried with it.
    if (found.source == ServerDiscovery::Guess)
        return;

    // The servers found are the harness's, proven by the login test.
    AccountSetup setup(found.policy(options().policy));
    setup.setTimeouts(5000, 5000);
    AccountSetup::Request request = found.request(Alice, m_servers.password(Alice));
    request.storedValueKey = TestProfile::storedValueKey();
    const OperationResult login = setup.testLogin(request);
    QVERIFY2(login, qPrintable(login.message));
}

// start() runs the search in the background and reports through signalFinished. QSignalSpy::wait
// spins this thread's event loop, which is where the result is delivered. The zone holds only A
// records, so the document at autoconfig.test.local has to win.
void tst_ServerDiscovery::startReportsOnTheCallingThread()
{
    m_peers->removeDocuments();
    writeZone({{QStringLiteral("A"), QJsonObject{{QStringLiteral("autoconfig.test.local"), QStringLiteral("127.0.0.1")},
                                                 {QStringLiteral("mail.test.local"), QStringLiteral("127.0.0.1")},
                                                 {QStringLiteral("smtp.test.local"), QStringLiteral("127.0.0.1")}}}});
    writeDocument(QStringLiteral("autoconfig.test.local"), DocumentPath,
                  document({{QStringLiteral("imap"), QStringLiteral("mail.test.local"), m_servers.imapsPort(),
                             QStringLiteral("SSL")}},
                           {QStringLiteral("smtp"), QStringLiteral("smtp.test.local"), m_servers.smtpsPort(),
                            QStringLiteral("SSL")}));
    ServerDiscovery discovery(options());
    QSignalSpy finished(&discovery, &ServerDiscovery::signalFinished);
    discovery.start(Alice);
    QVERIFY(discovery.isRunning());
    // A second search while one runs is refused at once.
    ServerDiscovery::Found none;
    QCOMPARE(discovery.run(Alice, &none).code, OperationResult::Busy);
    QVERIFY(finished.wait(20000));
    // The first signal argument is the OperationResult and the second is the Found.
    QCOMPARE(finished.first().at(0).value<OperationResult>().code, OperationResult::Ok);
    const auto found = finished.first().at(1).value<ServerDiscovery::Found>();
    QCOMPARE(found.source, ServerDiscovery::Autoconfig);
    QCOMPARE(found.incoming.host, QStringLiteral("mail.test.local"));
    QVERIFY(!discovery.isRunning());
}

// mailctl runs as a separate process, so the CA file, nameserver and HTTPS port reach it through
// ConfigSettings instead of Options; the nameserver is written as host:port.
void tst_ServerDiscovery::commandLineAsksBeforeUnvalidatedServers()
{
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(DiscoverySettings::NameserverKey, QStringLiteral("127.0.0.1:%1").arg(m_peers->dnsPort()));
    ConfigSettings::setText(DiscoverySettings::HttpsPortKey, QString::number(m_peers->httpsPort()));
    m_peers->removeDocuments();
    const QJsonObject hosts{{QStringLiteral("mail.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("smtp.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("autoconfig.test.local"), QStringLiteral("127.0.0.1")}};
    writeZone({{QStringLiteral("A"), hosts},
               {QStringLiteral("SRV"),
                QJsonObject{{QStringLiteral("_imaps._tcp.test.local"),
                             srv(0, m_servers.imapsPort(), QStringLiteral("mail.test.local"))},
                            {QStringLiteral("_submissions._tcp.test.local"),
                             srv(0, m_servers.smtpsPort(), QStringLiteral("smtp.test.local"))}}}});
    // The password goes in on standard input, ended by a newline.
    const QByteArray password = m_servers.password(Alice).toUtf8() + '\n';
    const QStringList add{QStringLiteral("account"), QStringLiteral("add"), Alice, QStringLiteral("--auto")};

    // Unsigned SRV answers: shown, but no password goes out without --yes.
    MailCtlResult refused = MailCtlProcess::run(m_profile->path(), add, password);
    QVERIFY2(refused.status != 0, qPrintable(refused.out));
    QVERIFY2(refused.out.contains(QStringLiteral("source: srv (to confirm)")), qPrintable(refused.out));
    QVERIFY2(refused.err.contains(QStringLiteral("--yes")), qPrintable(refused.err));
    // A refused add must also leave Alice out of the account list.
    QVERIFY(!getUserAccountInfo().loadAccountList().contains(Alice));

    // The same command with --yes adds the account with the SRV servers; the output shows IMAP
    // with TLS on the harness's IMAPS port.
    MailCtlResult added = MailCtlProcess::run(m_profile->path(), add + QStringList{QStringLiteral("--yes")}, password);
    QVERIFY2(added.status == 0, qPrintable(added.err));
    QVERIFY2(added.out.contains(QStringLiteral("incoming: imap mail.test.local:%1 tls").arg(m_servers.imapsPort())),
             qPrintable(added.out));
    QVERIFY(getUserAccountInfo().loadAccountList().contains(Alice));

    // A document over verified HTTPS needs no confirmation.
    const QString bob = QStringLiteral("bob@test.local");
    // Bob's document lists STARTTLS servers and comes from the HTTPS peer, whose certificate
    // verifies, so no --yes is needed and the output starts with the autoconfig source.
    writeDocument(QStringLiteral("autoconfig.test.local"), DocumentPath,
                  document({{QStringLiteral("imap"), QStringLiteral("mail.test.local"), m_servers.imapPort(),
                             QStringLiteral("STARTTLS")}},
                           {QStringLiteral("smtp"), QStringLiteral("smtp.test.local"), m_servers.smtpSubmissionPort(),
                            QStringLiteral("STARTTLS")}));
    MailCtlResult trusted = MailCtlProcess::run(
        m_profile->path(), {QStringLiteral("account"), QStringLiteral("add"), bob, QStringLiteral("--auto")},
        m_servers.password(bob).toUtf8() + '\n');
    QVERIFY2(trusted.status == 0, qPrintable(trusted.err));
    QVERIFY2(trusted.out.startsWith(QStringLiteral("source: autoconfig\n")), qPrintable(trusted.out));
    QVERIFY(getUserAccountInfo().loadAccountList().contains(bob));
}

QTEST_GUILESS_MAIN(tst_ServerDiscovery)
#include "tst_ServerDiscovery.moc"

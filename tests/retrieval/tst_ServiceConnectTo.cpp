// MAILCLIENT_CONNECT_TO for the secure service's requests: the connection is
// redirected, the certificate is still checked against the URL's host, and
// the request still names that host.
#include "HttpsTestServer.h"
#include "app/ClientEnvironment.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "secure/SecureService.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

// One HTTPS test server is started and its CA file stored under ExtraCaFileKey once, in
// initTestCase. Each row of redirected then puts a redirect rule for its host into
// MAILCLIENT_CONNECT_TO, sends one GET through SecureService to a port where nothing listens, and
// checks what the server recorded. The rule names the row's host with the unused port and sends it
// to the server's real address. cleanup runs after every row and removes the variable and the
// recorded requests, so no row sees another's redirect or requests.
class tst_ServiceConnectTo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void redirected_data();
    void redirected();

private:
    TestProfile m_profile;
    HttpsTestServer m_server;
};

void tst_ServiceConnectTo::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // Every request gets this fixed body, which is the body the reached row compares in readReply.
    m_server.setHandler([](const HttpsTestServer::Request &) { return QByteArray(R"({"isSuccess":false})"); });
    // The reached row's NoError depends on the client accepting this throw-away CA through the
    // stored file path.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_server.caFile());
}

void tst_ServiceConnectTo::cleanup()
{
    // Without this, a redirect set by one row would still apply to the next row and to later
    // tests.
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_server.requests.clear();
}

void tst_ServiceConnectTo::redirected_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reached");

    // The test certificate names localhost and 127.0.0.1.
    QTest::newRow("name in the certificate") << "localhost" << true;
    // The host still goes through the redirect, but TLS fails because the certificate does not
    // name it.
    QTest::newRow("name not in the certificate") << "service.invalid" << false;
}

void tst_ServiceConnectTo::redirected()
{
    QFETCH(QString, host);
    QFETCH(bool, reached);

    // A port where nothing listens: only the redirection can reach the server.
    quint16 unusedPort = 0;
    {
        // Listening on port 0 makes the system pick a free port; the probe closes at the end of
        // the block, so nothing listens on that port afterwards.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        unusedPort = probe.serverPort();
    }
    const quint16 realPort = quint16(QUrl(m_server.baseUrl()).port());
    qputenv(ConnectTo::EnvironmentVariable,
            QStringLiteral("%1:%2:127.0.0.1:%3").arg(host).arg(unusedPort).arg(realPort).toUtf8());

    const QUrl url(QStringLiteral("https://%1:%2/MailServer/ping.action?userMail=a%40b.cn").arg(host).arg(unusedPort));
    QObject owner;
    QNetworkReply *reply = SecureService::get(url, &owner, ClientEnvironment::fromConfig().policy);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));

    if (reached) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(SecureService::readReply(reply), QByteArray(R"({"isSuccess":false})"));
        QCOMPARE(m_server.requests.size(), 1);
        // The Host header keeps the URL's host and unused port, such as "localhost:50000", not the
        // address the connection really went to.
        QCOMPARE(m_server.requests.first().header("host"), QStringLiteral("%1:%2").arg(host).arg(unusedPort).toUtf8());
        QCOMPARE(m_server.requests.first().path(), QByteArray("/MailServer/ping.action"));
    } else {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        // serve records a request only after a full header block arrives, so a failed handshake
        // leaves the list empty.
        QVERIFY(m_server.requests.isEmpty());
    }
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(tst_ServiceConnectTo)
#include "tst_ServiceConnectTo.moc"

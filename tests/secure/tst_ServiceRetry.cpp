// Calls to the secure mail service that are sent again while the service is
// briefly unable to serve them, against a small HTTPS peer that answers 503
// or drops the connection as the test scripts it (a real service will not do
// either on cue).
#include "ServerHarness.h"
#include "app/ClientEnvironment.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "contacts/ContactBook.h"
#include "secure/MailLocks.h"
#include "secure/SecureService.h"
#include "secure/ServiceRetry.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

namespace {

// Answers each connection by the next word of its script: "503", "403",
// "drop" (closes without an answer) or "ok"; one request per connection.
class FlakyService : public QObject
{
public:
    // Loads the certificate chain and key from tlsDir, then listens on a free localhost port. The
    // key PEM is read as RSA first; if that gives a null key, the same bytes are read as EC. If
    // the key file does not open, no private key is set.
    FlakyService(const QString &tlsDir, const QStringList &script)
        : m_script(script)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(tlsDir + QStringLiteral("/server.pem")));
        QFile key(tlsDir + QStringLiteral("/server.key"));
        if (key.open(QIODevice::ReadOnly)) {
            const QByteArray pem = key.readAll();
            QSslKey k(pem, QSsl::Rsa);
            tls.setPrivateKey(k.isNull() ? QSslKey(pem, QSsl::Ec) : k);
        }
        m_server.setSslConfiguration(tls);
        // One signal may stand for several waiting connections, so the loop takes them all. Each
        // socket is served on readyRead and deletes itself later once disconnected.
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (m_server.hasPendingConnections()) {
                auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
                connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose, so port() is only known after this call, and pointAt must
        // follow construction.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    int requests() const { return m_requests; }
    QList<QByteArray> targets() const { return m_targets; }

private:
    // Bytes pile up per socket until the blank line that ends the headers arrives; any request
    // body is never read. The target is the second space-separated field of the request line, so
    // "GET /a?b HTTP/1.1" records "/a?b".
    void serve(QSslSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        m_targets << buffer.split(' ').value(1);
        m_buffers.remove(socket);
        // The script is indexed by the count of complete requests, dropped ones included, and any
        // request past its end gets "ok". With {"503","ok"}, request 0 gets 503 and requests 1, 2
        // and later get ok.
        const QString word = m_script.value(m_requests++, QStringLiteral("ok"));
        if (word == QLatin1String("drop")) {
            // abort resets the connection with no status line, so the client sees a network error
            // rather than an HTTP answer.
            socket->abort();
            return;
        }
        QByteArray status = "200 OK";
        // This 200 body is the one the tests treat as granted: isServiceRefusal does not count it,
        // and its lockMailList holds the single entry "k1" that lockListSurvivesAFailover expects.
        QByteArray body = "{\"isSuccess\":false,\"returnValue\":false,\"lockMailList\":[\"k1\"],\"friendList\":[],\"dataId\":\"7\"}";
        QByteArray extra;
        if (word == QLatin1String("503")) {
            status = "503 Service Unavailable";
            body = "{\"isSuccess\":true,\"returnValue\":true,\"error\":\"storeFailure\",\"message\":\"the store failed; try again\"}";
            // A wait of 0 seconds leaves the client's own backoff in force, as the delays rows
            // show: delayMs(2, 0) equals FirstDelayMs.
            extra = "Retry-After: 0\r\n";
        } else if (word == QLatin1String("403")) {
            status = "403 Forbidden";
            body = "{\"isSuccess\":true,\"returnValue\":true,\"error\":\"wrongSafeCode\",\"message\":\"no\"}";
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
        // disconnectFromHost closes only after the queued answer is written, unlike the abort used
        // for "drop".
        socket->disconnectFromHost();
    }

    QSslServer m_server;
    QStringList m_script;
    // Counts requests whose headers were complete, including dropped ones; tests compare it with
    // the tries expected.
    int m_requests = 0;
    QList<QByteArray> m_targets;
    // Holds partial headers per socket; an entry is removed once its headers are complete.
    QHash<QSslSocket *, QByteArray> m_buffers;
};

// The one account every test uses; initTestCase adds it to the profile.
const QString Account = QStringLiteral("rita@test.local");

} // namespace

class tst_ServiceRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void delays_data();
    void delays();
    void repeatsWhileTheServiceCannotServe_data();
    void repeatsWhileTheServiceCannotServe();
    void lockListSurvivesAFailover();
    void contactAddIsNotRepeated();

private:
    void pointAt(const FlakyService &service);

    ServerHarness m_servers;
    TestProfile m_profile;
    QString m_tlsDir;
};

void tst_ServiceRetry::initTestCase()
{
    // The TLS folder is the one holding the harness CA file, and FlakyService loads server.pem and
    // server.key from it. The same CA file is also set as the client's extra CA.
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    m_tlsDir = QFileInfo(m_servers.caFile()).absolutePath();
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
}

void tst_ServiceRetry::pointAt(const FlakyService &service)
{
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey,
                            QStringLiteral("https://127.0.0.1:%1").arg(service.port()));
}

void tst_ServiceRetry::delays_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<int>("delay");
    // Attempt 1 is the first send, so attempt 2 is the first retry. Each later attempt doubles the
    // delay until MaxDelayMs caps it. A positive Retry-After is taken in seconds, so 3 gives 3000
    // ms, and 3600 is capped too.
    QTest::newRow("first retry") << 2 << 0 << ServiceRetry::FirstDelayMs;
    QTest::newRow("second retry doubles") << 3 << 0 << 2 * ServiceRetry::FirstDelayMs;
    QTest::newRow("late retry capped") << 30 << 0 << ServiceRetry::MaxDelayMs;
    QTest::newRow("service's wait taken") << 2 << 3 << 3000;
    QTest::newRow("service's long wait capped") << 2 << 3600 << ServiceRetry::MaxDelayMs;
}

void tst_ServiceRetry::delays()
{
    QFETCH(int, attempt);
    QFETCH(int, retryAfter);
    QFETCH(int, delay);
    QCOMPARE(ServiceRetry::delayMs(attempt, retryAfter), delay);
}

void tst_ServiceRetry::repeatsWhileTheServiceCannotServe_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<int>("requests");
    // The requests column is how many connections the peer must see. With five 503s, the client
    // stops after MaxAttempts, so the final ok is never reached. A 403 is not repeated, so the
    // peer sees 1.
    QTest::newRow("503 then granted") << QStringList{"503", "ok"} << true << 2;
    QTest::newRow("dropped then granted") << QStringList{"drop", "ok"} << true << 2;
    QTest::newRow("503 and dropped then granted") << QStringList{"503", "drop", "ok"} << true << 3;
    QTest::newRow("503 every time: given up") << QStringList{"503", "503", "503", "503", "ok"} << false
                                              << ServiceRetry::MaxAttempts;
    QTest::newRow("a refusal is final") << QStringList{"403", "ok"} << false << 1;
}

void tst_ServiceRetry::repeatsWhileTheServiceCannotServe()
{
    QFETCH(QStringList, script);
    QFETCH(bool, granted);
    QFETCH(int, requests);
    FlakyService service(m_tlsDir, script);
    pointAt(service);
    QObject owner;
    // Builds the lock-list URL for the account and starts a retried GET under owner, which is
    // destroyed at the end of the test.
    ServiceRetry *call =
        ServiceRetry::get(SecureService::url(ClientEnvironment::fromConfig().serviceBaseUrl, QString::fromLatin1(MailLocks::ListPath), {Account}), Account, &owner, ClientEnvironment::fromConfig().policy);
    QSignalSpy finished(call, &ServiceRetry::finished);
    // 20 seconds leaves room for the backoff delays between tries.
    QVERIFY(finished.wait(20000));
    auto *reply = finished.first().first().value<QNetworkReply *>();
    QVERIFY(reply);
    const QByteArray body = SecureService::readReply(reply);
    reply->deleteLater();
    // Granted means the final body is not a service refusal. A given-up call still finishes,
    // carrying the last 503 reply.
    QCOMPARE(!SecureService::isServiceRefusal(body), granted);
    QCOMPARE(service.requests(), requests);
}

void tst_ServiceRetry::lockListSurvivesAFailover()
{
    // Three tries (503, a dropped connection, then ok) must still end in one successful result
    // holding the "k1" list.
    FlakyService service(m_tlsDir, {"503", "drop", "ok"});
    pointAt(service);
    MailLocks locks(ClientEnvironment::fromConfig());
    QSignalSpy done(&locks, &MailLocks::signalGetSecurityListFinished);
    locks.syncLockList(Account);
    QVERIFY(done.wait(20000));
    const auto result = done.first().first().value<OperationResult>();
    QVERIFY2(result.ok(), qPrintable(result.message));
    QCOMPARE(done.first().at(1).toStringList(), QStringList{"k1"});
    QCOMPARE(service.requests(), 3);
    // Every try asked the same.
    QCOMPARE(service.targets().at(0), service.targets().at(2));
}

void tst_ServiceRetry::contactAddIsNotRepeated()
{
    // An add that met a 503 may or may not have been stored: sending it again
    // could make a second contact, so the user is told instead.
    FlakyService service(m_tlsDir, {"503", "ok"});
    pointAt(service);
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy added(&book, &ContactBook::signalAdded);
    book.add(Account, QStringLiteral("tom@test.local"), QStringLiteral("Tom"), QStringLiteral("0"));
    QVERIFY(added.wait(20000));
    QVERIFY(!added.first().at(2).value<OperationResult>().ok());
    // The peer would answer ok to a second request, so a count of 1 proves the add was sent only
    // once.
    QCOMPARE(service.requests(), 1);
}

QTEST_GUILESS_MAIN(tst_ServiceRetry)
#include "tst_ServiceRetry.moc"

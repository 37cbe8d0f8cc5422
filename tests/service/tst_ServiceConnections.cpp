// The secure mail service's connection handling over real HTTPS on
// loopback: pipelined requests, protocol upgrades, connection limits, the
// code-mail queue under a flood, the relay login and shutdown while the
// relay hangs.
#include "ScriptedSmtpPeer.h"
#include "ServerHarness.h"
#include "ServiceInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>

namespace {

// One TLS connection to the service that stays open, from a chosen
// loopback address, reading answers as they come.
class Client
{
public:
    // Binds to `from` on port 0 before connecting, so the service sees that loopback address as
    // the client. The handshake trusts only the harness CA and runs in the background; encrypted()
    // waits for it.
    Client(quint16 port, const QString &caFile, const QHostAddress &from = QHostAddress(QHostAddress::LocalHost))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        m_socket.setSslConfiguration(tls);
        m_socket.bind(from, 0);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    QSslSocket &socket() { return m_socket; }
    // Returns at once if the handshake is already done, otherwise waits up to timeoutMs.
    bool encrypted(int timeoutMs = 10000) { return m_socket.isEncrypted() || m_socket.waitForEncrypted(timeoutMs); }

    // Waits until the write buffer is empty or a 2 s wait writes nothing. This way the bytes have
    // left this side before the caller goes on, which lets a test send a burst in two separate
    // parts.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(2000)) {
        }
    }

    // Reads until `count` whole answers are in or the server closes.
    QList<QByteArray> answers(int count, int timeoutMs = 10000)
    {
        // Parses what is already buffered first, then reads in waits of at most 200 ms so a
        // deadline or a close is noticed promptly. Answers build up in m_answers across calls, so
        // answers(4) after answers(3) returns the first three again plus one more.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_answers.size() < count && takeAnswer()) {
            }
            if (m_answers.size() >= count || deadline.hasExpired())
                break;
            // A closed socket with nothing left to read cannot complete another answer.
            if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
                break;
            m_socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(200, deadline.remainingTime()))));
            m_buffer += m_socket.readAll();
        }
        return m_answers;
    }

    // Everything until the server closes.
    QByteArray untilClosed(int timeoutMs = 10000)
    {
        // Returns the whole buffer that answers() has not split off, without clearing it, so
        // answers() can still parse it afterwards.
        const QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(200, deadline.remainingTime()))));
            m_buffer += m_socket.readAll();
        }
        m_buffer += m_socket.readAll();
        return m_buffer;
    }

private:
    // Splits one answer off the front of m_buffer once its head and its Content-Length bytes of
    // body are all in. For example, a head ending at index 100 with Content-Length: 20 needs 124
    // bytes; those 124 become an answer and are removed. An answer without Content-Length is never
    // taken and stays in the buffer.
    bool takeAnswer()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = m_buffer.left(end).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        if (at < 0)
            return false;
        const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
        // When Content-Length is the last header line, head has no CRLF after it and the value
        // runs to the end of head.
        const qint64 length = head.mid(at + 17, (lineEnd < 0 ? head.size() : lineEnd) - at - 17).trimmed().toLongLong();
        if (m_buffer.size() < end + 4 + length)
            return false;
        m_answers << m_buffer.left(end + 4 + length);
        m_buffer.remove(0, end + 4 + length);
        return true;
    }

    QSslSocket m_socket;
    QByteArray m_buffer;
    QList<QByteArray> m_answers;
};

// Sends no Connection header, so under HTTP/1.1 the connection stays open for further requests.
QByteArray indexRequest(const QByteArray &uid)
{
    return "GET /MailServer/indexPage.action?uid=" + uid + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The answer to a request must contain this text for its uid, which ties each answer to its own
// request.
QByteArray reference(const QByteArray &uid)
{
    return "Mail reference: <code>" + uid + "</code>";
}

// Gives 0 for anything that does not start like an HTTP/1.1 status line.
int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

class tst_ServiceConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void pipelinedRequestsAnsweredEachForItself();
    void refusalBehindPipelinedRequestsComesLast();
    void upgradeRequestGetsOneAnswer();
    void onlyForwardSecretSuites_data();
    void onlyForwardSecretSuites();
    void connectionsCappedPerClientAndInAll();
    void codeFloodRefusedForNowAndUsersServed();
    void relayLoginNeverInClear();
    void sigtermEndsServiceWhileRelayHangs();

private:
    QMap<QString, QString> settings(const QString &dir) const;
    std::unique_ptr<ServiceInstance> startService(const QString &dir, const QMap<QString, QString> &extra);
    // A user's call from another loopback address, timed.
    int userCall(quint16 port, qint64 *elapsedMs);

    ServerHarness m_servers;
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceInstance> m_service;
};

QMap<QString, QString> tst_ServiceConnections::settings(const QString &dir) const
{
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, dir);
    s.insert(QStringLiteral("Server/RequestTimeout"), QStringLiteral("5"));
    s.insert(QStringLiteral("Server/IdleTimeout"), QStringLiteral("10"));
    return s;
}

std::unique_ptr<ServiceInstance> tst_ServiceConnections::startService(const QString &name,
                                                                      const QMap<QString, QString> &extra)
{
    // Each service gets its own subdirectory, so its store, master key, INI and log stay apart
    // from the others'.
    const QString dir = m_dir.filePath(name);
    QDir().mkpath(dir);
    QMap<QString, QString> s = settings(dir);
    // Extra keys override the defaults of the same name.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        s.insert(it.key(), it.value());
    auto service = std::make_unique<ServiceInstance>(dir, s, m_servers.caFile());
    // The log is printed because it is the only record of why the service did not come up.
    if (!service->start()) {
        qWarning().noquote() << service->log();
        return nullptr;
    }
    return service;
}

int tst_ServiceConnections::userCall(quint16 port, qint64 *elapsedMs)
{
    QElapsedTimer clock;
    clock.start();
    Client user(port, m_servers.caFile(), QHostAddress(QStringLiteral("127.0.0.99")));
    int status = 0;
    if (user.encrypted(5000)) {
        user.send(indexRequest("user"));
        const QList<QByteArray> answers = user.answers(1, 5000);
        if (!answers.isEmpty() && answers.first().contains(reference("user")))
            status = statusOf(answers.first());
    }
    *elapsedMs = clock.elapsed();
    return status;
}

void tst_ServiceConnections::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_dir.isValid());
    // Thousands of held connections need descriptors on this side too.
    rlimit limit{};
    // Raises the soft descriptor limit to the hard one when it is lower.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The shared service for tests that need no settings of their own; tests with extra settings
    // start their own instance.
    m_service = startService(QStringLiteral("main"), {});
    QVERIFY(m_service);
}

void tst_ServiceConnections::pipelinedRequestsAnsweredEachForItself()
{
    // Three requests in one burst, cut in two at every byte; then a fourth
    // on the same connection. Each answer must carry its own request's uid.
    const QByteArray burst = indexRequest("first") + indexRequest("second") + indexRequest("third");
    // At cut 0 the first write is empty and the whole burst goes in the second. Every other cut
    // splits the bytes between two writes, including cuts inside the request line, the headers and
    // the blank line.
    for (qsizetype cut = 0; cut < burst.size(); ++cut) {
        Client client(m_service->port(), m_servers.caFile());
        QVERIFY(client.encrypted());
        client.send(burst.left(cut));
        // Give the first part time to be read on its own.
        if (cut > 0)
            QTest::qSleep(2);
        client.send(burst.mid(cut));
        // answers(4) below keeps these three and adds only the fourth.
        QList<QByteArray> answers = client.answers(3);
        QCOMPARE(answers.size(), 3);
        client.send(indexRequest("fourth"));
        answers = client.answers(4);
        const QString where = QStringLiteral("cut after byte %1").arg(cut);
        QVERIFY2(answers.size() == 4, qPrintable(where));
        const QList<QByteArray> uids{"first", "second", "third", "fourth"};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(statusOf(answers.at(i)) == 200, qPrintable(where + QString::fromLatin1(answers.at(i).left(40))));
            QVERIFY2(answers.at(i).contains(reference(uids.at(i))),
                     qPrintable(where + QStringLiteral(": answer %1 is not its request's").arg(i + 1)));
        }
    }
}

void tst_ServiceConnections::refusalBehindPipelinedRequestsComesLast()
{
    // The third request is refused; the two before it still get their own
    // answers, in order, and the refusal closes the connection after them.
    const QByteArray burst = indexRequest("first") + indexRequest("second")
        + "POST /MailServer/indexPage.action HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + indexRequest("fourth");
    Client client(m_service->port(), m_servers.caFile());
    QVERIFY(client.encrypted());
    // The POST gets a 405, and the GET after it must get no answer at all.
    client.send(burst);
    // untilClosed() gathers everything first. answers() then splits it, asking for four so that an
    // unexpected fourth answer would show up in the count.
    client.untilClosed();
    const QList<QByteArray> answers = client.answers(4, 1000);
    QCOMPARE(answers.size(), 3);
    QVERIFY(answers.at(0).contains(reference("first")));
    QVERIFY(answers.at(1).contains(reference("second")));
    QCOMPARE(statusOf(answers.at(2)), 405);
}

void tst_ServiceConnections::upgradeRequestGetsOneAnswer()
{
    Client client(m_service->port(), m_servers.caFile());
    QVERIFY(client.encrypted());
    // A single request asking for a websocket upgrade must produce exactly one status line, a 400,
    // before the connection ends.
    client.send("GET /MailServer/indexPage.action?uid=up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const QByteArray all = client.untilClosed();
    QCOMPARE(all.count("HTTP/1.1 "), 1);
    QCOMPARE(statusOf(all), 400);
}

void tst_ServiceConnections::onlyForwardSecretSuites_data()
{
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("ECDHE key exchange") << QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256") << true;
    QTest::newRow("RSA key exchange") << QStringLiteral("AES128-GCM-SHA256") << false;
    QTest::newRow("RSA key exchange, CBC") << QStringLiteral("AES256-SHA256") << false;
}

void tst_ServiceConnections::onlyForwardSecretSuites()
{
    QFETCH(QString, cipher);
    QFETCH(bool, accepted);

    // Offers this one suite over TLS 1.2 only, so the handshake succeeds exactly when the service
    // accepts the suite. A null suite means the local TLS library lacks it, and the row is
    // skipped.
    const QSslCipher suite(cipher, QSsl::TlsV1_2);
    if (suite.isNull())
        QSKIP("this TLS library does not offer the suite to test with");
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_servers.caFile()));
    tls.setProtocol(QSsl::TlsV1_2);
    tls.setCiphers({suite});
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
    QCOMPARE(socket.waitForEncrypted(5000), accepted);
}

void tst_ServiceConnections::connectionsCappedPerClientAndInAll()
{
    // Small caps keep the test quick: 20 connections from one address and 50 in all.
    constexpr int PerClient = 20;
    constexpr int Total = 50;
    auto service = startService(QStringLiteral("capped"),
                                {{QStringLiteral("Server/MaxConnectionsPerClient"), QString::number(PerClient)},
                                 {QStringLiteral("Server/MaxConnections"), QString::number(Total)}});
    QVERIFY(service);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < PerClient; ++i) {
        held.push_back(std::make_unique<Client>(service->port(), m_servers.caFile()));
        QVERIFY(held.back()->encrypted());
    }
    // One more from the same address: told to come back, and closed.
    {
        Client over(service->port(), m_servers.caFile());
        QVERIFY(over.encrypted());
        // The over-limit connection still completes TLS and gets a 503 with Retry-After before the
        // service closes it.
        const QByteArray answer = over.untilClosed(5000);
        QCOMPARE(statusOf(answer), 503);
        QVERIFY(answer.contains("Retry-After: "));
        QCOMPARE(over.socket().state(), QAbstractSocket::UnconnectedState);
    }
    // Another client is still served.
    qint64 elapsed = 0;
    QCOMPARE(userCall(service->port(), &elapsed), 200);

    // Fill the service from other addresses up to the total.
    for (int i = PerClient; i < Total; ++i) {
        const QHostAddress from(QStringLiteral("127.0.1.%1").arg(1 + i % 10));
        held.push_back(std::make_unique<Client>(service->port(), m_servers.caFile(), from));
        QVERIFY(held.back()->encrypted());
    }
    {
        Client over(service->port(), m_servers.caFile(), QHostAddress(QStringLiteral("127.0.2.1")));
        QVERIFY(over.encrypted());
        QCOMPARE(statusOf(over.untilClosed(5000)), 503);
    }
    // Closed connections make room again.
    held.clear();
    // Retries for up to 10 s, until the service has seen the closes.
    QTRY_COMPARE_WITH_TIMEOUT(userCall(service->port(), &elapsed), 200, 10000);
}

void tst_ServiceConnections::codeFloodRefusedForNowAndUsersServed()
{
    // A relay that takes connections and never says a word: every code
    // session hangs until its time-out.
    QTcpServer silentRelay;
    QVERIFY(silentRelay.listen(QHostAddress::LocalHost, 0));
    // With 2 sessions and a queue of 20, at most 22 codes can be taken at once.
    constexpr int Sessions = 2;
    constexpr int Queue = 20;
    auto service = startService(QStringLiteral("flood"),
                                {{QStringLiteral("Codes/SmtpServer"), QStringLiteral("127.0.0.1:%1").arg(silentRelay.serverPort())},
                                 {QStringLiteral("Codes/SmtpUser"), QString()},
                                 {QStringLiteral("Codes/Sessions"), QString::number(Sessions)},
                                 {QStringLiteral("Codes/QueueLimit"), QString::number(Queue)},
                                 // Only the queue is under test here, not the per-client and
                                 // service-wide code limits.
                                 {QStringLiteral("Codes/SendsPerClientPerHour"), QStringLiteral("1000000")},
                                 {QStringLiteral("Codes/SendsPerHour"), QStringLiteral("10000000")},
                                 {QStringLiteral("Server/DrainTime"), QStringLiteral("1")}});
    QVERIFY(service);

    // Enrollment starts for made-up addresses, pipelined over a few
    // connections from a few addresses.
    constexpr int Connections = 8;
    constexpr int PerConnection = 60;
    std::vector<std::unique_ptr<Client>> flood;
    for (int c = 0; c < Connections; ++c) {
        flood.push_back(std::make_unique<Client>(service->port(), m_servers.caFile(),
                                                 QHostAddress(QStringLiteral("127.0.3.%1").arg(c + 1))));
        QVERIFY(flood.back()->encrypted());
        QByteArray burst;
        for (int i = 0; i < PerConnection; ++i)
            burst += "GET /MailServer/enroll.action?op=start&userMail=made-up-" + QByteArray::number(c) + '-'
                + QByteArray::number(i) + "@flood.test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        flood.back()->send(burst);
    }
    int granted = 0;
    int busy = 0;
    for (auto &client : flood) {
        // Allows up to 60 s per connection, since all 480 answers must arrive while the relay
        // stays silent.
        const QList<QByteArray> answers = client->answers(PerConnection, 60000);
        QCOMPARE(answers.size(), PerConnection);
        for (const QByteArray &answer : answers) {
            const int status = statusOf(answer);
            if (status == 200) {
                ++granted;
            } else {
                QCOMPARE(status, 503);
                QVERIFY(answer.contains("Retry-After: "));
                ++busy;
            }
        }
    }
    // No more codes taken than sessions plus queue can hold; the rest are
    // told to come back.
    QVERIFY2(granted <= Sessions + Queue, qPrintable(QString::number(granted)));
    // At least the 20 queue places must have been used, so the refusals start only once there is
    // real pressure.
    QVERIFY(granted >= Queue);
    QCOMPARE(granted + busy, Connections * PerConnection);
    qint64 elapsed = 0;
    // A user call during the flood must be answered within 2 s, so the hung code sessions may not
    // hold up other requests.
    QCOMPARE(userCall(service->port(), &elapsed), 200);
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    // The service must still exit normally with code 0 within 10 s although its sessions hang on
    // the silent relay.
    QVERIFY(service->stopWithin(10000));
}

void tst_ServiceConnections::relayLoginNeverInClear()
{
    // A relay that offers AUTH but no STARTTLS.
    ScriptedSmtpPeer relay({QStringLiteral("S: 220 relay.test.local ESMTP"), QStringLiteral("C: EHLO"),
                            QStringLiteral("S: 250-relay.test.local\r\n250 AUTH PLAIN LOGIN"), QStringLiteral("HOLD")});
    QVERIFY(relay.start());
    auto service = startService(QStringLiteral("plainRelay"),
                                {{QStringLiteral("Codes/SmtpServer"), QStringLiteral("127.0.0.1:%1").arg(relay.port())}});
    QVERIFY(service);
    // Enrollment answers 200 even though no code mail can go out over this relay.
    const ServiceInstance::Reply reply = service->get("/MailServer/enroll.action?op=start&userMail=carol@test.local");
    QCOMPARE(reply.status, 200);
    QVERIFY(relay.finish(20000));
    // No received line may start with AUTH in any letter case.
    for (const QByteArray &line : relay.received())
        QVERIFY2(!line.toUpper().startsWith("AUTH"), line.constData());
    // The refusal to log in is recorded in the log within 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(service->log().contains(QLatin1String("not encrypted")), 5000);
}

void tst_ServiceConnections::sigtermEndsServiceWhileRelayHangs()
{
    // The relay greets, then hangs in the middle of the exchange.
    ScriptedSmtpPeer relay({QStringLiteral("S: 220 relay.test.local ESMTP"), QStringLiteral("C: EHLO"), QStringLiteral("HOLD")});
    QVERIFY(relay.start());
    auto service = startService(QStringLiteral("hangingRelay"),
                                {{QStringLiteral("Codes/SmtpServer"), QStringLiteral("127.0.0.1:%1").arg(relay.port())},
                                 {QStringLiteral("Codes/SmtpUser"), QString()},
                                 {QStringLiteral("Server/DrainTime"), QStringLiteral("1")}});
    QVERIFY(service);
    const ServiceInstance::Reply reply = service->get("/MailServer/enroll.action?op=start&userMail=dan@test.local");
    QCOMPARE(reply.status, 200);
    // Waits until the relay holds a connection and has received a line, so SIGTERM arrives in the
    // middle of the exchange.
    QTRY_VERIFY_WITH_TIMEOUT(relay.accepted() && !relay.received().isEmpty(), 10000);
    QElapsedTimer clock;
    clock.start();
    // SIGTERM must end the service normally with code 0 within 6 s; the log is printed if it does
    // not.
    QVERIFY2(service->stopWithin(6000), qPrintable(service->log()));
    QVERIFY(service->log().contains(QLatin1String("stopped")));
}

QTEST_GUILESS_MAIN(tst_ServiceConnections)
#include "tst_ServiceConnections.moc"

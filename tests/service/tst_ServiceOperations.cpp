// The service as operators run it: health and readiness on the service
// port, the metrics scrape, the access log, and a PostgreSQL store that goes
// away and comes back under a running service.
#include "ServerHarness.h"
#include "ServiceInstance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One sample of a scrape: metric name and its labels, sorted, as one key.
using Samples = QMap<QString, double>;

// A small reader of the Prometheus text format: every line is a comment, a
// blank or `name{label="value",...} number`; anything else fails the scrape.
bool parseExposition(const QByteArray &text, Samples *samples, QString *problem)
{
    // Capture 1 is the metric name, capture 2 the text between braces if there is any, and capture
    // 3 the value after exactly one space. A trailing timestamp is refused, so `a{x="1"} 2 1700`
    // fails.
    static const QRegularExpression sample(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\\{(.*)\\})? ([-+0-9.eE]+|\\+Inf|NaN)$"));
    // One label is a name, a quoted value in which a backslash escapes the next character, then a
    // comma or the end. The value is kept with its escapes and without its quotes.
    static const QRegularExpression labelPair(QStringLiteral("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"(,|$)"));
    // Names seen in TYPE lines so far; because the check runs line by line, a TYPE line must come
    // before its samples.
    QSet<QString> typed;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("# TYPE "))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            // There must be exactly four space-separated words ('#', 'TYPE', name, kind), and only
            // counter, gauge and histogram are accepted as kinds.
            if (parts.size() != 4
                || !QStringList{QStringLiteral("counter"), QStringLiteral("gauge"), QStringLiteral("histogram")}
                        .contains(parts.at(3))) {
                *problem = QStringLiteral("bad TYPE line: ") + line;
                return false;
            }
            typed.insert(parts.at(2));
            continue;
        }
        // HELP and any other comment lines are skipped without being checked.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch m = sample.match(line);
        if (!m.hasMatch()) {
            *problem = QStringLiteral("bad sample line: ") + line;
            return false;
        }
        const QString name = m.captured(1);
        QString family = name;
        // Histogram series are accepted under their family's TYPE; for example, `d_seconds_count`
        // is checked against a TYPE for `d_seconds`.
        family.remove(QRegularExpression(QStringLiteral("_(bucket|sum|count)$")));
        if (!typed.contains(name) && !typed.contains(family)) {
            *problem = QStringLiteral("sample without TYPE: ") + line;
            return false;
        }
        QStringList labels;
        const QString labelText = m.captured(2);
        int at = 0;
        // Pairs are matched one after another, each anchored where the previous one ended, so
        // stray text between pairs fails; a missing or empty label part gives an empty list.
        while (at < labelText.size()) {
            const QRegularExpressionMatch l = labelPair.match(labelText, at, QRegularExpression::NormalMatch,
                                                              QRegularExpression::AnchorAtOffsetMatchOption);
            if (!l.hasMatch()) {
                *problem = QStringLiteral("bad labels: ") + line;
                return false;
            }
            labels << l.captured(1) + QLatin1Char('=') + l.captured(2);
            at = l.capturedEnd();
        }
        // Sorting makes the key independent of label order on the wire: `m{b="2",a="1"}` is stored
        // as `m{a=1,b=2}`. A repeated key keeps the last value.
        labels.sort();
        const QString value = m.captured(3);
        samples->insert(name + QLatin1Char('{') + labels.join(QLatin1Char(',')) + QLatin1Char('}'),
                        value == QLatin1String("+Inf") ? qInf() : value.toDouble());
    }
    return true;
}

// A connection as a load balancer makes it: `header` in plain bytes, then
// TLS on the same connection.
class ProxiedConnection
{
public:
    // Returns true only if the TCP connect, the header write and the TLS handshake each finish
    // within their timeouts, with the CA file as the only trusted roots.
    bool open(quint16 port, const QByteArray &header, const QString &caFile)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(5000))
            return false;
        // An empty header gives a plain TLS connection, which is the "no header" case.
        if (!header.isEmpty()) {
            m_socket.write(header);
            if (!m_socket.waitForBytesWritten(5000))
                return false;
        }
        // The header goes out before the handshake starts, so on the wire it comes ahead of the
        // TLS hello, the way a balancer's PROXY header does.
        m_socket.startClientEncryption();
        return m_socket.waitForEncrypted(10000);
    }

    // Sends a GET and reads until the service closes; the status, 0 for none.
    int get(const QByteArray &target)
    {
        // An empty target sends nothing and only reads, so an answer the service sends on its own,
        // such as the refusal of a connection over the per-client limit, can still be read.
        if (!target.isEmpty())
            m_socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray data;
        // Reads until the peer closes or 10 s pass with no data; the readAll that follows picks up
        // bytes that arrived together with the close.
        while (m_socket.state() == QAbstractSocket::ConnectedState && m_socket.waitForReadyRead(10000))
            data += m_socket.readAll();
        data += m_socket.readAll();
        // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 503 ..." gives 503;
        // no data, or any other start, gives 0.
        return data.startsWith("HTTP/1.1 ") ? data.mid(9, 3).toInt() : 0;
    }

private:
    QSslSocket m_socket;
};

QByteArray proxyV2(const QByteArray &ipv4, quint16 port)
{
    // The 12-byte signature is given an explicit length because it contains a zero byte.
    QByteArray out = QByteArray::fromRawData("\r\n\r\n\0\r\nQUIT\n", 12);
    // Fixed header bytes come next, then the caller's four IPv4 source bytes, then a fixed
    // destination address.
    out += QByteArray::fromHex("2111000c") + ipv4 + QByteArray::fromHex("7f000001");
    // The source port is written high byte first: 40001 becomes 0x9C followed by 0x41.
    out += char(port >> 8);
    out += char(port & 0xff);
    // A fixed destination port ends the header.
    return out + QByteArray::fromHex("01bb");
}

// The client of the last access-log line.
QString lastClient(const QString &log)
{
    // Works back from the end and takes the first line that starts with '{', so non-JSON log text
    // written after it is skipped; if there is no such line, the result is an empty string.
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith(QLatin1Char('{')))
            return QJsonDocument::fromJson(it->toUtf8()).object().value(QStringLiteral("client")).toString();
    }
    return {};
}

QString requestsKey(const QString &path, const QString &op, int status)
{
    // Builds the key in the form parseExposition stores: labels in alphabetical order and without
    // quotes. For example, ("/x", "list", 401) gives
    // securemaild_requests_total{op=list,path=/x,status=401}.
    return QStringLiteral("securemaild_requests_total{op=%1,path=%2,status=%3}").arg(op, path).arg(status);
}

} // namespace

class tst_ServiceOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void healthAndReadiness();
    void scrapeCountsRequests_data();
    void scrapeCountsRequests();
    void accessLogIsJsonWithoutSecrets();
    void storeLossAnswers503AndRecovers();
    void proxiedClientIsTheClient_data();
    void proxiedClientIsTheClient();
    void untrustedPeerCannotNameAClient();
    void perClientLimitCountsProxiedClients();
    void sharedSqliteStoreSeesEveryWrite_data();
    void sharedSqliteStoreSeesEveryWrite();

private:
    bool postgres(const QString &command);
    Samples scrape();
    // Every call made through this helper goes to the first instance, the one with a metrics port
    // and no trusted proxy.
    ServiceInstance::Reply call(const QByteArray &target, const QByteArray &token = QByteArray()) const
    {
        return m_service->get(target, token);
    }

    ServerHarness m_servers;
    QTemporaryDir m_dir;
    // The directory handed to the POSTGRES_SH script; after "start" it holds a "url" file naming
    // the database that both instances use.
    QString m_pgState;
    std::unique_ptr<ServiceInstance> m_service;
    // Behind a balancer on loopback: 127.0.0.1 is its trusted proxy.
    std::unique_ptr<ServiceInstance> m_proxied;
    // Read back from the service log in initTestCase, because the metrics listener is bound to
    // port 0.
    quint16 m_metricsPort = 0;
    // The token from the enrollment in initTestCase, shared by every call that needs one.
    QByteArray m_token;
};

bool tst_ServiceOperations::postgres(const QString &command)
{
    QProcess process;
    // The script's stderr goes to the test's own output, so its failures show up there.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(POSTGRES_SH), {command, m_pgState});
    // Success means the script finished within two minutes, exited normally and returned 0; a
    // timeout or a crash counts as a failure.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void tst_ServiceOperations::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_dir.isValid());
    // A cluster of this test's own: it is stopped and started under the
    // service, which no other test may see.
    m_pgState = m_dir.filePath(QStringLiteral("postgres"));
    QVERIFY(postgres(QStringLiteral("start")));
    QFile urlFile(m_pgState + QStringLiteral("/url"));
    QVERIFY(urlFile.open(QIODevice::ReadOnly));
    const QString url = QString::fromUtf8(urlFile.readAll()).trimmed();

    QMap<QString, QString> settings = ServiceInstance::baseSettings(m_servers, m_dir.path());
    // Both instances get this URL, so they share the one cluster that
    // storeLossAnswers503AndRecovers pauses and resumes.
    settings.insert(QStringLiteral("Store/Url"), url);
    // Port 0 lets the system pick a free port; the chosen port is parsed from the log line below.
    settings.insert(QStringLiteral("Server/MetricsListen"), QStringLiteral("127.0.0.1:0"));
    settings.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    m_service = std::make_unique<ServiceInstance>(m_dir.path(), settings, m_servers.caFile());
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
    static const QRegularExpression metricsLine(QStringLiteral("metrics on 127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch match = metricsLine.match(m_service->log());
    QVERIFY2(match.hasMatch(), qPrintable(m_service->log()));
    m_metricsPort = quint16(match.captured(1).toUInt());

    // The second instance reuses the settings and directory, adds loopback as a trusted proxy and
    // a limit of two connections per client, and drops the metrics listener, so only the first
    // instance is ever scraped.
    settings.insert(QStringLiteral("Server/TrustedProxies"), QStringLiteral("127.0.0.1"));
    settings.insert(QStringLiteral("Server/MaxConnectionsPerClient"), QStringLiteral("2"));
    settings.remove(QStringLiteral("Server/MetricsListen"));
    m_proxied = std::make_unique<ServiceInstance>(m_dir.path(), settings, m_servers.caFile());
    QVERIFY2(m_proxied->start(), qPrintable(m_proxied->log()));

    // Enrollment runs once, against the first instance, and the token it returns serves every
    // later call to that instance.
    const ServiceInstance::Reply enrolled = call("/MailServer/enroll.action?op=finish&userMail=olga@test.local");
    QCOMPARE(enrolled.status, 200);
    m_token = enrolled.json.value(QStringLiteral("token")).toString().toLatin1();
    QVERIFY(!m_token.isEmpty());
}

void tst_ServiceOperations::cleanupTestCase()
{
    if (m_service)
        m_service->stop();
    if (m_proxied)
        m_proxied->stop();
    // The cluster is stopped only if setup got as far as choosing its directory; the result of the
    // stop is ignored.
    if (!m_pgState.isEmpty())
        postgres(QStringLiteral("stop"));
}

Samples tst_ServiceOperations::scrape()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_metricsPort);
    // An empty map stands for every kind of failure, and callers check isEmpty.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    // Reads until 5 s pass with nothing new arriving and nothing left in the buffer.
    while (socket.waitForReadyRead(5000) || socket.bytesAvailable() > 0)
        data += socket.readAll();
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    // Only a 200 answer with a blank line after its headers is accepted; the body starts four
    // bytes past the start of that blank line.
    if (!data.startsWith("HTTP/1.1 200") || split < 0) {
        qWarning() << "metrics answer:" << data.left(200);
        return {};
    }
    Samples samples;
    QString problem;
    if (!parseExposition(data.mid(split + 4), &samples, &problem)) {
        qWarning().noquote() << problem;
        return {};
    }
    return samples;
}

void tst_ServiceOperations::healthAndReadiness()
{
    const ServiceInstance::Reply health = call("/healthz");
    QCOMPARE(health.status, 200);
    QCOMPARE(health.json.value(QStringLiteral("status")).toString(), QStringLiteral("alive"));
    const ServiceInstance::Reply ready = call("/readyz");
    QCOMPARE(ready.status, 200);
    QCOMPARE(ready.json.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
}

void tst_ServiceOperations::scrapeCountsRequests_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("times");

    // Each row expects the counter for its (path, op, status) to grow by exactly `times`. An
    // unknown op is counted as "(other)", and an unknown path as "(other)" with op "-".
    QTest::newRow("lockMail granted") << QByteArray("/MailServer/lockMailManager.action?op=lockMail&userMail=olga@test.local&mailId=m1")
                                      << true << "/MailServer/lockMailManager.action" << "lockMail" << 200 << 3;
    QTest::newRow("list without token") << QByteArray("/MailServer/lockMailManager.action?op=list&userMail=olga@test.local")
                                        << false << "/MailServer/lockMailManager.action" << "list" << 401 << 2;
    // The op and path in these rows are text chosen by the client, and the last check in the test
    // forbids such text from appearing in any metric key.
    QTest::newRow("unknown op named as other") << QByteArray("/MailServer/friendManager.action?op=secretword&userMail=olga@test.local")
                                               << true << "/MailServer/friendManager.action" << "(other)" << 404 << 1;
    QTest::newRow("unknown path named as other") << QByteArray("/MailServer/private-name.action")
                                                 << false << "(other)" << "-" << 404 << 2;
}

void tst_ServiceOperations::scrapeCountsRequests()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, withToken);
    QFETCH(QString, path);
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(int, times);

    // Counters only ever grow, so the test compares the difference between two scrapes; the
    // scrapes themselves must not be counted, or the duration count would be off by one.
    const Samples before = scrape();
    QVERIFY(!before.isEmpty());
    for (int i = 0; i < times; ++i)
        QCOMPARE(call(target, withToken ? m_token : QByteArray()).status, status);
    const Samples after = scrape();
    QVERIFY(!after.isEmpty());

    const QString key = requestsKey(path, op, status);
    QCOMPARE(after.value(key) - before.value(key), double(times));
    const QString count = QStringLiteral("securemaild_request_duration_seconds_count{}");
    QCOMPARE(after.value(count) - before.value(count), double(times));
    // The +Inf bucket holds every observation, so it must equal the histogram count.
    QCOMPARE(after.value(QStringLiteral("securemaild_request_duration_seconds_bucket{le=+Inf}")), after.value(count));
    // Buckets are cumulative.
    QStringList bucketKeys;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("securemaild_request_duration_seconds_bucket")))
            bucketKeys << it.key();
    }
    // Bucket keys are sorted by their numeric upper bound rather than as text, because "10" sorts
    // before "2" as a string.
    std::sort(bucketKeys.begin(), bucketKeys.end(), [](const QString &a, const QString &b) {
        auto bound = [](const QString &k) {
            // A key ends in `{le=0.5}`, so the text after the first '=', minus the closing brace,
            // is the bound; this works only while le is the sole label on the bucket series.
            const QString le = k.section(QLatin1Char('='), 1).chopped(1);
            return le == QLatin1String("+Inf") ? qInf() : le.toDouble();
        };
        return bound(a) < bound(b);
    });
    // More than two buckets are required, so the ordering check compares more than +Inf and a
    // single bound.
    QVERIFY(bucketKeys.size() > 2);
    double previous = 0;
    for (const QString &k : bucketKeys) {
        // Each bucket counts every request at or below its bound, so values never drop as the
        // bounds increase.
        QVERIFY2(after.value(k) >= previous, qPrintable(k));
        previous = after.value(k);
    }
    // No value a client chose becomes a label.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        QVERIFY2(!it.key().contains(QLatin1String("secretword")) && !it.key().contains(QLatin1String("private-name"))
                     && !it.key().contains(QLatin1String("olga")),
                 qPrintable(it.key()));
    }
}

void tst_ServiceOperations::accessLogIsJsonWithoutSecrets()
{
    // Three calls carry values that must stay out of the log: a safe code being set, a mail id
    // being locked, and a wrong safe code refused with 403.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&userMail=olga@test.local&safeCode=7391",
                  m_token)
                 .status,
             200);
    QCOMPARE(call("/MailServer/lockMailManager.action?op=lockMail&userMail=olga@test.local&mailId=hidden-mail-77",
                  m_token)
                 .status,
             200);
    QCOMPARE(call("/MailServer/lockMailManager.action?op=validSafeCode&userMail=olga@test.local&safeCode=2846",
                  m_token)
                 .status,
             403);
    const QString log = m_service->log();
    int entries = 0;
    bool sawRefusal = false;
    // Only lines starting with '{' are access entries; each one must parse and carry all six
    // required fields.
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('{')))
            continue;
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        for (const char *field : {"time", "client", "path", "op", "status", "ms"})
            QVERIFY2(entry.contains(QLatin1String(field)), qPrintable(line));
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
            // Every field value is compared as text, so a code logged as a JSON number is caught
            // just as one logged as a string would be.
            const QString value = it.value().toVariant().toString();
            QVERIFY2(value != QLatin1String("7391") && value != QLatin1String("2846"), qPrintable(line));
        }
        // The refused call must be logged with its 403 status and the error name.
        if (entry.value(QStringLiteral("op")).toString() == QLatin1String("validSafeCode")) {
            QCOMPARE(entry.value(QStringLiteral("status")).toInt(), 403);
            QCOMPARE(entry.value(QStringLiteral("error")).toString(), QStringLiteral("wrongSafeCode"));
            sawRefusal = true;
        }
        ++entries;
    }
    // The log covers the whole run, so these three calls and any earlier ones all count toward the
    // minimum.
    QVERIFY(entries >= 3);
    QVERIFY(sawRefusal);
    // Here the check covers the whole log, not only the JSON lines: the query key, the mail id,
    // the user address and the token must all be absent.
    for (const QString &secret : {QStringLiteral("safeCode="), QStringLiteral("hidden-mail-77"),
                                  QStringLiteral("olga@test.local"), QString::fromLatin1(m_token)})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void tst_ServiceOperations::storeLossAnswers503AndRecovers()
{
    const QByteArray lock = "/MailServer/lockMailManager.action?op=lockMail&userMail=olga@test.local&mailId=";
    QCOMPARE(call(lock + "before", m_token).status, 200);
    // A missing sample reads as 0, so the first scrape of a fresh counter still gives a baseline.
    const double reconnectsBefore = scrape().value(QStringLiteral("securemaild_store_reconnects_total{}"));

    // While the store is paused, readiness fails but liveness does not, and a call that needs the
    // store is refused with 503.
    QVERIFY(postgres(QStringLiteral("pause")));
    const ServiceInstance::Reply notReady = call("/readyz");
    QCOMPARE(notReady.status, 503);
    QCOMPARE(call("/healthz").status, 200);
    const ServiceInstance::Reply refused = call(lock + "during", m_token);
    QCOMPARE(refused.status, 503);
    // The headers are lower-cased so any spelling of the name matches, and the leading CRLF means
    // the match must start a header line.
    QVERIFY2(refused.headers.toLower().contains("\r\nretry-after: "), refused.headers.constData());
    QVERIFY(refused.json.value(QStringLiteral("isSuccess")).toBool());

    QVERIFY(postgres(QStringLiteral("resume")));
    // Readiness is polled for up to 20 s after the resume, until the service answers 200 again.
    QTRY_COMPARE_WITH_TIMEOUT(call("/readyz").status, 200, 20000);
    QCOMPARE(call(lock + "after", m_token).status, 200);
    const ServiceInstance::Reply list = call("/MailServer/lockMailManager.action?op=list&userMail=olga@test.local", m_token);
    QCOMPARE(list.status, 200);
    const QJsonDocument ids = QJsonDocument(list.json.value(QStringLiteral("lockMailList")).toArray());
    const QByteArray listed = ids.toJson(QJsonDocument::Compact);
    // The lock sent during the outage must not have been stored, while the locks sent before and
    // after it must have been.
    QVERIFY2(listed.contains("\"before\"") && listed.contains("\"after\"") && !listed.contains("\"during\""),
             listed.constData());
    // The thread that served /readyz opened its connection again.
    const Samples after = scrape();
    QVERIFY(after.value(QStringLiteral("securemaild_store_reconnects_total{}")) > reconnectsBefore);
    QVERIFY(after.value(QStringLiteral("securemaild_store_errors_total{}")) > 0);
}

void tst_ServiceOperations::proxiedClientIsTheClient_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("client");
    // Each row names the client address the access log must show for a connection through the
    // trusted proxy; without a header, the loopback peer is the client.
    QTest::newRow("v1") << QByteArray("PROXY TCP4 203.0.113.9 127.0.0.1 40000 443\r\n") << "203.0.113.9";
    QTest::newRow("v2") << proxyV2(QByteArray::fromHex("c6336407"), 40001) << "198.51.100.7";
    // The signature plus four more bytes, 16 in all, given with an explicit length because the
    // data contains zero bytes.
    QTest::newRow("v2 local: the proxy itself") << QByteArray::fromRawData("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16)
                                                << "127.0.0.1";
    QTest::newRow("no header") << QByteArray() << "127.0.0.1";
}

void tst_ServiceOperations::proxiedClientIsTheClient()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, client);
    ProxiedConnection connection;
    QVERIFY(connection.open(m_proxied->port(), header, m_servers.caFile()));
    QCOMPARE(connection.get("/healthz"), 200);
    // Polled, because the access line can be written after the reply has been read.
    QTRY_COMPARE(lastClient(m_proxied->log()), client);
}

void tst_ServiceOperations::untrustedPeerCannotNameAClient()
{
    // The first service trusts no proxy: a header there is not TLS.
    ProxiedConnection connection;
    // The handshake must fail, and the address taken from the header must not appear anywhere in
    // the log.
    QVERIFY(!connection.open(m_service->port(), "PROXY TCP4 203.0.113.9 127.0.0.1 40000 443\r\n", m_servers.caFile()));
    QVERIFY(!m_service->log().contains(QLatin1String("203.0.113.9")));
}

void tst_ServiceOperations::perClientLimitCountsProxiedClients()
{
    // Two connections per client: a third one of the same client behind
    // the balancer is refused, another client's is not.
    ProxiedConnection first;
    // The first and second connections stay open until the function returns, so they hold both of
    // this client's slots.
    QVERIFY(first.open(m_proxied->port(), "PROXY TCP4 203.0.113.20 127.0.0.1 40000 443\r\n", m_servers.caFile()));
    ProxiedConnection second;
    QVERIFY(second.open(m_proxied->port(), "PROXY TCP4 203.0.113.20 127.0.0.1 40003 443\r\n", m_servers.caFile()));
    ProxiedConnection same;
    QVERIFY(same.open(m_proxied->port(), "PROXY TCP4 203.0.113.20 127.0.0.1 40001 443\r\n", m_servers.caFile()));
    // The third connection still completes TLS; the refusal is a 503 the service sends without a
    // request, which is read with an empty target.
    QCOMPARE(same.get(QByteArray()), 503);
    ProxiedConnection other;
    QVERIFY(other.open(m_proxied->port(), "PROXY TCP4 203.0.113.21 127.0.0.1 40002 443\r\n", m_servers.caFile()));
    QCOMPARE(other.get("/healthz"), 200);
    // The first connection still answers normally after the third one was refused.
    QCOMPARE(first.get("/healthz"), 200);
}

void tst_ServiceOperations::sharedSqliteStoreSeesEveryWrite_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("reader");
    // Each instance takes a turn as the writer while the other reads.
    QTest::newRow("first writes, second reads") << 0 << 1;
    QTest::newRow("second writes, first reads") << 1 << 0;
}

// Instances of several threads each on one SQLite store: what one of them
// granted, the others see while all of them run.
void tst_ServiceOperations::sharedSqliteStoreSeesEveryWrite()
{
    QFETCH(int, writer);
    QFETCH(int, reader);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both instances get the same fresh directory and the same settings, so they point at one
    // store.
    QMap<QString, QString> settings = ServiceInstance::baseSettings(m_servers, dir.path());
    settings.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    // Each instance runs two worker threads.
    settings.insert(QStringLiteral("Server/Threads"), QStringLiteral("2"));
    ServiceInstance first(dir.path(), settings, m_servers.caFile());
    QVERIFY2(first.start(), qPrintable(first.log()));
    ServiceInstance second(dir.path(), settings, m_servers.caFile());
    QVERIFY2(second.start(), qPrintable(second.log()));
    ServiceInstance *instances[] = {&first, &second};

    // The writer enrolls and locks; the reader must list that lock using the writer's token, so
    // the token and the lock must both be visible across instances.
    const ServiceInstance::Reply enrolled =
        instances[writer]->get("/MailServer/enroll.action?op=finish&userMail=shared@test.local");
    QCOMPARE(enrolled.status, 200);
    const QByteArray token = enrolled.json.value(QStringLiteral("token")).toString().toLatin1();
    QCOMPARE(instances[writer]
                 ->get("/MailServer/lockMailManager.action?op=lockMail&userMail=shared@test.local&mailId=m-41", token)
                 .status,
             200);
    const ServiceInstance::Reply list =
        instances[reader]->get("/MailServer/lockMailManager.action?op=list&userMail=shared@test.local", token);
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json.value(QStringLiteral("lockMailList")).toArray(), QJsonArray{QStringLiteral("m-41")});
}

QTEST_GUILESS_MAIN(tst_ServiceOperations)
#include "tst_ServiceOperations.moc"

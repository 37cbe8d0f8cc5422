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
    static const QRegularExpression sample(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\\{(.*)\\})? ([-+0-9.eE]+|\\+Inf|NaN)$"));
    static const QRegularExpression labelPair(QStringLiteral("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"(,|$)"));
    QSet<QString> typed;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("# TYPE "))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() != 4
                || !QStringList{QStringLiteral("counter"), QStringLiteral("gauge"), QStringLiteral("histogram")}
                        .contains(parts.at(3))) {
                *problem = QStringLiteral("bad TYPE line: ") + line;
                return false;
            }
            typed.insert(parts.at(2));
            continue;
        }
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch m = sample.match(line);
        if (!m.hasMatch()) {
            *problem = QStringLiteral("bad sample line: ") + line;
            return false;
        }
        const QString name = m.captured(1);
        QString family = name;
        family.remove(QRegularExpression(QStringLiteral("_(bucket|sum|count)$")));
        if (!typed.contains(name) && !typed.contains(family)) {
            *problem = QStringLiteral("sample without TYPE: ") + line;
            return false;
        }
        QStringList labels;
        const QString labelText = m.captured(2);
        int at = 0;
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
        labels.sort();
        const QString value = m.captured(3);
        samples->insert(name + QLatin1Char('{') + labels.join(QLatin1Char(',')) + QLatin1Char('}'),
                        value == QLatin1String("+Inf") ? qInf() : value.toDouble());
    }
    return true;
}

QString requestsKey(const QString &path, const QString &op, int status)
{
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

private:
    bool postgres(const QString &command);
    Samples scrape();
    ServiceInstance::Reply call(const QByteArray &target, const QByteArray &token = QByteArray()) const
    {
        return m_service->get(target, token);
    }

    ServerHarness m_servers;
    QTemporaryDir m_dir;
    QString m_pgState;
    std::unique_ptr<ServiceInstance> m_service;
    quint16 m_metricsPort = 0;
    QByteArray m_token;
};

bool tst_ServiceOperations::postgres(const QString &command)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(POSTGRES_SH), {command, m_pgState});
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
    settings.insert(QStringLiteral("Store/Url"), url);
    settings.insert(QStringLiteral("Server/MetricsListen"), QStringLiteral("127.0.0.1:0"));
    settings.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    m_service = std::make_unique<ServiceInstance>(m_dir.path(), settings, m_servers.caFile());
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
    static const QRegularExpression metricsLine(QStringLiteral("metrics on 127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch match = metricsLine.match(m_service->log());
    QVERIFY2(match.hasMatch(), qPrintable(m_service->log()));
    m_metricsPort = quint16(match.captured(1).toUInt());

    const ServiceInstance::Reply enrolled = call("/MailServer/enroll.action?op=finish&userMail=olga@test.local");
    QCOMPARE(enrolled.status, 200);
    m_token = enrolled.json.value(QStringLiteral("token")).toString().toLatin1();
    QVERIFY(!m_token.isEmpty());
}

void tst_ServiceOperations::cleanupTestCase()
{
    if (m_service)
        m_service->stop();
    if (!m_pgState.isEmpty())
        postgres(QStringLiteral("stop"));
}

Samples tst_ServiceOperations::scrape()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_metricsPort);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    while (socket.waitForReadyRead(5000) || socket.bytesAvailable() > 0)
        data += socket.readAll();
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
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

    QTest::newRow("lockMail granted") << QByteArray("/MailServer/lockMailManager.action?op=lockMail&userMail=olga@test.local&mailId=m1")
                                      << true << "/MailServer/lockMailManager.action" << "lockMail" << 200 << 3;
    QTest::newRow("list without token") << QByteArray("/MailServer/lockMailManager.action?op=list&userMail=olga@test.local")
                                        << false << "/MailServer/lockMailManager.action" << "list" << 401 << 2;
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
    QCOMPARE(after.value(QStringLiteral("securemaild_request_duration_seconds_bucket{le=+Inf}")), after.value(count));
    // Buckets are cumulative.
    QStringList bucketKeys;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("securemaild_request_duration_seconds_bucket")))
            bucketKeys << it.key();
    }
    std::sort(bucketKeys.begin(), bucketKeys.end(), [](const QString &a, const QString &b) {
        auto bound = [](const QString &k) {
            const QString le = k.section(QLatin1Char('='), 1).chopped(1);
            return le == QLatin1String("+Inf") ? qInf() : le.toDouble();
        };
        return bound(a) < bound(b);
    });
    QVERIFY(bucketKeys.size() > 2);
    double previous = 0;
    for (const QString &k : bucketKeys) {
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
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('{')))
            continue;
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        for (const char *field : {"time", "client", "path", "op", "status", "ms"})
            QVERIFY2(entry.contains(QLatin1String(field)), qPrintable(line));
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
            const QString value = it.value().toVariant().toString();
            QVERIFY2(value != QLatin1String("7391") && value != QLatin1String("2846"), qPrintable(line));
        }
        if (entry.value(QStringLiteral("op")).toString() == QLatin1String("validSafeCode")) {
            QCOMPARE(entry.value(QStringLiteral("status")).toInt(), 403);
            QCOMPARE(entry.value(QStringLiteral("error")).toString(), QStringLiteral("wrongSafeCode"));
            sawRefusal = true;
        }
        ++entries;
    }
    QVERIFY(entries >= 3);
    QVERIFY(sawRefusal);
    for (const QString &secret : {QStringLiteral("safeCode="), QStringLiteral("hidden-mail-77"),
                                  QStringLiteral("olga@test.local"), QString::fromLatin1(m_token)})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void tst_ServiceOperations::storeLossAnswers503AndRecovers()
{
    const QByteArray lock = "/MailServer/lockMailManager.action?op=lockMail&userMail=olga@test.local&mailId=";
    QCOMPARE(call(lock + "before", m_token).status, 200);
    const double reconnectsBefore = scrape().value(QStringLiteral("securemaild_store_reconnects_total{}"));

    QVERIFY(postgres(QStringLiteral("pause")));
    const ServiceInstance::Reply notReady = call("/readyz");
    QCOMPARE(notReady.status, 503);
    QCOMPARE(call("/healthz").status, 200);
    const ServiceInstance::Reply refused = call(lock + "during", m_token);
    QCOMPARE(refused.status, 503);
    QVERIFY2(refused.headers.toLower().contains("\r\nretry-after: "), refused.headers.constData());
    QVERIFY(refused.json.value(QStringLiteral("isSuccess")).toBool());

    QVERIFY(postgres(QStringLiteral("resume")));
    QTRY_COMPARE_WITH_TIMEOUT(call("/readyz").status, 200, 20000);
    QCOMPARE(call(lock + "after", m_token).status, 200);
    const ServiceInstance::Reply list = call("/MailServer/lockMailManager.action?op=list&userMail=olga@test.local", m_token);
    QCOMPARE(list.status, 200);
    const QJsonDocument ids = QJsonDocument(list.json.value(QStringLiteral("lockMailList")).toArray());
    const QByteArray listed = ids.toJson(QJsonDocument::Compact);
    QVERIFY2(listed.contains("\"before\"") && listed.contains("\"after\"") && !listed.contains("\"during\""),
             listed.constData());
    // The thread that served /readyz opened its connection again.
    const Samples after = scrape();
    QVERIFY(after.value(QStringLiteral("securemaild_store_reconnects_total{}")) > reconnectsBefore);
    QVERIFY(after.value(QStringLiteral("securemaild_store_errors_total{}")) > 0);
}

QTEST_GUILESS_MAIN(tst_ServiceOperations)
#include "tst_ServiceOperations.moc"

// The access log's lines and when they reach the descriptor.
#include "service/AccessLog.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What a pipe holds now, without waiting.
QByteArray drain(int fd)
{
    // Reads until read() returns 0 or -1. On the non-blocking pipe from init(), an empty pipe
    // gives -1 at once instead of blocking.
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0)
            return out;
        out.append(buffer, int(got));
    }
}

// Fixes the time text, so the line can be compared with a JSON object built from the same fields.
AccessLog::Entry entry(const QString &client, const QString &path, const QString &op, int status, double ms,
                       qint64 bytes, const QString &error)
{
    AccessLog::Entry e;
    e.time = QStringLiteral("2026-03-01T10:11:12.345Z");
    e.client = client;
    e.path = path;
    e.op = op;
    e.status = status;
    e.ms = ms;
    e.bytes = bytes;
    e.error = error;
    return e;
}

} // namespace

class tst_ServiceAccessLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void lineIsTheJsonObject_data();
    void lineIsTheJsonObject();
    void linesOfATurnLeaveTogether();
    void lineWithoutTurnLeavesAtOnce();
    void timestampIsQtsIsoForm();

private:
    // Read end [0] and write end [1] of a pipe opened fresh by init() for each test function and
    // closed by cleanup().
    int m_pipe[2] = {-1, -1};
};

void tst_ServiceAccessLog::init()
{
    // O_NONBLOCK lets drain() return on an empty pipe instead of hanging the test.
    QVERIFY(::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) == 0);
}

void tst_ServiceAccessLog::cleanup()
{
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void tst_ServiceAccessLog::lineIsTheJsonObject_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("ms");
    QTest::addColumn<qint64>("bytes");

    // The rows vary the optional error, which is left out of the line when empty. They also cover
    // zero and fractional times and strings that need JSON escapes or non-ASCII text.
    QTest::newRow("granted") << "127.0.0.1" << "/MailServer/userLogin.action" << "" << 200 << 0.37 << qint64(1457);
    QTest::newRow("refused") << "2001:db8::/64" << "/MailServer/lockMailManager.action" << "wrongSafeCode" << 403
                             << 12.0 << qint64(120);
    QTest::newRow("no time") << "10.0.0.1" << "/healthz" << "" << 200 << 0.0 << qint64(0);
    QTest::newRow("slow") << "10.0.0.1" << "(other)" << "storeFailure" << 503 << 3012.25 << qint64(98);
    QTest::newRow("quotes and controls") << "a\"b\\c" << "/x\n\t\x01y" << "é中" << 400 << 1e-2 << qint64(7);
}

// The line must stay what the log always held: the compact JSON object
// with the keys in order.
void tst_ServiceAccessLog::lineIsTheJsonObject()
{
    QFETCH(QString, client);
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(int, status);
    QFETCH(double, ms);
    QFETCH(qint64, bytes);
    const AccessLog::Entry e = entry(client, path, QStringLiteral("list"), status, ms, bytes, error);
    QJsonObject object{{QStringLiteral("time"), e.time},     {QStringLiteral("client"), client},
                       {QStringLiteral("path"), path},       {QStringLiteral("op"), e.op},
                       {QStringLiteral("status"), status},   {QStringLiteral("ms"), ms},
                       {QStringLiteral("bytes"), bytes}};
    // QJsonObject keeps its keys sorted, so the expected text has them in that order, with error
    // present only when non-empty.
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    QCOMPARE(AccessLog::line(e), QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

// Lines announced in a turn are written together when the turn's queued
// work runs, ahead of answers queued after the announcement.
void tst_ServiceAccessLog::linesOfATurnLeaveTogether()
{
    QByteArray order;
    {
        AccessLog log(m_pipe[1]);
        log.expect();
        // This queued call stands in for an answer queued after the first expect(). When it runs,
        // it drains the pipe and records whether the log's lines were already there; that drain
        // also empties the pipe of both lines.
        QMetaObject::invokeMethod(
            this, [&] { order += drain(m_pipe[0]).isEmpty() ? "answer-before-lines " : "answer-after-lines "; },
            Qt::QueuedConnection);
        log.append(entry(QStringLiteral("10.0.0.1"), QStringLiteral("/healthz"), QStringLiteral("-"), 200, 0.1, 20, {}));
        log.expect();
        log.append(entry(QStringLiteral("10.0.0.2"), QStringLiteral("/readyz"), QStringLiteral("-"), 503, 0.2, 30,
                         QStringLiteral("notReady")));
        // Appended lines are held back while the turn is still running.
        QVERIFY(drain(m_pipe[0]).isEmpty());
        // Runs the posted work in order: the write set up by the first expect() comes before the
        // lambda, which therefore finds the lines.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(order, QByteArray("answer-after-lines "));
        // No posted events are sent after this, so only the log's destruction at the closing brace
        // can write this line.
        log.expect();
        log.append(entry(QStringLiteral("10.0.0.3"), QStringLiteral("/healthz"), QStringLiteral("-"), 200, 0.1, 20, {}));
    }
    // What a thread has when it stops is written too.
    QVERIFY(drain(m_pipe[0]).contains("10.0.0.3"));
}

void tst_ServiceAccessLog::lineWithoutTurnLeavesAtOnce()
{
    AccessLog log(m_pipe[1]);
    const AccessLog::Entry e = entry(QStringLiteral("10.0.0.9"), QStringLiteral("/healthz"), QStringLiteral("-"), 200,
                                     0.1, 20, {});
    // Without expect(), append() writes at once, byte for byte what line() returns.
    log.append(e);
    QCOMPARE(drain(m_pipe[0]), AccessLog::line(e));
}

QTEST_GUILESS_MAIN(tst_ServiceAccessLog)
#include "tst_ServiceAccessLog.moc"

void tst_ServiceAccessLog::timestampIsQtsIsoForm()
{
    // One log formats many times in a row, as a serving thread does: the
    // second's text it keeps must follow the clock, forwards and back.
    AccessLog log(m_pipe[1]);
    // The times include three within one second (345, 000 and 999 ms), the next second, a repeat
    // and a jump of about a minute back. They also include small values, zero, negatives before
    // the epoch and a much later time, so a cached second's text must be rebuilt whenever the
    // second changes.
    const QList<qint64> times{1772359872345LL, 1772359872000LL, 1772359872999LL, 1772359873001LL,
                              1772359873001LL, 1772359812005LL, 1000LL,          0LL,
                              -1LL,            -1001LL,         4102444799999LL};
    for (const qint64 t : times)
        QCOMPARE(log.timestamp(t), QDateTime::fromMSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODateWithMs));
}

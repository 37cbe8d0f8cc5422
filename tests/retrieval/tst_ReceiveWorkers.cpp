// Receive runs against the harness's real Dovecot, started the way the mail
// view starts them: the component way over POP3 with STLS and over POP3S,
// and the libcurl way over POP3S for the special provider's domain, reached
// through MAILCLIENT_CONNECT_TO with the certificate still checked against
// "pop." + the domain.
#include "ReceiveTestSupport.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "component/CurlHandle.h"
#include "component/MailCharset.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/ReceiveWorker.h"
#include "retrieval/ThreadSSL.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QPointer>
#include <QTest>
#include <QTextCodec>

#include <atomic>
#include <functional>

using namespace ReceiveTestSupport;

namespace {

const QString Bob = QStringLiteral("bob@test.local");
const QString Alice = QStringLiteral("alice@test.local");
const QString Dave = QStringLiteral("dave@tls.test");

enum class Way { ComponentStls, ComponentPop3s, Tls };

// Makes each message take a while, so a run is surely still going when the
// test interrupts it.
void slowSteps(ReceiveWorker *worker)
{
    QObject::connect(worker, &ReceiveWorker::signalUpdateProgressBarStepByStep, worker,
                     [] { QThread::msleep(50); }, Qt::DirectConnection);
}

} // namespace

Q_DECLARE_METATYPE(Way)

// Stands where the progress dialog and the mail view stand, with their slot
// names, so the run is wired exactly as in the program.
class RunRecorder : public QObject
{
    Q_OBJECT

public:
    int steps = 0;
    QList<int> totals;
    QList<QPair<int, QString>> overs;
    bool finished = false;
    int stored = -1;
    int foundNew = -1;
    QString failure;

Q_SIGNALS:
    void signalCancelProgressBarManual();

public Q_SLOTS:
    void slotUpdateByOneStep() { ++steps; }
    void slotUpdateTotalNum(int total) { totals << total; }
    void slotThreadProgressBarStopManual(int count, const QString &address) { overs << qMakePair(count, address); }
    void slotThreadSSLProgressBarStopManual(int count, const QString &address) { overs << qMakePair(count, address); }
};

class tst_ReceiveWorkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstAndSecondRun_data();
    void firstAndSecondRun();
    void cancelledRunKeepsWhatItCounted_data();
    void cancelledRunKeepsWhatItCounted();
    void ownerGoesDuringRun_data();
    void ownerGoesDuringRun();
    void exitJoinsRunningWorkers();
    void componentWayWithoutMessages_data();
    void componentWayWithoutMessages();
    void tlsWayWithoutPassword();
    void tlsWayEmptyMailbox();
    void untrustedServerGivesNoListing();
    void listingFromServer();
    void chineseEightBitMessage();
    void twoTlsWorkersAtOnce();

private:
    QString accountFor(Way way);
    // Prepares, wires and starts a run; `onStart` can add connections to the
    // worker first. Returns false when no worker was made.
    bool runOnce(const QString &address, RunRecorder &recorder,
                 const std::function<void(ReceiveWorker *)> &onStart = {}, ReceiveRun *prepared = nullptr);
    void deliverNumbered(const QString &address, int from, int count);

    TestProfile m_profile;
    ServerHarness m_servers;
};

void tst_ReceiveWorkers::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_ReceiveWorkers::init()
{
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("tls.test")));
    for (const QString &a : {Bob, Alice, Dave})
        QVERIFY(m_servers.clearMailbox(a));
}

void tst_ReceiveWorkers::cleanup()
{
    for (const QString &a : {Bob, Alice, Dave})
        removeAccount(a);
    qunsetenv(ConnectTo::EnvironmentVariable);
}

QString tst_ReceiveWorkers::accountFor(Way way)
{
    switch (way) {
    case Way::ComponentStls:
        return createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()) ? Bob : QString();
    case Way::ComponentPop3s:
        // The incoming TLS flag, not the port, asks for POP3S here.
        return createAccount(Bob, m_servers.password(Bob), m_servers.pop3sPort(), true) ? Bob : QString();
    case Way::Tls:
        // The server settings are not used by the libcurl way.
        return createAccount(Dave, m_servers.password(Dave), 9) ? Dave : QString();
    }
    return QString();
}

void tst_ReceiveWorkers::deliverNumbered(const QString &address, int from, int count)
{
    for (int n = from; n < from + count; ++n)
        QVERIFY(m_servers.deliver(address, message(n)));
}

bool tst_ReceiveWorkers::runOnce(const QString &address, RunRecorder &recorder,
                                 const std::function<void(ReceiveWorker *)> &onStart, ReceiveRun *prepared)
{
    ReceiveRun run = ReceiveRun::prepare(address);
    if (prepared)
        *prepared = run;
    if (!run.worker) {
        recorder.failure = run.failure;
        return false;
    }
    if (!run.connectProgress(&recorder) || !run.connectView(&recorder)) {
        qWarning("wiring failed");
        return false;
    }
    // Read on the worker's thread as it ends, where the worker is certainly
    // alive; the recorder learns of it through the queue, after the signals
    // the worker sent before.
    ReceiveWorker *worker = run.worker;
    connect(run.worker, &QThread::finished, run.worker, [&recorder, worker] {
        const int stored = worker->storedCount();
        const int foundNew = worker->newCount();
        const QString failure = worker->failure();
        QMetaObject::invokeMethod(&recorder, [&recorder, stored, foundNew, failure] {
            recorder.stored = stored;
            recorder.foundNew = foundNew;
            recorder.failure = failure;
            recorder.finished = true;
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    if (onStart)
        onStart(run.worker);
    run.start();
    return true;
}

void tst_ReceiveWorkers::firstAndSecondRun_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("component, POP3 with STLS") << Way::ComponentStls;
    QTest::newRow("component, POP3S by the TLS flag") << Way::ComponentPop3s;
    QTest::newRow("libcurl, POP3S of the special provider") << Way::Tls;
}

void tst_ReceiveWorkers::firstAndSecondRun()
{
    QFETCH(Way, way);
    const QString address = accountFor(way);
    QVERIFY(!address.isEmpty());
    deliverNumbered(address, 1, 3);

    RunRecorder first;
    ReceiveRun run;
    QVERIFY2(runOnce(address, first, {}, &run), qPrintable(first.failure));
    QCOMPARE(run.way, way == Way::Tls ? ReceiveRun::Way::Tls : ReceiveRun::Way::Component);
    QCOMPARE(run.total, way == Way::Tls ? 1 : 3);
    QTRY_VERIFY_WITH_TIMEOUT(first.finished, 60000);
    QCOMPARE(first.totals, way == Way::Tls ? QList<int>{3} : QList<int>());
    QCOMPARE(first.steps, 4);
    QCOMPARE(first.overs, (QList<QPair<int, QString>>{{3, address}}));
    QCOMPARE(first.stored, 3);
    QCOMPARE(rowCount(address), 3);
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
    // Newest first.
    QCOMPARE(storedSubjectsInOrder(address), (QStringList{"Message 3", "Message 2", "Message 1"}));

    RunRecorder second;
    QVERIFY(runOnce(address, second));
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    QCOMPARE(second.steps, 1);
    QCOMPARE(second.overs, (QList<QPair<int, QString>>{{0, address}}));
    QCOMPARE(second.stored, 0);
    QCOMPARE(rowCount(address), 3);
}

void tst_ReceiveWorkers::cancelledRunKeepsWhatItCounted_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("component") << Way::ComponentStls;
    QTest::newRow("libcurl") << Way::Tls;
}

void tst_ReceiveWorkers::cancelledRunKeepsWhatItCounted()
{
    QFETCH(Way, way);
    const QString address = accountFor(way);
    QVERIFY(!address.isEmpty());
    deliverNumbered(address, 1, 10);

    // The stop arrives while the third message is being finished, as a
    // click on Cancel would; the loop ends before the fourth.
    RunRecorder first;
    auto handled = std::make_shared<std::atomic<int>>(0);
    QVERIFY(runOnce(address, first, [handled](ReceiveWorker *worker) {
        connect(worker, &ReceiveWorker::signalUpdateProgressBarStepByStep, worker, [worker, handled] {
            if (++*handled == 3)
                worker->slotManualStopReceiveMail();
        }, Qt::DirectConnection);
    }));
    QTRY_VERIFY_WITH_TIMEOUT(first.finished, 60000);
    QCOMPARE(first.overs, (QList<QPair<int, QString>>{{3, address}}));
    QCOMPARE(first.steps, 4);
    QCOMPARE(rowCount(address), 3);
    QCOMPARE(storedSubjectsInOrder(address), (QStringList{"Message 10", "Message 9", "Message 8"}));

    RunRecorder second;
    QVERIFY(runOnce(address, second));
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    QCOMPARE(second.overs, (QList<QPair<int, QString>>{{7, address}}));
    QCOMPARE(rowCount(address), 10);
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
}

void tst_ReceiveWorkers::ownerGoesDuringRun_data()
{
    cancelledRunKeepsWhatItCounted_data();
}

void tst_ReceiveWorkers::ownerGoesDuringRun()
{
    QFETCH(Way, way);
    const QString address = accountFor(way);
    QVERIFY(!address.isEmpty());
    deliverNumbered(address, 1, 12);

    RunRecorder first;
    ReceiveRun run;
    QVERIFY(runOnce(address, first, slowSteps, &run));
    QTRY_VERIFY_WITH_TIMEOUT(first.steps >= 1, 60000);
    // As when the mail view is closed in the middle of a run: the worker is
    // stopped and joined, not left running on freed objects.
    delete run.worker;
    QVERIFY(rowCount(address) < 12);

    RunRecorder second;
    QVERIFY(runOnce(address, second));
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    QCOMPARE(rowCount(address), 12);
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
}

void tst_ReceiveWorkers::exitJoinsRunningWorkers()
{
    const QString address = accountFor(Way::Tls);
    QVERIFY(!address.isEmpty());
    deliverNumbered(address, 1, 8);

    RunRecorder recorder;
    ReceiveRun run;
    QVERIFY(runOnce(address, recorder, slowSteps, &run));
    QPointer<ReceiveWorker> worker = run.worker;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.steps >= 1, 60000);
    // What the application object's destruction runs.
    ReceiveWorker::stopAndJoinAll();
    QVERIFY(worker);
    QVERIFY(worker->isFinished());
    QVERIFY(rowCount(address) < 8);
    QTRY_VERIFY(!worker);
}

void tst_ReceiveWorkers::componentWayWithoutMessages_data()
{
    QTest::addColumn<bool>("wrongPassword");
    QTest::newRow("empty mailbox") << false;
    QTest::newRow("refused login") << true;
}

void tst_ReceiveWorkers::componentWayWithoutMessages()
{
    QFETCH(bool, wrongPassword);
    QVERIFY(createAccount(Bob, wrongPassword ? QStringLiteral("wrong") : m_servers.password(Bob), m_servers.pop3Port()));
    if (wrongPassword)
        deliverNumbered(Bob, 1, 1);
    RunRecorder recorder;
    ReceiveRun run;
    QVERIFY(!runOnce(Bob, recorder, {}, &run));
    QCOMPARE(run.way, ReceiveRun::Way::None);
    QVERIFY(!run.worker);
    QCOMPARE(run.failure.isEmpty(), !wrongPassword);
    QCOMPARE(rowCount(Bob), 0);
}

void tst_ReceiveWorkers::tlsWayWithoutPassword()
{
    QVERIFY(createAccount(Dave, QString(), 9));
    deliverNumbered(Dave, 1, 2);
    RunRecorder recorder;
    QVERIFY(runOnce(Dave, recorder));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
    QCOMPARE(recorder.steps, 0);
    QVERIFY(recorder.totals.isEmpty());
    QVERIFY(recorder.overs.isEmpty());
    QVERIFY(!recorder.failure.isEmpty());
    QCOMPARE(rowCount(Dave), 0);
}

void tst_ReceiveWorkers::tlsWayEmptyMailbox()
{
    QVERIFY(createAccount(Dave, m_servers.password(Dave), 9));
    RunRecorder recorder;
    QVERIFY(runOnce(Dave, recorder));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
    QCOMPARE(recorder.steps, 0);
    QVERIFY(recorder.overs.isEmpty());
    QVERIFY2(recorder.failure.isEmpty(), qPrintable(recorder.failure));
}

void tst_ReceiveWorkers::untrustedServerGivesNoListing()
{
    deliverNumbered(Dave, 1, 1);
    // Without the test CA the server's certificate is not trusted; the
    // listing fails rather than going on unverified.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    QString error;
    const QString listing = Pop3Retrieval::listUniqueIds(Dave, m_servers.password(Dave),
                                                         QStringLiteral("pop3s://pop.tls.test"), &error);
    QVERIFY(listing.isEmpty());
    QVERIFY(!error.isEmpty());

    // With the CA but a name the certificate does not carry, the same.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("elsewhere.test")));
    error.clear();
    QVERIFY(Pop3Retrieval::listUniqueIds(Dave, m_servers.password(Dave), QStringLiteral("pop3s://pop.elsewhere.test"),
                                         &error)
                .isEmpty());
    QVERIFY(!error.isEmpty());
}

void tst_ReceiveWorkers::listingFromServer()
{
    deliverNumbered(Dave, 1, 2);
    QString error;
    const QString listing = Pop3Retrieval::listUniqueIds(Dave, m_servers.password(Dave),
                                                         Pop3Retrieval::baseUrl(Dave), &error);
    QVERIFY2(!listing.isEmpty(), qPrintable(error));
    QVERIFY(listing.endsWith(QStringLiteral("\r\n")));
    QCOMPARE(Pop3Retrieval::listingMessageCount(listing), 2);
    const QList<Pop3Retrieval::ListingEntry> entries = Pop3Retrieval::listingNewestFirst(listing);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).number, 2);
    QCOMPARE(entries.at(1).number, 1);
    QStringList ids{entries.at(0).uid, entries.at(1).uid};
    ids.sort();
    QCOMPARE(ids, serverIds(m_servers, Dave));
}

void tst_ReceiveWorkers::chineseEightBitMessage()
{
    const QString body = QStringLiteral("您好，这是一封用国标码写的邮件。");
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    QVERIFY(gb2312);
    const QByteArray raw = "From: =?gb2312?B?" + gb2312->fromUnicode(QStringLiteral("张三")).toBase64()
        + "?= <zhang@test.local>\r\n"
          "To: dave@tls.test\r\n"
          "Subject: gb2312 8bit\r\n"
          "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=gb2312\r\n"
          "Content-Transfer-Encoding: 8bit\r\n"
          "\r\n"
        + gb2312->fromUnicode(body) + "\r\n";
    QVERIFY(!MailCharset::isValidUtf8(raw));
    QVERIFY(m_servers.deliver(Dave, raw));

    CurlHandle handle;
    QVERIFY(Pop3Retrieval::prepareFetchHandle(handle));
    const Pop3Retrieval::Fetched fetched =
        Pop3Retrieval::fetchMessage(handle, Dave, m_servers.password(Dave), Pop3Retrieval::baseUrl(Dave), 1);
    QVERIFY2(fetched.ok, qPrintable(handle.errorText()));
    QCOMPARE(fetched.bytes, raw);
    QCOMPARE(fetched.size, qint64(raw.size()));
    QVERIFY(fetched.text.contains(body));
    QVERIFY(!fetched.text.contains(QChar(0xFFFD)));
}

void tst_ReceiveWorkers::twoTlsWorkersAtOnce()
{
    // Two accounts of the special provider at the same time: both handles
    // join the one DNS share.
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("test.local"));
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("test.local")));
    QVERIFY(createAccount(Alice, m_servers.password(Alice), 9));
    QVERIFY(createAccount(Bob, m_servers.password(Bob), 9));
    deliverNumbered(Alice, 1, 6);
    deliverNumbered(Bob, 1, 6);

    RunRecorder a;
    RunRecorder b;
    ReceiveRun runA;
    QVERIFY(runOnce(Alice, a, {}, &runA));
    QCOMPARE(runA.way, ReceiveRun::Way::Tls);
    QVERIFY(runOnce(Bob, b));
    QTRY_VERIFY_WITH_TIMEOUT(a.finished && b.finished, 60000);
    QCOMPARE(a.overs, (QList<QPair<int, QString>>{{6, Alice}}));
    QCOMPARE(b.overs, (QList<QPair<int, QString>>{{6, Bob}}));
    QCOMPARE(storedIds(Alice), serverIds(m_servers, Alice));
    QCOMPARE(storedIds(Bob), serverIds(m_servers, Bob));
}

QTEST_GUILESS_MAIN(tst_ReceiveWorkers)
#include "tst_ReceiveWorkers.moc"

// Receive runs against the harness's real Dovecot, started the way the mail
// view starts them: the component way over POP3 with STLS and over POP3S,
// and the libcurl way over POP3S for the special provider's domain, reached
// through MAILCLIENT_CONNECT_TO with the certificate still checked against
// "pop." + the domain.
#include "ReceiveTestSupport.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "component/Pop3Session.h"
#include "component/MailCharset.h"
#include "retrieval/Pop3Retrieval.h"
#include "app/ClientEnvironment.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/ReceiveWorker.h"
#include "retrieval/ThreadSSL.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QTest>
#include <QTextCodec>

#include <atomic>
#include <functional>

using namespace ReceiveTestSupport;

namespace {

// Component-way account, and one of the pair in twoTlsWorkersAtOnce.
const QString Bob = QStringLiteral("bob@test.local");
// The other account of that pair; the test gives it the libcurl way by making test.local the
// provider domain.
const QString Alice = QStringLiteral("alice@test.local");
// Libcurl-way account in tls.test, the domain init stores as TlsProviderDomainKey.
const QString Dave = QStringLiteral("dave@tls.test");

// The same three ways as the rows of firstAndSecondRun_data.
enum class Way { ComponentStls, ComponentPop3s, Tls };

// Makes each message take a while, so a run is surely still going when the
// test interrupts it.
void slowSteps(ReceiveWorker *worker)
{
    // A direct connection runs the sleep in the emitting thread and holds each step for 50 ms, so
    // 12 messages take at least 600 ms.
    QObject::connect(worker, &ReceiveWorker::progressed, worker, [] { QThread::msleep(50); }, Qt::DirectConnection);
}

} // namespace

// Lets Way be a QTest column type.
Q_DECLARE_METATYPE(Way)

// What a caller of the run sees, through its typed signals.
struct RunRecorder
{
    // Each distinct total, appended only when it changes: progress (0,3), (1,3), (2,3), (3,3)
    // gives [3].
    QList<int> totals;
    // The latest handled count that progress reported.
    int handled = 0;
    QStringList storedSubjects;
    bool finished = false;
    // foundNew and stored stay -1 until finished arrives.
    int foundNew = -1;
    int stored = -1;
    OperationResult result;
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
    void overLimitMessageStaysOnServer_data();
    void overLimitMessageStaysOnServer();

private:
    QString accountFor(Way way);
    // Prepares, wires and starts a run; `onStart` can wire the worker
    // directly first. Null when the run did not start.
    std::unique_ptr<ReceiveRun> runOnce(const QString &address, RunRecorder &recorder,
                                        const std::function<void(ReceiveWorker *)> &onStart = {},
                                        int groupMails = 50, qint64 messageLimit = 0);
    void deliverNumbered(const QString &address, int from, int count);
    OperationResult openTlsSession(Pop3Session &session, const QString &address, const QString &baseUrl);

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

// Returns the account created for the way, or an empty string when creation failed, which every
// caller checks.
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
    // One delivery per message, so the server order follows the numbers: (1, 3) gives 1, 2, 3.
    for (int n = from; n < from + count; ++n)
        QVERIFY(m_servers.deliver(address, message(n)));
}

OperationResult tst_ReceiveWorkers::openTlsSession(Pop3Session &session, const QString &address, const QString &baseUrl)
{
    Pop3Session::Settings settings;
    // The policy is read from settings at each call, so a changed ExtraCaFileKey counts for the
    // next session.
    settings.policy = TransportPolicy::fromSettings();
    return Pop3Retrieval::openBaseUrl(session, address, m_servers.password(address), baseUrl, settings);
}

std::unique_ptr<ReceiveRun> tst_ReceiveWorkers::runOnce(const QString &address, RunRecorder &recorder,
                                                        const std::function<void(ReceiveWorker *)> &onStart,
                                                        int groupMails, qint64 messageLimit)
{
    auto run = std::make_unique<ReceiveRun>(address, ClientEnvironment::fromConfig());
    // groupMails comes from the caller; it is 1 in the tests that interrupt a run.
    run->setCommitGroup(groupMails, 50);
    // A limit of 0 leaves the run's own setting.
    if (messageLimit > 0)
        run->setMessageLimit(messageLimit);
    connect(run.get(), &ReceiveRun::progress, this, [&recorder](int handled, int total) {
        if (recorder.totals.isEmpty() || recorder.totals.constLast() != total)
            recorder.totals << total;
        recorder.handled = handled;
    });
    connect(run.get(), &ReceiveRun::mailStored, this,
            [&recorder](const ReceivedMailRecord &record) { recorder.storedSubjects << record.subject; });
    connect(run.get(), &ReceiveRun::finished, this,
            [&recorder](int foundNew, int stored, const OperationResult &result) {
                recorder.foundNew = foundNew;
                recorder.stored = stored;
                recorder.result = result;
                recorder.finished = true;
            });
    // Prepared before start so the worker exists when onStart wires it.
    const OperationResult prepared = run->prepare();
    if (!prepared) {
        // Kept so the caller can print why no run came back.
        recorder.result = prepared;
        return nullptr;
    }
    // Wired before start, so direct connections are in place from the first step.
    if (onStart)
        onStart(run->worker());
    // A failed start also gives null; its result is not kept in the recorder.
    if (!run->start())
        return nullptr;
    return run;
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
    std::unique_ptr<ReceiveRun> run = runOnce(address, first);
    // A null run means the recorder holds the prepare error, printed here.
    QVERIFY2(run, qPrintable(first.result.message));
    QCOMPARE(run->way(), way == Way::Tls ? ReceiveRun::Way::Tls : ReceiveRun::Way::Component);
    QTRY_VERIFY_WITH_TIMEOUT(first.finished, 60000);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    // The total of 3 was reported once and never changed during the run.
    QCOMPARE(first.totals, QList<int>{3});
    QCOMPARE(first.handled, 3);
    QCOMPARE(first.foundNew, 3);
    QCOMPARE(first.stored, 3);
    QCOMPARE(rowCount(address), 3);
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
    // Newest first, in the table and in the signals.
    QCOMPARE(storedSubjectsInOrder(address), (QStringList{"Message 3", "Message 2", "Message 1"}));
    QCOMPARE(first.storedSubjects, (QStringList{"Message 3", "Message 2", "Message 1"}));

    RunRecorder second;
    run = runOnce(address, second);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    // The second run finds all three already stored and handles none.
    QCOMPARE(second.handled, 0);
    QCOMPARE(second.foundNew, 0);
    QCOMPARE(second.stored, 0);
    QVERIFY(second.storedSubjects.isEmpty());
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
    // click on Cancel would; the loop ends before the fourth, also with
    // more messages already in flight on a pipelining server.
    RunRecorder first;
    // With a group of 1, each of the three mails finished before the stop is committed on its own.
    std::unique_ptr<ReceiveRun> run = runOnce(address, first, [](ReceiveWorker *worker) {
        connect(worker, &ReceiveWorker::progressed, worker, [worker](int handled, int) {
            if (handled == 3)
                worker->stop();
        }, Qt::DirectConnection);
    }, 1);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(first.finished, 60000);
    QVERIFY2(first.result.ok(), qPrintable(first.result.message));
    QCOMPARE(first.foundNew, 3);
    QCOMPARE(first.stored, 3);
    QCOMPARE(first.handled, 3);
    QCOMPARE(rowCount(address), 3);
    // Newest first, so the three kept are 10, 9 and 8.
    QCOMPARE(storedSubjectsInOrder(address), (QStringList{"Message 10", "Message 9", "Message 8"}));

    RunRecorder second;
    run = runOnce(address, second);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    // The second run brings the other 7, that is 10 minus 3.
    QCOMPARE(second.foundNew, 7);
    QCOMPARE(second.stored, 7);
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
    // Slow steps and a group of 1, so some but not all mails are committed when the run is
    // dropped.
    std::unique_ptr<ReceiveRun> run = runOnce(address, first, slowSteps, 1);
    QVERIFY(run);
    // Waits until at least one mail is handled, so the run is surely going.
    QTRY_VERIFY_WITH_TIMEOUT(first.handled >= 1, 60000);
    // As when the mail view is closed in the middle of a run: the worker is
    // stopped and joined, not left running on freed objects.
    run.reset();
    const int kept = rowCount(address);
    // At least one and fewer than all 12 were kept.
    QVERIFY(kept >= 1 && kept < 12);

    RunRecorder second;
    run = runOnce(address, second);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(second.finished, 60000);
    // The second run completes the mailbox without doubles.
    QCOMPARE(rowCount(address), 12);
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
}

void tst_ReceiveWorkers::exitJoinsRunningWorkers()
{
    const QString address = accountFor(Way::Tls);
    QVERIFY(!address.isEmpty());
    deliverNumbered(address, 1, 8);

    RunRecorder recorder;
    std::unique_ptr<ReceiveRun> run = runOnce(address, recorder, slowSteps, 1);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.handled >= 1, 60000);
    // What the application object's destruction runs.
    ReceiveWorker::stopAndJoinAll();
    // The worker's thread has ended once stopAndJoinAll returns.
    QVERIFY(run->worker()->isFinished());
    QVERIFY(!run->isRunning());
    // With slow steps, the run can't have finished all 8.
    QVERIFY(rowCount(address) < 8);
    // The finished signal still arrives after the join, and its count matches what is on disk.
    QTRY_VERIFY(recorder.finished);
    QCOMPARE(recorder.stored, rowCount(address));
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
    // A wrong password for the refused row, the real one for the empty mailbox.
    QVERIFY(createAccount(Bob, wrongPassword ? QStringLiteral("wrong") : m_servers.password(Bob), m_servers.pop3Port()));
    // One mail is delivered in the refused row, so stored 0 there can only come from the failed
    // login.
    if (wrongPassword)
        deliverNumbered(Bob, 1, 1);
    RunRecorder recorder;
    std::unique_ptr<ReceiveRun> run = runOnce(Bob, recorder);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
    QCOMPARE(recorder.stored, 0);
    QCOMPARE(rowCount(Bob), 0);
    if (wrongPassword) {
        // Named operation, server's own words.
        QCOMPARE(recorder.result.code, OperationResult::LoginFailed);
        QVERIFY2(recorder.result.message.startsWith(QStringLiteral("POP3 login to 127.0.0.1:%1: \"-ERR")
                                                        .arg(m_servers.pop3Port())),
                 qPrintable(recorder.result.message));
        // No total is reported when login fails.
        QVERIFY(recorder.totals.isEmpty());
    } else {
        QVERIFY2(recorder.result.ok(), qPrintable(recorder.result.message));
        // An empty mailbox reports a total of 0 once.
        QCOMPARE(recorder.totals, QList<int>{0});
    }
}

void tst_ReceiveWorkers::tlsWayWithoutPassword()
{
    // An empty password on the libcurl way.
    QVERIFY(createAccount(Dave, QString(), 9));
    deliverNumbered(Dave, 1, 2);
    RunRecorder recorder;
    std::unique_ptr<ReceiveRun> run = runOnce(Dave, recorder);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
    // No total: the run ended before any listing.
    QVERIFY(recorder.totals.isEmpty());
    QVERIFY(!recorder.result.ok());
    QCOMPARE(recorder.stored, 0);
    QCOMPARE(rowCount(Dave), 0);
}

void tst_ReceiveWorkers::tlsWayEmptyMailbox()
{
    QVERIFY(createAccount(Dave, m_servers.password(Dave), 9));
    RunRecorder recorder;
    std::unique_ptr<ReceiveRun> run = runOnce(Dave, recorder);
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
    QCOMPARE(recorder.handled, 0);
    QCOMPARE(recorder.stored, 0);
    QVERIFY2(recorder.result.ok(), qPrintable(recorder.result.message));
}

void tst_ReceiveWorkers::untrustedServerGivesNoListing()
{
    deliverNumbered(Dave, 1, 1);
    // Without the test CA the server's certificate is not trusted; the
    // session fails rather than going on unverified.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    Pop3Session session;
    OperationResult opened = openTlsSession(session, Dave, QStringLiteral("pop3s://pop.tls.test"));
    QCOMPARE(opened.code, OperationResult::CertificateFailed);
    QVERIFY(opened.message.startsWith(QStringLiteral("POP3 connect to pop.tls.test:995: ")));
    // After the failed open, the listing is empty.
    QVERIFY(Pop3Retrieval::listUniqueIds(session).isEmpty());

    // With the CA but a name the certificate does not carry, the same.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // init puts the tls.test entry back before the next test.
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("elsewhere.test")));
    opened = openTlsSession(session, Dave, QStringLiteral("pop3s://pop.elsewhere.test"));
    // The same code: the name is checked even with the CA trusted.
    QCOMPARE(opened.code, OperationResult::CertificateFailed);
}

void tst_ReceiveWorkers::listingFromServer()
{
    deliverNumbered(Dave, 1, 2);
    Pop3Session session;
    // Base URL built for the provider domain, as the libcurl way would build it.
    const OperationResult opened = openTlsSession(session, Dave, Pop3Retrieval::baseUrl(Dave, QStringLiteral("tls.test")));
    QVERIFY2(opened.ok(), qPrintable(opened.message));
    QVERIFY(session.isEncrypted());
    OperationResult error;
    const QString listing = Pop3Retrieval::listUniqueIds(session, &error);
    QVERIFY2(!listing.isEmpty(), qPrintable(error.message));
    // The raw listing keeps the server's CRLF line ends.
    QVERIFY(listing.endsWith(QStringLiteral("\r\n")));
    QCOMPARE(Pop3Retrieval::listingMessageCount(listing), 2);
    // Newest first: message 2 before message 1.
    const QList<Pop3Retrieval::ListingEntry> entries = Pop3Retrieval::listingNewestFirst(listing);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).number, 2);
    QCOMPARE(entries.at(1).number, 1);
    QStringList ids{entries.at(0).uid, entries.at(1).uid};
    // Sorted so the check does not depend on listing order.
    ids.sort();
    QCOMPARE(ids, serverIds(m_servers, Dave));
}

void tst_ReceiveWorkers::chineseEightBitMessage()
{
    const QString body = QStringLiteral("您好，这是一封用国标码写的邮件。");
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    QVERIFY(gb2312);
    // The From name is a base64 encoded-word in GB2312; the body is raw 8-bit GB2312.
    const QByteArray raw = "From: =?gb2312?B?" + gb2312->fromUnicode(QStringLiteral("张三")).toBase64()
        + "?= <zhang@test.local>\r\n"
          "To: dave@tls.test\r\n"
          "Subject: gb2312 8bit\r\n"
          "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=gb2312\r\n"
          "Content-Transfer-Encoding: 8bit\r\n"
          "\r\n"
        + gb2312->fromUnicode(body) + "\r\n";
    // The raw bytes are not UTF-8, so decoding must follow the declared charset.
    QVERIFY(!MailCharset::isValidUtf8(raw));
    QVERIFY(m_servers.deliver(Dave, raw));

    Pop3Session session;
    const OperationResult opened = openTlsSession(session, Dave, Pop3Retrieval::baseUrl(Dave, QStringLiteral("tls.test")));
    QVERIFY2(opened.ok(), qPrintable(opened.message));
    const Pop3Retrieval::Fetched fetched = Pop3Retrieval::fetchMessage(session, 1);
    QVERIFY(fetched.ok);
    // The bytes arrive unchanged, and the size counts them exactly.
    QCOMPARE(fetched.bytes, raw);
    QCOMPARE(fetched.size, qint64(raw.size()));
    QVERIFY(fetched.text.contains(body));
    // No U+FFFD, so nothing was replaced as undecodable.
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
    // runB starts while runA may still be going; both must finish with all 6 mails.
    std::unique_ptr<ReceiveRun> runA = runOnce(Alice, a);
    QVERIFY(runA);
    QCOMPARE(runA->way(), ReceiveRun::Way::Tls);
    std::unique_ptr<ReceiveRun> runB = runOnce(Bob, b);
    QVERIFY(runB);
    QTRY_VERIFY_WITH_TIMEOUT(a.finished && b.finished, 60000);
    QCOMPARE(a.stored, 6);
    QCOMPARE(b.stored, 6);
    QCOMPARE(storedIds(Alice), serverIds(m_servers, Alice));
    QCOMPARE(storedIds(Bob), serverIds(m_servers, Bob));
}

void tst_ReceiveWorkers::overLimitMessageStaysOnServer_data()
{
    firstAndSecondRun_data();
}

void tst_ReceiveWorkers::overLimitMessageStaysOnServer()
{
    // The middle one of three is over the limit. Fetched newest first, it
    // used to end every run before the oldest mail came.
    QFETCH(Way, way);
    const QString address = accountFor(way);
    QVERIFY(!address.isEmpty());
    // A 64 KiB limit, which the message states as 65536 bytes.
    const qint64 limit = 64 * 1024;
    QByteArray big = message(2);
    // Lines of 78 bytes are added until the message passes 128 KiB, twice the limit.
    while (big.size() <= 2 * limit)
        big += QByteArray(76, 'x') + "\r\n";
    QVERIFY(m_servers.deliver(address, QList<QByteArray>{message(1), big, message(3)}));
    // The id of the second message delivered, the oversized one.
    const QString bigId = serverIds(m_servers, address).at(1);

    for (int pass = 1; pass <= 2; ++pass) {
        RunRecorder recorder;
        std::unique_ptr<ReceiveRun> run = runOnce(address, recorder, {}, 50, limit);
        QVERIFY2(run, qPrintable(recorder.result.message));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.finished, 60000);
        // Named each run while it stays on the server, never fetched.
        QCOMPARE(recorder.result.code, OperationResult::TooLarge);
        QVERIFY2(recorder.result.message.contains(QStringLiteral("message 2 (id %1, ").arg(bigId))
                     && recorder.result.message.contains(QStringLiteral("larger than 65536 bytes")),
                 qPrintable(recorder.result.message));
        QCOMPARE(recorder.storedSubjects,
                 pass == 1 ? (QStringList{"Message 3", "Message 1"}) : QStringList());
        QCOMPARE(storedSubjectsInOrder(address), (QStringList{"Message 3", "Message 1"}));
        // Pass 1 handles all three; pass 2 handles only the big one, which is still unstored.
        QCOMPARE(recorder.handled, pass == 1 ? 3 : 1);
    }
    // Nothing was removed: the big message is still among the 3 on the server.
    QCOMPARE(m_servers.messageCount(address), 3);
}

QTEST_GUILESS_MAIN(tst_ReceiveWorkers)
#include "tst_ReceiveWorkers.moc"

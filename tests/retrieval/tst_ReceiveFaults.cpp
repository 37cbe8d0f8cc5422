// Receive runs against the harness's real Dovecot while something fails on
// the way: the disk fills up, another process holds the account database,
// the connection drops in the middle of a message. Whatever happens, a mail
// is stored once or comes again with the next run; none is lost or doubled.
#include "ReceiveTestSupport.h"
#include "app/ClientEnvironment.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "retrieval/ReceiveRun.h"
#include "support/CuttingRelay.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace ReceiveTestSupport;

namespace {

// Account for the component way over plain POP3 with STLS.
const QString Bob = QStringLiteral("bob@test.local");
// Account for the libcurl way; its domain matches the TlsProviderDomainKey set in init.
const QString Dave = QStringLiteral("dave@tls.test");

// One run as runToEnd saw it; finished stays false and stored stays -1 when no finished signal
// came.
struct RunOutcome
{
    bool finished = false;
    int stored = -1;
    // Subjects in the order mailStored reported them, compared against the table's order.
    QStringList storedSubjects;
    OperationResult result;
};

// A message whose text body is `bodyBytes` long and, when `attachmentBytes`
// is set, with a file of that size.
QByteArray sizedMessage(int n, int bodyBytes, int attachmentBytes = 0)
{
    const QByteArray number = QByteArray::number(n);
    QByteArray body;
    // Whole lines are added until bodyBytes is reached, so the body can run past it. For n = 1
    // each line is 80 bytes, so 24 * 1024 gives 308 lines, 24640 bytes.
    while (body.size() < bodyBytes)
        body += "Line of message " + number + " " + QByteArray(60, 'a' + n % 26) + "\r\n";
    QByteArray m = "From: Sender " + number + " <sender" + number + "@test.local>\r\n"
                   "To: receiver@test.local\r\n"
                   "Subject: Message " + number + "\r\n"
                   "Date: Mon, 3 Jun 2024 10:00:00 +0200\r\n"
                   "MIME-Version: 1.0\r\n";
    // Without an attachment, the message is a single text/plain part.
    if (attachmentBytes == 0)
        return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    // Byte i is (i * 7 + n) & 0xff, so each message's file is distinct and the same in every run.
    QByteArray file(attachmentBytes, '\0');
    for (int i = 0; i < attachmentBytes; ++i)
        file[i] = char((i * 7 + n) & 0xff);
    QByteArray encoded = file.toBase64();
    QByteArray lines;
    // Wrapped at 76 characters per line as MIME requires; 400 * 1024 bytes give 546136 characters,
    // exactly 7186 lines.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\r\n";
    return m + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body
        + "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n" + lines + "--b1--\r\n";
}

// Files written by this process may not grow past `bytes` while it lives;
// a write beyond fails (EFBIG) as on a full disk.
class FileSizeLimit
{
public:
    // Only the soft limit changes; the hard limit stays. RLIMIT_FSIZE holds for the whole process,
    // so the run's threads and its database writes meet it too.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ would end the process; with the signal ignored, an oversized write
        // fails with EFBIG instead.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and the previous SIGXFSZ handler, so later runs in the same process
    // can write freely.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

class tst_ReceiveFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void diskFullWhileStoring_data();
    void diskFullWhileStoring();
    void databaseLockedByAnotherProcess();
    void connectionDropsInsideAMessage_data();
    void connectionDropsInsideAMessage();

private:
    RunOutcome runToEnd(const QString &address);

    TestProfile m_profile;
    ServerHarness m_servers;
};

void tst_ReceiveFaults::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_ReceiveFaults::init()
{
    // Set before every test because cleanup unsets the connect-to entry and
    // connectionDropsInsideAMessage replaces it.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("tls.test")));
    // Each test starts with empty mailboxes, so counts and ids are checked only against that
    // test's own deliveries.
    for (const QString &a : {Bob, Dave})
        QVERIFY(m_servers.clearMailbox(a));
}

void tst_ReceiveFaults::cleanup()
{
    for (const QString &a : {Bob, Dave})
        removeAccount(a);
    // Emptied after each test so files left there don't carry over into the next test's checks.
    QDir(m_profile.filePath(QStringLiteral("Download"))).removeRecursively();
    qunsetenv(ConnectTo::EnvironmentVariable);
}

RunOutcome tst_ReceiveFaults::runToEnd(const QString &address)
{
    RunOutcome outcome;
    ReceiveRun run(address, ClientEnvironment::fromConfig());
    // Each mail committed on its own, so a failure has rows before it.
    run.setCommitGroup(1, 0);
    connect(&run, &ReceiveRun::mailStored, this,
            [&outcome](const ReceivedMailRecord &record) { outcome.storedSubjects << record.subject; });
    connect(&run, &ReceiveRun::finished, this, [&outcome](int, int stored, const OperationResult &result) {
        outcome.stored = stored;
        outcome.result = result;
        outcome.finished = true;
    });
    // A run that fails to start returns its start result at once; finished stays false.
    outcome.result = run.start();
    if (!outcome.result)
        return outcome;
    // A time-out only logs a warning; callers check finished themselves.
    if (!QTest::qWaitFor([&] { return outcome.finished; }, 120000))
        qWarning() << "the run did not finish";
    return outcome;
}

void tst_ReceiveFaults::diskFullWhileStoring_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<int>("minStored");
    QTest::addColumn<int>("maxStored");
    QTest::addColumn<QString>("why");

    // Six bodies of 24640 bytes against 160 KiB of headroom: the test expects at least one stored
    // and at least one left over.
    QList<QByteArray> long6;
    for (int n = 1; n <= 6; ++n)
        long6 << sizedMessage(n, 24 * 1024);
    QTest::newRow("rows past the limit") << long6 << 1 << 5 << QStringLiteral("saving received mail failed (");
    // Newest first: message 3 is stored, message 2 does not fit.
    QTest::newRow("an attachment past the limit")
        << QList<QByteArray>{sizedMessage(1, 100), sizedMessage(2, 100, 400 * 1024), sizedMessage(3, 100)} << 1 << 1
        << QStringLiteral("1 attachment(s) of message ");
}

void tst_ReceiveFaults::diskFullWhileStoring()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(int, minStored);
    QFETCH(int, maxStored);
    QFETCH(QString, why);
    // The plain POP3 port gives the component way with STLS.
    QVERIFY(createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    QVERIFY(m_servers.deliver(Bob, messages));
    {
        // The write-ahead log starts empty, so the room left is known.
        QSqlQuery checkpoint(getUserAccountInfo::openAccountDatabase(Bob));
        QVERIFY(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    }
    // Measured after the truncating checkpoint, as the base of the limit below.
    const qint64 database = QFileInfo(getUserAccountInfo::databasePath(Bob)).size();

    RunOutcome full;
    {
        // The cap is the database size plus 160 KiB; a 100 KiB file gives 260 KiB. The block ends
        // the limit before the second run.
        const FileSizeLimit limit(rlim_t(database + 160 * 1024));
        full = runToEnd(Bob);
    }
    QVERIFY(full.finished);
    // The failure must name the account and the cause, and say that the rest comes again.
    QCOMPARE(full.result.code, OperationResult::StorageFailed);
    QVERIFY2(full.result.message.startsWith(QStringLiteral("receive for bob@test.local: ") + why)
                 && full.result.message.endsWith(
                     QStringLiteral("; stopped, the mails not stored come again with the next run")),
             qPrintable(full.result.message));
    QVERIFY2(full.stored >= minStored && full.stored <= maxStored, qPrintable(QString::number(full.stored)));
    // What was reported stored is on disk.
    QCOMPARE(storedSubjectsInOrder(Bob), full.storedSubjects);

    // Without the limit, the next run brings the rest: 6 messages with 2 stored first leave 4.
    const RunOutcome next = runToEnd(Bob);
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(next.stored, messages.size() - full.stored);
    // Nothing is lost or doubled: every delivered message has exactly one row, and the ids match
    // the server's.
    QCOMPARE(rowCount(Bob), messages.size());
    QCOMPARE(storedIds(Bob), serverIds(m_servers, Bob));
    // The attachment that did not fit is whole now, and alone in its folder.
    QSqlQuery attachments(getUserAccountInfo::openAccountDatabase(Bob));
    QVERIFY(attachments.exec(QStringLiteral("SELECT attachment FROM mailInfoTable WHERE attachment != ''")));
    while (attachments.next()) {
        const QFileInfo file(attachments.value(0).toString().trimmed());
        // The decoded file must be complete at 409600 bytes.
        QCOMPARE(file.size(), qint64(400 * 1024));
        QCOMPARE(file.dir().entryList(QDir::Files), QStringList{file.fileName()});
    }
}

void tst_ReceiveFaults::databaseLockedByAnotherProcess()
{
    QVERIFY(createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    QVERIFY(m_servers.deliver(Bob, QList<QByteArray>{message(1), message(2), message(3)}));

    // Another program holds the write lock for longer than the busy time-out.
    QProcess holder;
    // BEGIN IMMEDIATE takes SQLite's write lock and holds it while the script blocks reading
    // stdin.
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
                                 "c.execute('BEGIN IMMEDIATE')\n"
                                 "print('held', flush=True)\n"
                                 "sys.stdin.read()\n"),
                  getUserAccountInfo::databasePath(Bob)});
    // Waits for "held", so the lock is surely taken before the run starts.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    const RunOutcome locked = runToEnd(Bob);
    QVERIFY(locked.finished);
    QCOMPARE(locked.result.code, OperationResult::StorageFailed);
    QVERIFY2(locked.result.message.contains(QStringLiteral("database is locked"))
                 && locked.result.message.contains(QStringLiteral("stopped, the mails not stored come again")),
             qPrintable(locked.result.message));
    // The lock blocked the first write, so nothing was stored.
    QCOMPARE(locked.stored, 0);
    // Closing stdin ends the script's read; the script exits, and the lock goes with its
    // connection.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    // Still no rows after the lock is released: the failed run left nothing half-written.
    QCOMPARE(rowCount(Bob), 0);

    const RunOutcome next = runToEnd(Bob);
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    QCOMPARE(next.storedSubjects, (QStringList{"Message 3", "Message 2", "Message 1"}));
    QCOMPARE(storedIds(Bob), serverIds(m_servers, Bob));
    // The messages stay on the server after both runs.
    QCOMPARE(m_servers.messageCount(Bob), 3);
}

void tst_ReceiveFaults::connectionDropsInsideAMessage_data()
{
    QTest::addColumn<bool>("libcurlWay");
    QTest::newRow("component, POP3 with STLS") << false;
    QTest::newRow("libcurl, POP3S") << true;
}

void tst_ReceiveFaults::connectionDropsInsideAMessage()
{
    QFETCH(bool, libcurlWay);
    const QString address = libcurlWay ? Dave : Bob;
    // The relay sits in front of the POP3S port for the libcurl way and the plain POP3 port for
    // the component way.
    CuttingRelay relay(m_servers.host(), libcurlWay ? m_servers.pop3sPort() : m_servers.pop3Port());
    QVERIFY(relay.isListening());
    if (libcurlWay) {
        // Points pop.tls.test:995 at the relay instead of the entry set in init; cleanup unsets
        // it.
        qputenv(ConnectTo::EnvironmentVariable,
                "pop.tls.test:995:127.0.0.1:" + QByteArray::number(relay.port()));
        QVERIFY(createAccount(address, m_servers.password(address), 9));
    } else {
        QVERIFY(createAccount(address, m_servers.password(address), relay.port()));
    }
    QList<QByteArray> messages;
    // Each body is 640 lines of 80 bytes, 51200 bytes.
    for (int n = 1; n <= 4; ++n)
        messages << sizedMessage(n, 50 * 1024);
    QVERIFY(m_servers.deliver(address, messages));

    // Two and a half messages (newest first) get through, then the
    // connection breaks.
    relay.cutAfterServerBytes(135 * 1024);
    const RunOutcome cut = runToEnd(address);
    QVERIFY(cut.finished);
    QCOMPARE(relay.cuts(), 1);
    // Either code is accepted for the broken connection.
    QVERIFY2(cut.result.code == OperationResult::CannotConnect || cut.result.code == OperationResult::ProtocolError,
             qPrintable(cut.result.message));
    // Message 2, cut off in transfer, has no row.
    QCOMPARE(cut.storedSubjects, (QStringList{"Message 4", "Message 3"}));
    QCOMPARE(storedSubjectsInOrder(address), cut.storedSubjects);

    // With no more cuts, the next run gets through.
    relay.relayAll();
    const RunOutcome next = runToEnd(address);
    QVERIFY2(next.result.ok(), qPrintable(next.result.message));
    // Exactly the two missing messages are stored; 4 and 3 do not come again.
    QCOMPARE(next.storedSubjects, (QStringList{"Message 2", "Message 1"}));
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
    QCOMPARE(rowCount(address), 4);
}

QTEST_GUILESS_MAIN(tst_ReceiveFaults)
#include "tst_ReceiveFaults.moc"

// mailctl receive against the harness's Dovecot, through both ways: the last
// line counts what was stored, a second run stores nothing, and a run that is
// killed or stopped loses nothing and duplicates nothing.
#include "ReceiveTestSupport.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "browse/MailFolderList.h"
#include "app/ConnectTo.h"
#include "support/MailCtlProcess.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

using namespace ReceiveTestSupport;

namespace {

// Bob's account uses the harness's POP3 port on loopback (the "component way" rows). Dave's domain
// matches the TLS provider domain set in init, and his server is pop.tls.test:995 (the "libcurl
// way" rows).
const QString Bob = QStringLiteral("bob@test.local");
const QString Dave = QStringLiteral("dave@tls.test");

struct Result
{
    int status = -1;
    QString out;
    QString err;
    // Trims the output and keeps its last line, so "handled 4\n3\n" gives "3", the count a receive
    // run prints last.
    QString lastLine() const { return out.trimmed().section(QLatin1Char('\n'), -1); }
};

} // namespace

class tst_MailCtlReceive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void receiveTwice_data();
    void receiveTwice();
    void deletedForGoodStaysDeleted_data();
    void deletedForGoodStaysDeleted();
    void interruptedRun_data();
    void interruptedRun();
    void killedRunLeavesNoStrayFiles_data();
    void killedRunLeavesNoStrayFiles();
    void refusals_data();
    void refusals();

private:
    MailCtlProcess::Environment redirection() const;
    void startMailctl(QProcess &process, const QStringList &args);
    Result mailctl(const QStringList &args, const QByteArray &input = QByteArray());
    bool addAccount(const QString &address);

    TestProfile m_profile;
    ServerHarness m_servers;
};

void tst_MailCtlReceive::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_MailCtlReceive::init()
{
    // Set before each test: the harness's CA file as an extra CA, and tls.test, the domain of
    // Dave's address, as the TLS provider domain.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    // Emptying both mailboxes makes every count in a test start from the mails that this test
    // delivers.
    for (const QString &a : {Bob, Dave})
        QVERIFY(m_servers.clearMailbox(a));
}

void tst_MailCtlReceive::cleanup()
{
    // Dropping both accounts lets each test add its account anew, starting with an empty database.
    for (const QString &a : {Bob, Dave})
        removeAccount(a);
}

MailCtlProcess::Environment tst_MailCtlReceive::redirection() const
{
    // Every mailctl run gets the ConnectTo variable, set to the entry that connectPop3sEntry
    // builds from the harness for tls.test.
    return {{QString::fromLatin1(ConnectTo::EnvironmentVariable),
             QString::fromLatin1(connectPop3sEntry(m_servers, QStringLiteral("tls.test")))}};
}

void tst_MailCtlReceive::startMailctl(QProcess &process, const QStringList &args)
{
    // Starts mailctl without waiting, with the same home and environment as mailctl(), so a test
    // can read its output while it runs and then stop it.
    MailCtlProcess::start(process, m_profile.path(), args, redirection());
}

Result tst_MailCtlReceive::mailctl(const QStringList &args, const QByteArray &input)
{
    const MailCtlResult run = MailCtlProcess::run(m_profile.path(), args, input, redirection());
    // Copies the three fields into the local Result so that lastLine() can be used on it.
    return {run.status, run.out, run.err};
}

bool tst_MailCtlReceive::addAccount(const QString &address)
{
    // Dave's POP server is given by name on port 995; Bob's is given by the harness's POP3 port on
    // 127.0.0.1.
    const QString pop = address == Dave ? QStringLiteral("pop.tls.test:995")
                                        : QStringLiteral("127.0.0.1:%1").arg(m_servers.pop3Port());
    // The password is written to mailctl's stdin, ended by a newline.
    const Result r = mailctl({"account", "add", address, "--pop", pop, "--smtp", "127.0.0.1:25", "--no-login-test"},
                             m_servers.password(address).toUtf8() + '\n');
    // The error text is logged so that a failed QVERIFY on the returned false still shows why.
    if (r.status != 0)
        qWarning().noquote() << r.err;
    return r.status == 0;
}

void tst_MailCtlReceive::receiveTwice_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("component way") << Bob;
    QTest::newRow("libcurl way") << Dave;
}

void tst_MailCtlReceive::receiveTwice()
{
    QFETCH(QString, address);
    QVERIFY(addAccount(address));
    for (int n = 1; n <= 3; ++n)
        QVERIFY(m_servers.deliver(address, message(n)));
    // Found new, but blank: handled and not stored, so not counted.
    QVERIFY(m_servers.deliver(address, "To: " + address.toLatin1() + "\r\nSubject: no sender\r\n\r\nbody\r\n"));

    // The first run must end with 3 and report four handled mails. The second run finds nothing
    // new, prints 0 and leaves the three rows untouched.
    Result r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.lastLine(), QStringLiteral("3"));
    QVERIFY(r.out.contains(QStringLiteral("handled 4\n")));
    QCOMPARE(rowCount(address), 3);

    r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.lastLine(), QStringLiteral("0"));
    QCOMPARE(rowCount(address), 3);
}

void tst_MailCtlReceive::deletedForGoodStaysDeleted_data()
{
    // Runs over the same two addresses as receiveTwice.
    receiveTwice_data();
}

// POP3 leaves a mail on the server: one deleted here for good (moved to the
// deleted folder, then deleted there) does not come back at the next check.
void tst_MailCtlReceive::deletedForGoodStaysDeleted()
{
    QFETCH(QString, address);
    QVERIFY(addAccount(address));
    for (int n = 1; n <= 2; ++n)
        QVERIFY(m_servers.deliver(address, message(n)));
    Result r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.lastLine(), QStringLiteral("2"));
    // One id per delivered mail; the first is deleted for good below and the last must remain.
    const QStringList stored = storedIds(address);
    QCOMPARE(stored.size(), 2);
    const QString gone = stored.first();
    {
        QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
        QVERIFY(MailFolderList::remove(db, MailRecordTable::Inbox, {gone}));
        QVERIFY(MailFolderList::remove(db, MailRecordTable::Deleted, {gone}));
        db.close();
    }
    QCOMPARE(storedIds(address), QStringList{stored.last()});

    r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.lastLine(), QStringLiteral("0"));
    QCOMPARE(storedIds(address), QStringList{stored.last()});
    // Still on the server: only this client forgot it.
    QVERIFY(serverIds(m_servers, address).contains(gone));
}

void tst_MailCtlReceive::interruptedRun_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("kill");
    QTest::newRow("component way, killed") << Bob << true;
    QTest::newRow("libcurl way, killed") << Dave << true;
    QTest::newRow("component way, terminated") << Bob << false;
    QTest::newRow("libcurl way, terminated") << Dave << false;
}

void tst_MailCtlReceive::interruptedRun()
{
    QFETCH(QString, address);
    QFETCH(bool, kill);
    // 150 mails give the interrupted run plenty left to do after the tenth one.
    const int total = 150;
    QVERIFY(addAccount(address));
    // Bodies of some size keep the run busy long enough for the signal to
    // land mid-run on a fast machine.
    QByteArray padding;
    // 800 lines of 76 characters plus CR LF add 62,400 bytes to each mail.
    for (int line = 0; line < 800; ++line)
        padding += QByteArray(76, 'x') + "\r\n";
    for (int n = 1; n <= total; ++n)
        QVERIFY(m_servers.deliver(address, message(n) + padding));

    QProcess p;
    startMailctl(p, {"receive", address});
    QByteArray out;
    // Output is read until the tenth "handled" line, then the process is stopped. kill sends
    // SIGKILL, and terminate sends SIGTERM on Unix, which mailctl must handle by finishing the
    // current message.
    while (!out.contains("handled 10\n")) {
        // Each wait gives up after 60 seconds and prints the output read so far.
        QVERIFY2(p.waitForReadyRead(60000), out.constData());
        out += p.readAllStandardOutput();
    }
    if (kill)
        p.kill();
    else
        p.terminate();
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    // Rows left by the interrupted run; the check demands at least the ten reported handled, and
    // at most all of them.
    const int afterFirst = rowCount(address);
    // A run that still finished before the signal arrived must hold the
    // same promises: nothing lost, nothing twice.
    QVERIFY2(afterFirst >= 10 && afterFirst <= total, qPrintable(QString::number(afterFirst)));
    if (afterFirst == total)
        qWarning("the run finished before it was interrupted");
    if (!kill) {
        // Stopped after the message in progress, with the count it stored.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // After SIGTERM the last line must equal the rows left: a run that stored 37 prints "37".
        QVERIFY2(QString::fromUtf8(out).trimmed().section(QLatin1Char('\n'), -1) == QString::number(afterFirst),
                 out.right(400).constData());
    }

    const Result r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The second run must store exactly the rest: 150 − 37 = 113 if the first stored 37.
    QVERIFY2(r.lastLine() == QString::number(total - afterFirst), qPrintable(r.out.right(300) + r.err.right(2000)));
    QCOMPARE(rowCount(address), total);
    // Equal id lists on client and server show that no mail was lost or stored twice across the
    // two runs.
    QCOMPARE(storedIds(address), serverIds(m_servers, address));
}

void tst_MailCtlReceive::killedRunLeavesNoStrayFiles_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("component way") << Bob;
    QTest::newRow("libcurl way") << Dave;
}

// Each mail carries a file; a run killed while a group of rows is still
// open must not leave that group's files behind once the next run is done.
void tst_MailCtlReceive::killedRunLeavesNoStrayFiles()
{
    QFETCH(QString, address);
    // 60 mails, each with a base64 attachment of 400 lines of 78 bytes (31,200 bytes), so every
    // stored mail writes a file.
    const int total = 60;
    QVERIFY(addAccount(address));
    QByteArray payload;
    for (int line = 0; line < 400; ++line)
        payload += QByteArray(76, 'A') + "\r\n";
    for (int n = 1; n <= total; ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray mail = "From: Sender <sender" + number + "@test.local>\r\nTo: " + address.toLatin1()
            + "\r\nSubject: With file " + number + "\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
              "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\n"
              "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"report.bin\"\r\n\r\n"
            + payload + "--b--\r\n";
        QVERIFY(m_servers.deliver(address, mail));
    }
    QDir download(m_profile.path() + QStringLiteral("/Download"));
    // The Download folder starts absent or empty, so every file found afterwards came from these
    // two runs.
    QVERIFY(!download.exists() || download.removeRecursively());

    QProcess p;
    startMailctl(p, {"receive", address});
    QByteArray out;
    while (!out.contains("handled 5\n")) {
        QVERIFY2(p.waitForReadyRead(60000), out.constData());
        out += p.readAllStandardOutput();
    }
    // Killed once five mails are reported handled, while later ones may still be half stored.
    p.kill();
    QVERIFY(p.waitForFinished(60000));

    const Result r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(rowCount(address), total);

    // Every file on disk belongs to a stored row, and every row has its file.
    QStringList onDisk;
    QDirIterator it(download.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        onDisk << QFileInfo(it.next()).canonicalFilePath();
    QStringList referenced;
    // One attachment value may hold several paths separated by newlines; each is trimmed and
    // resolved, and empty pieces are skipped.
    for (const QString &paths : column(address, QStringLiteral("SELECT attachment FROM mailInfoTable")))
        for (const QString &path : paths.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            referenced << QFileInfo(path.trimmed()).canonicalFilePath();
    onDisk.sort();
    referenced.sort();
    // 60 referenced files, one per mail, and two equal sorted lists: no file without a row and no
    // row without its file.
    QCOMPARE(referenced.size(), total);
    QCOMPARE(onDisk, referenced);
}

void tst_MailCtlReceive::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    // Status 2 for a wrong number of arguments, 1 for an address that is malformed or has no
    // account; beyond the status, only a non-empty stderr is required.
    QTest::newRow("no address") << QStringList{"receive"} << 2;
    QTest::newRow("two addresses") << QStringList{"receive", "a@test.local", "b@test.local"} << 2;
    QTest::newRow("not an address") << QStringList{"receive", "../x"} << 1;
    QTest::newRow("no such account") << QStringList{"receive", "nobody@test.local"} << 1;
}

void tst_MailCtlReceive::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Result r = mailctl(args);
    QCOMPARE(r.status, status);
    QVERIFY(!r.err.isEmpty());
}

QTEST_GUILESS_MAIN(tst_MailCtlReceive)
#include "tst_MailCtlReceive.moc"

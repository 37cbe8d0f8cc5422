/*
 * Drives locking of encrypted mail from end to end against a private secure mail service that the
 * test starts itself. Each account's mail rows are written directly through SQL. initTestCase
 * creates the accounts, enrolls Carol and sets her security code on the service. init then
 * rebuilds five rows per account before each test function, so every test starts from the same
 * flags. Tests go through mailctl child processes or MailLocks objects, then read back lock flags,
 * seal state, row columns and raw file bytes.
 */
#include "MailCtlProcess.h"
#include "app/ClientEnvironment.h"
#include "PrivateService.h"
#include "ReceiveTestSupport.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "accounts/AccountSettingsStore.h"
#include "app/TransportPolicy.h"
#include "secure/MailLocks.h"
#include "secure/MailSealStore.h"
#include "accounts/MailRecordTable.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailOriginalStore.h"
#include "secure/SecurityCodeService.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QUuid>
#include <QUrl>
#include <QtTest>

#include <functional>

// Locking encrypted mail against a real secure mail service of the test's
// own (so the account's security code is the test's): the lock keys chosen
// from a selection, lock and unlock through mailctl, and the local flags
// following the service's lock list.
class tst_MailLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void keysOfASelection_data();
    void keysOfASelection();
    void mailctlLocksUnlocksAndSyncs();
    void lockedMailUnreadableOnDisk();
    void receivedMailLockedWithItsOriginal();
    void unlockNeedsTheRightCode_data();
    void unlockNeedsTheRightCode();
    void refusedRequestChangesNothing();
    void manyKeysGoInSeveralRequests();

private:
    ServerHarness m_servers;
    ServiceHarness m_service;
    PrivateService m_private;
    TestProfile m_profile;
    QString m_run; // keeps this run's keys apart from earlier runs on the same service
};

namespace {

const QString Carol = "carol@test.local";
const QString Bob = "bob@test.local";
const QString Alice = "alice@test.local";
const QString Code = "2580";

// The service's answer to one security-code call.
OperationResult codeCall(const std::function<void(SecurityCodeService &)> &call)
{
    // Each call builds a fresh client from the current settings, so it reaches the private service
    // configured in initTestCase.
    SecurityCodeService codes(ConfigSettings::secureServiceBaseUrl(), TransportPolicy::fromSettings());
    QSignalSpy done(&codes, &SecurityCodeService::signalFinished);
    call(codes);
    if (!done.wait(30000))
        return OperationResult::failure(OperationResult::TimedOut, "test", "no answer");
    // The second signal argument carries the OperationResult. If there is no answer within 30
    // seconds, a TimedOut failure is returned instead.
    return done.first().at(1).value<OperationResult>();
}

// One row to insert. key is written to encryptedattachname and serves as the lock key.
struct Mail
{
    QString id;
    bool encrypted;
    bool locked;
    QString key;
};

bool insert(const QString &account, const Mail &m, int minute)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    // The bound values follow the placeholders in order: mailid, subject, date, isencrypt,
    // receiver, islock, encryptedattachname. The other columns are fixed.
    q.prepare("INSERT INTO mailInfoTable (mailid, sendernick, subject, date, size, isencrypt, receiver, content,"
              " contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname) "
              "VALUES (?, 'Sender', ?, ?, '2KB', ?, ?, '<p>x</p>', 'text/html', 'sender@test.local', 1, ?, 0, ?)");
    for (const QVariant &v : QVariantList{m.id, "subject " + m.id,
                                          QString("2024-05-01(Wed) 10:%1:00").arg(minute, 2, 10, QChar('0')),
                                          m.encrypted ? 1 : 0, account, m.locked ? 1 : 0, m.key})
        q.addBindValue(v);
    return q.exec();
}

QString column(const QString &account, const QString &mailId, const char *name)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    q.prepare(QStringLiteral("SELECT %1 FROM mailInfoTable WHERE mailid = ?").arg(QLatin1String(name)));
    q.addBindValue(mailId);
    // A missing row or a failed query gives the text <no row>, which no checked value equals.
    return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
}

QStringList lockedIds(const QString &account)
{
    return MailLocks::lockedMailIds(getUserAccountInfo::openAccountDatabase(account));
}

} // namespace

void tst_MailLocks::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    // Carol and Alice get POP3 accounts on the test servers. Alice also sends, so her send port is
    // set to the SMTP submission port.
    QVERIFY(ReceiveTestSupport::createAccount(Carol, m_servers.password(Carol), m_servers.pop3Port()));
    QVERIFY(ReceiveTestSupport::createAccount(Alice, m_servers.password(Alice), m_servers.pop3Port()));
    TestProfile::setColumn(Alice, getUserAccountInfo::ServerTable, "sendport",
                           QString::number(m_servers.smtpSubmissionPort()));
    // Bob exists only in the profile and is never enrolled, so he has no token for the service.
    QVERIFY(m_profile.addAccount(Bob));
    QVERIFY(m_private.start(SECUREMAILD_PATH, {}));
    // The settings must point at the private service before enrolling or making any service call.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    // A first code needs no proof.
    const OperationResult set = codeCall([](SecurityCodeService &codes) { codes.setCode(Carol, Code); });
    QVERIFY2(set, qPrintable(set.message));
    // The local flag records that the account now has a code.
    AccountSettingsStore(Carol).setHasSecurityCode(true);
    // Twelve UUID characters prefix every key this run creates.
    m_run = QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// m1, m2: encrypted and open; m3: encrypted and locked; m4: plain; m5 shares
// m1's key (the same mail stored twice).
void tst_MailLocks::init()
{
    for (const QString &account : {Carol, Bob}) {
        QSqlQuery(getUserAccountInfo::openAccountDatabase(account)).exec("DELETE FROM mailInfoTable");
        // The seal table and its trigger are dropped too, so seals left by an earlier test
        // function do not carry over.
        QSqlQuery(getUserAccountInfo::openAccountDatabase(account)).exec("DROP TRIGGER IF EXISTS sealedMailsDelete");
        QSqlQuery(getUserAccountInfo::openAccountDatabase(account)).exec("DROP TABLE IF EXISTS sealedMails");
        const QList<Mail> mails{{"m1", true, false, m_run + "a.tervalin"},
                                {"m2", true, false, m_run + "b.tervalin"},
                                {"m3", true, true, m_run + "c.tervalin"},
                                {"m4", false, false, ""},
                                {"m5", true, false, m_run + "a.tervalin"}};
        // The index doubles as the minute, so times rise from m1 to m5.
        for (int i = 0; i < mails.size(); ++i)
            QVERIFY(insert(account, mails.at(i), i));
    }
}

void tst_MailLocks::keysOfASelection_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("notEncrypted");

    // Keys come back in selection order without repeats. Plain mails are reported in notEncrypted,
    // and already locked ones are skipped when locking.
    QTest::newRow("lock skips locked and plain") << QStringList{"m1", "m3", "m4", "m2"} << true
                                                 << QStringList{"a", "b"} << QStringList{"m4"};
    QTest::newRow("lock: one key for a repeated mail") << QStringList{"m1", "m5"} << true << QStringList{"a"}
                                                       << QStringList{};
    QTest::newRow("lock: nothing to lock") << QStringList{"m3", "m4"} << true << QStringList{} << QStringList{"m4"};
    // Unlocking takes only mails that are already locked, so m1 adds nothing.
    QTest::newRow("unlock takes only locked") << QStringList{"m1", "m3"} << false << QStringList{"c"}
                                              << QStringList{};
}

void tst_MailLocks::keysOfASelection()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, lock);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, notEncrypted);
    QStringList expected;
    for (const QString &k : keys)
        expected << m_run + k + ".tervalin";
    QStringList plain;
    const QStringList got
        = MailLocks::lockKeysOf(getUserAccountInfo::openAccountDatabase(Carol), ids, lock, &plain);
    QCOMPARE(got, expected);
    QCOMPARE(plain, notEncrypted);
    if (!got.isEmpty())
        QVERIFY(!MailLocks::nameList(got).endsWith(',') && !MailLocks::nameList(got).contains(' '));
}

void tst_MailLocks::mailctlLocksUnlocksAndSyncs()
{
    const QString home = m_profile.path();
    MailCtlResult r = MailCtlProcess::run(home, {"lock", Carol, "m1", "m2"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // m5 carries m1's key and follows it; m3 was locked before.
    QCOMPARE(lockedIds(Carol), QStringList({"m5", "m3", "m2", "m1"}));
    // Locked mail is sealed: the row keeps no subject or body.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Carol);
    for (const QString id : {"m1", "m2", "m5"}) {
        // Each newly locked row is sealed and its subject column is empty.
        QVERIFY(MailSealStore::isSealed(db, id));
        QCOMPARE(column(Carol, id, "subject"), QString());
    }
    QCOMPARE(column(Carol, "m4", "subject"), QString("subject m4"));

    r = MailCtlProcess::run(home, {"lock", Carol, "m4"});
    // A plain mail cannot be locked: mailctl exits with status 1 and a message naming the mail.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("m4 is not encrypted"), qPrintable(r.err));

    // Another device of the account sees the service's list at its next sync:
    // m3 was never locked on the service, m1 and m2 were.
    QSqlQuery(getUserAccountInfo::openAccountDatabase(Carol)).exec("UPDATE mailInfoTable SET islock = 0 WHERE mailid IN ('m1', 'm2')");
    r = MailCtlProcess::run(home, {"locks", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The sync restores m1 and m2 from the service and drops m3, whose key the service never had.
    // Ids come one per line, latest inserted time first.
    QCOMPARE(r.out, QString("m5\nm2\nm1\n"));
    QCOMPARE(lockedIds(Carol), QStringList({"m5", "m2", "m1"}));

    // The security code is read from standard input.
    r = MailCtlProcess::run(home, {"unlock", Carol, "m2"}, Code.toLatin1() + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = MailCtlProcess::run(home, {"locks", Carol});
    QCOMPARE(r.out, QString("m5\nm1\n"));

    // Unlocking unseals the row and brings its subject back, while m1, still locked, stays sealed.
    QVERIFY(!MailSealStore::isSealed(db, "m2"));
    QCOMPARE(column(Carol, "m2", "subject"), QString("subject m2"));
    QVERIFY(MailSealStore::isSealed(db, "m1"));

    // Clean up on the service so the next run starts from an empty list.
    r = MailCtlProcess::run(home, {"unlock", Carol, "m1"}, Code.toLatin1() + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The content column is back in full once m1 is unlocked.
    QCOMPARE(column(Carol, "m1", "content"), QString("<p>x</p>"));
    QCOMPARE(MailCtlProcess::run(home, {"locks", Carol}).out, QString());
}

// While a mail is locked no file of the profile holds its words (raw
// bytes, with the database log, and after VACUUM); a copy of the profile
// with its token but without the code lists the mail by sender and date
// only. Unlocked with the code, every word is back.
void tst_MailLocks::lockedMailUnreadableOnDisk()
{
    const QString home = m_profile.path();
    const QByteArray marker = "zq-locked-" + m_run.toLatin1();
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Carol);
    QSqlQuery q(db);
    // Puts the marker into the subject, the content and an attachment path, and below also writes
    // it into a file in the mail's attachment folder.
    q.prepare("UPDATE mailInfoTable SET subject = ?, content = ?, attachment = ?, attachmark = 1 WHERE mailid = 'm2'");
    const QString folder = AttachmentStore::mailFolder("m2");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + "/notes-" + QString::fromLatin1(marker) + ".txt");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("figures " + marker) > 0);
    file.close();
    for (const QVariant &v : QVariantList{"主题 " + QString::fromLatin1(marker), "<p>" + QString::fromLatin1(marker) + "</p>",
                                          QFileInfo(file).absoluteFilePath() + "\r\n"})
        q.addBindValue(v);
    QVERIFY(q.exec());
    q = QSqlQuery();
    // The search index may hold its own copy of the text, so it is built before checking.
    QVERIFY(MailRecordTable::ensureSearchIndex(db));
    const auto holders = [&](const QString &root) {
        QStringList found;
        // Every regular and hidden file under root is read whole, and kept in the list if its
        // bytes contain the marker.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(marker))
                found << f.fileName();
        }
        return found;
    };
    // The marker must be found before locking, or the empty results later would prove nothing.
    QVERIFY(!holders(home).isEmpty());

    MailCtlResult r = MailCtlProcess::run(home, {"lock", Carol, "m2"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(holders(home), QStringList());
    // The check is repeated after VACUUM rewrites the database file.
    QVERIFY(QSqlQuery(db).exec("VACUUM"));
    QCOMPARE(holders(home), QStringList());
    // This process holds nothing open while mailctl works on the account.
    db.close();

    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    // The copy keeps the token but not the code, so it can list the locked mail only by id, time
    // and sender.
    QVERIFY(QProcess::execute("cp", {"-a", home + "/.", copy.path()}) == 0);
    r = MailCtlProcess::run(copy.path(), {"list", Carol, "--folder", "locked"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("m2\t2024-05-01(Wed) 10:01:00\tsender@test.local"), qPrintable(r.out));
    QVERIFY(!r.out.toUtf8().contains(marker));

    r = MailCtlProcess::run(home, {"unlock", Carol, "m2"}, Code.toLatin1() + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Unlocking puts the words back into at least two files. Below, the subject and the attachment
    // file's exact contents are checked as well.
    QVERIFY(holders(home).size() >= 2);

    QVERIFY2(column(Carol, "m2", "subject").endsWith(QString::fromLatin1(marker)), qPrintable(r.err));
    QFile back(file.fileName());
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), "figures " + marker);
}

// A mail that came through the servers, written-format encrypted with an
// attachment: locked, nothing of it is readable in the account's files, the
// kept original included; unlocked, all of it is back.
void tst_MailLocks::receivedMailLockedWithItsOriginal()
{
    const QString home = m_profile.path();
    const QByteArray marker = "zq-received-" + m_run.toLatin1();
    QString why;
    // Alice must be enrolled to send encrypted mail, and clearing Carol's mailbox makes this the
    // only message received.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Alice, &why), qPrintable(why));
    QVERIFY(m_servers.clearMailbox(Carol));
    QTemporaryDir files;
    QFile attachment(files.filePath("figures.txt"));
    QVERIFY(attachment.open(QIODevice::WriteOnly) && attachment.write("figures " + marker + "\n") > 0);
    attachment.close();
    // Sends a written-format encrypted mail with the marker in the subject, the body and the
    // attachment, then receives it into Carol's account.
    MailCtlResult r = MailCtlProcess::run(home, {"send", Alice, "--to", Carol, "--subject", "Plan " + QString::fromLatin1(marker),
                                                 "--body", "<p>body " + QString::fromLatin1(marker) + "</p>", "--html",
                                                 "--attach", attachment.fileName(), "--encrypt", "--format", "written"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(m_servers.waitForMessages(Carol, 1));
    r = MailCtlProcess::run(home, {"receive", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));

    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Carol);
    QSqlQuery q(db);
    q.prepare("SELECT mailid, isencrypt FROM mailInfoTable WHERE subject LIKE ?");
    q.addBindValue("%" + QString::fromLatin1(marker));
    QVERIFY(q.exec() && q.next());
    const QString id = q.value(0).toString();
    QCOMPARE(q.value(1).toInt(), 1);
    q = QSqlQuery();
    // The kept original is read now so it can be compared after unlocking.
    const std::optional<QByteArray> original = MailOriginalStore::get(db, id);
    QVERIFY(original.has_value());
    // As above, no connection stays open while mailctl runs.
    db.close();
    // Only carol's own files: alice's sent copy holds the words too.
    const auto holders = [&] {
        QStringList found;
        for (const QString &root : {home + "/Accounts/" + Carol, home + "/" + AttachmentStore::mailFolder(id)}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains(marker))
                    found << f.fileName();
            }
        }
        return found;
    };
    QVERIFY(holders().size() >= 2);

    r = MailCtlProcess::run(home, {"lock", Carol, id});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    db = getUserAccountInfo::openAccountDatabase(Carol);
    QVERIFY(QSqlQuery(db).exec("VACUUM"));
    QCOMPARE(holders(), QStringList());
    // Locking also removes the kept original, and the source command must show none of the words.
    QVERIFY(!MailOriginalStore::get(db, id).has_value());
    db.close();
    r = MailCtlProcess::run(home, {"source", Carol, id});
    QVERIFY(!r.out.toUtf8().contains(marker));

    r = MailCtlProcess::run(home, {"unlock", Carol, id}, Code.toLatin1() + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(holders().size() >= 2);
    db = getUserAccountInfo::openAccountDatabase(Carol);
    // Unlocking restores the original byte for byte.
    QCOMPARE(MailOriginalStore::get(db, id), original);
    db.close();
}

// The code goes to the service before the unlock; the lock stays unless it
// was right.
void tst_MailLocks::unlockNeedsTheRightCode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("triesLeft");

    // The rows are: no input; a wrong code, which costs one try; a five-digit code, refused before
    // it counts; and the right code.
    QTest::newRow("no code") << QByteArray() << "no security code on standard input" << 5;
    QTest::newRow("wrong code") << QByteArray("1111\n") << "wrong security code" << 4;
    QTest::newRow("not four digits") << QByteArray("25800\n") << "4 digits" << 5;
    QTest::newRow("right code") << Code.toLatin1() + "\n" << QString() << 5;
}

void tst_MailLocks::unlockNeedsTheRightCode()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(int, triesLeft);
    const QString home = m_profile.path();
    MailCtlResult r = MailCtlProcess::run(home, {"lock", Carol, "m2"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Tries are reset before each row so the expected counts start from full.
    AccountSettingsStore(Carol).setSecurityTriesLeft(AccountSettingsStore::FullSecurityTries);

    r = MailCtlProcess::run(home, {"unlock", Carol, "m2"}, input);
    QCOMPARE(r.status == 0, error.isEmpty());
    // An empty expected error matches any output, and success is expected exactly when the
    // expected error is empty.
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QVERIFY2(AccountSettingsStore(Carol).securityTriesLeft() == triesLeft, qPrintable(r.err));
    QCOMPARE(MailCtlProcess::run(home, {"locks", Carol}).out, error.isEmpty() ? QString() : QString("m2\n"));
    // After a failed row, the mail is unlocked with the right code so the next row starts with
    // nothing locked on the service.
    if (!error.isEmpty())
        QVERIFY(MailCtlProcess::run(home, {"unlock", Carol, "m2"}, Code.toLatin1() + "\n").status == 0);
}

// Bob has no token in this profile: the service refuses, the flags stay.
void tst_MailLocks::refusedRequestChangesNothing()
{
    // Bob's requests fail at login because his account has no token.
    MailLocks locks(ClientEnvironment::fromConfig());
    QSignalSpy locked(&locks, &MailLocks::signalLockFinished);
    QSignalSpy listed(&locks, &MailLocks::signalGetSecurityListFinished);
    locks.lock(Bob, {m_run + "a.tervalin"});
    // Both requests start at once. The list result may arrive during locked.wait, so its count is
    // polled rather than waited for.
    locks.syncLockList(Bob);
    QVERIFY(locked.wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 1, 30000);
    QCOMPARE(locked.first().first().value<OperationResult>().code, OperationResult::LoginFailed);
    QCOMPARE(listed.first().first().value<OperationResult>().code, OperationResult::LoginFailed);
    // Only m3, which init inserted as locked, stays locked.
    QCOMPARE(lockedIds(Bob), QStringList({"m3"}));
}

// A group lock can name more keys than one request line carries: they go
// in several requests and every mail follows.
void tst_MailLocks::manyKeysGoInSeveralRequests()
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Carol);
    QStringList keys;
    QVERIFY(db.transaction());
    for (int i = 0; i < 1200; ++i) {
        // Long keys with characters that are percent-encoded on the wire.
        keys << QStringLiteral("%1-many+%2-%3.tervalin").arg(m_run).arg(i).arg(QString(40, QChar('x')));
        QVERIFY(insert(Carol, {QStringLiteral("n%1").arg(i), true, false, keys.last()}, i % 60));
    }
    QVERIFY(db.commit());

    // requestBatches splits the keys so that no batch has more than MaxKeysPerRequest keys or more
    // than MaxNameListBytes once percent-encoded. The order is kept across batches.
    const QList<QStringList> batches = MailLocks::requestBatches(keys);
    QVERIFY(batches.size() > 1);
    QStringList joined;
    for (const QStringList &batch : batches) {
        QVERIFY(batch.size() <= MailLocks::MaxKeysPerRequest);
        QVERIFY(QUrl::toPercentEncoding(MailLocks::nameList(batch)).size() <= MailLocks::MaxNameListBytes);
        joined += batch;
    }
    QCOMPARE(joined, keys);

    MailLocks locks(ClientEnvironment::fromConfig());
    QSignalSpy locked(&locks, &MailLocks::signalLockFinished);
    locks.lock(Carol, keys);
    QVERIFY(locked.wait(60000));
    QVERIFY2(locked.first().first().value<OperationResult>(),
             qPrintable(locked.first().first().value<OperationResult>().message));
    // The second signal argument lists every key that was locked, in the order given.
    QCOMPARE(locked.first().at(1).toStringList(), keys);
    // 1201 counts the 1200 new mails plus m3, which has been locked locally since init.
    QCOMPARE(lockedIds(Carol).size(), 1200 + 1);
    QSignalSpy listed(&locks, &MailLocks::signalGetSecurityListFinished);
    locks.syncLockList(Carol);
    QVERIFY(listed.wait(60000));
    // The sync drops m3 because the service never had its key, which leaves exactly the 1200.
    QCOMPARE(lockedIds(Carol).size(), 1200);

    // Unlocking needs the code entered on this device a moment before.
    QVERIFY(codeCall([](SecurityCodeService &codes) { codes.checkCode(Carol, Code); }));
    QSignalSpy unlocked(&locks, &MailLocks::signalUnlockFinished);
    locks.unlock(Carol, keys);
    QVERIFY(unlocked.wait(60000));
    QVERIFY(unlocked.first().first().value<OperationResult>());
    // After the unlock, no mail of the account is still locked.
    QCOMPARE(lockedIds(Carol), QStringList());
}

QTEST_GUILESS_MAIN(tst_MailLocks)
#include "tst_MailLocks.moc"

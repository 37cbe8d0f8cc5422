#include "MailCtlProcess.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "secure/MailLocks.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

// Locking encrypted mail against the harness's real secure mail service:
// the lock keys chosen from a selection, lock and unlock through mailctl,
// and the local flags following the service's lock list.
class tst_MailLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void keysOfASelection_data();
    void keysOfASelection();
    void mailctlLocksUnlocksAndSyncs();
    void refusedRequestChangesNothing();

private:
    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
    QString m_run; // keeps this run's keys apart from earlier runs on the same service
};

namespace {

const QString Carol = "carol@test.local";
const QString Bob = "bob@test.local";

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
    q.prepare("INSERT INTO mailInfoTable (mailid, sendernick, subject, date, size, isencrypt, receiver, content,"
              " contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname) "
              "VALUES (?, 'Sender', ?, ?, '2KB', ?, ?, '<p>x</p>', 'text/html', 'sender@test.local', 1, ?, 0, ?)");
    for (const QVariant &v : QVariantList{m.id, "subject " + m.id,
                                          QString("2024-05-01(Wed) 10:%1:00").arg(minute, 2, 10, QChar('0')),
                                          m.encrypted ? 1 : 0, account, m.locked ? 1 : 0, m.key})
        q.addBindValue(v);
    return q.exec();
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
    QVERIFY(m_profile.addAccount(Carol));
    QVERIFY(m_profile.addAccount(Bob));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    m_run = QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// m1, m2: encrypted and open; m3: encrypted and locked; m4: plain; m5 shares
// m1's key (the same mail stored twice).
void tst_MailLocks::init()
{
    for (const QString &account : {Carol, Bob}) {
        QSqlQuery(getUserAccountInfo::openAccountDatabase(account)).exec("DELETE FROM mailInfoTable");
        const QList<Mail> mails{{"m1", true, false, m_run + "a.tervalin"},
                                {"m2", true, false, m_run + "b.tervalin"},
                                {"m3", true, true, m_run + "c.tervalin"},
                                {"m4", false, false, ""},
                                {"m5", true, false, m_run + "a.tervalin"}};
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

    QTest::newRow("lock skips locked and plain") << QStringList{"m1", "m3", "m4", "m2"} << true
                                                 << QStringList{"a", "b"} << QStringList{"m4"};
    QTest::newRow("lock: one key for a repeated mail") << QStringList{"m1", "m5"} << true << QStringList{"a"}
                                                       << QStringList{};
    QTest::newRow("lock: nothing to lock") << QStringList{"m3", "m4"} << true << QStringList{} << QStringList{"m4"};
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

    r = MailCtlProcess::run(home, {"lock", Carol, "m4"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("m4 is not encrypted"), qPrintable(r.err));

    // Another device of the account sees the service's list at its next sync:
    // m3 was never locked on the service, m1 and m2 were.
    QSqlQuery(getUserAccountInfo::openAccountDatabase(Carol)).exec("UPDATE mailInfoTable SET islock = 0 WHERE mailid IN ('m1', 'm2')");
    r = MailCtlProcess::run(home, {"locks", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.out, QString("m5\nm2\nm1\n"));
    QCOMPARE(lockedIds(Carol), QStringList({"m5", "m2", "m1"}));

    r = MailCtlProcess::run(home, {"unlock", Carol, "m2"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = MailCtlProcess::run(home, {"locks", Carol});
    QCOMPARE(r.out, QString("m5\nm1\n"));

    // Clean up on the service so the next run starts from an empty list.
    r = MailCtlProcess::run(home, {"unlock", Carol, "m1"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(MailCtlProcess::run(home, {"locks", Carol}).out, QString());
}

// Bob has no token in this profile: the service refuses, the flags stay.
void tst_MailLocks::refusedRequestChangesNothing()
{
    MailLocks locks;
    QSignalSpy locked(&locks, &MailLocks::signalLockFinished);
    QSignalSpy listed(&locks, &MailLocks::signalGetSecurityListFinished);
    locks.lock(Bob, {m_run + "a.tervalin"});
    locks.syncLockList(Bob);
    QVERIFY(locked.wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 1, 30000);
    QCOMPARE(locked.first().first().value<OperationResult>().code, OperationResult::LoginFailed);
    QCOMPARE(listed.first().first().value<OperationResult>().code, OperationResult::LoginFailed);
    QCOMPARE(lockedIds(Bob), QStringList({"m3"}));
}

QTEST_GUILESS_MAIN(tst_MailLocks)
#include "tst_MailLocks.moc"

// Read marks of received mail: what counts as unread, and a database made
// before the marks existed.
#include "accounts/MailReadState.h"
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "support/TestProfile.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

// Account that init adds to each fresh profile.
const QString Account = "marks@example.org";

// Stores one mail with fixed contents, varying only its id and folder, through a new query on the
// account's database, and returns whether the insert ran.
bool insert(const QString &id, int box)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
              " cc, bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype)"
              " VALUES (?, 0, 'Ann', 's', '2026-01-01(Thu) 10:00:00', '1KB', 0, '', '', '', '', '', 'text/html',"
              " 'ann@example.org', 1, 0, ?)");
    q.addBindValue(id);
    q.addBindValue(box);
    return q.exec();
}

} // namespace

class tst_MailReadState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init and cleanup around every test function, so each starts from a new profile
    // holding only Account.
    void init() { m_profile = std::make_unique<TestProfile>(); QVERIFY(m_profile->addAccount(Account)); }
    void cleanup() { m_profile.reset(); }
    void olderDatabaseKeepsItsMailRead();
    void unreadCountsPerFolder();
    void marksRoundTrip_data();
    void marksRoundTrip();

private:
    std::unique_ptr<TestProfile> m_profile;
};

void tst_MailReadState::olderDatabaseKeepsItsMailRead()
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    QVERIFY(insert("old1", MailRecordTable::Inbox));
    QVERIFY(insert("old2", MailRecordTable::Inbox));
    // As a database of a version without marks: no table.
    QVERIFY(QSqlQuery(db).exec(QString("DROP TABLE %1").arg(MailReadState::TableName)));
    // On a database without the marks table, ensureTable is expected to count every mail already
    // stored as read, so the two older mails leave the inbox at zero unread.
    QVERIFY(MailReadState::ensureTable(db));
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Inbox), 0);
    // Mail stored after that arrives unread; a second ensure marks nothing.
    QVERIFY(insert("new1", MailRecordTable::Inbox));
    QVERIFY(MailReadState::ensureTable(db));
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Inbox), 1);
    // readAmong returns the subset of the given ids that carry a read mark: the older pair, not
    // new1.
    QCOMPARE(MailReadState::readAmong(db, {"old1", "old2", "new1"}), QSet<QString>({"old1", "old2"}));
}

void tst_MailReadState::unreadCountsPerFolder()
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    QVERIFY(insert("in1", MailRecordTable::Inbox));
    QVERIFY(insert("in2", MailRecordTable::Inbox));
    QVERIFY(insert("sent", MailRecordTable::Sent));
    QVERIFY(insert("draft", MailRecordTable::Drafts));
    QVERIFY(insert("gone", MailRecordTable::Deleted));
    QVERIFY(QSqlQuery(db).exec("UPDATE mailInfoTable SET islock = 1 WHERE mailid = 'in2'"));
    // With in2 locked, Inbox still counts both of its mails, EncryptedBox counts only the locked
    // one and Deleted counts its single mail.
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Inbox), 2);
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::EncryptedBox), 1);
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Deleted), 1);
    // What the user wrote is never unread.
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Sent), 0);
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Drafts), 0);
    QVERIFY(MailReadState::setRead(db, {"in2"}, true));
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::Inbox), 1);
    QCOMPARE(MailReadState::unreadCount(db, MailRecordTable::EncryptedBox), 0);
    // The folder tree's single pass counts the same.
    QVERIFY(MailReadState::setRead(db, {"in2"}, false));
    const QHash<int, int> counts = MailReadState::unreadCounts(db);
    // Walks every folder value from Inbox through Deleted; a folder absent from the hash reads as
    // 0 through value().
    for (int folder = MailRecordTable::Inbox; folder <= MailRecordTable::Deleted; ++folder)
        QCOMPARE(counts.value(folder), MailReadState::unreadCount(db, folder));
    QCOMPARE(counts.value(MailRecordTable::EncryptedBox), 1);
}

void tst_MailReadState::marksRoundTrip_data()
{
    QTest::addColumn<int>("count");
    // One statement binds at most 500 ids; lists around and past that.
    QTest::newRow("one") << 1;
    QTest::newRow("500, one statement") << 500;
    QTest::newRow("501, two statements") << 501;
    QTest::newRow("1200") << 1200;
}

void tst_MailReadState::marksRoundTrip()
{
    QFETCH(int, count);
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString("m%1").arg(i);
    QVERIFY(MailReadState::setRead(db, ids, true));
    // "never" was never marked, so exactly count ids come back.
    QCOMPARE(MailReadState::readAmong(db, ids + QStringList{"never"}).size(), count);
    // Quotes are data, not statement text.
    QVERIFY(MailReadState::setRead(db, {"it's"}, true));
    QVERIFY(MailReadState::readAmong(db, {"it's"}).contains("it's"));
    // Unmarks the first count/2+1 ids: for 501 that is 251, leaving 250 read; for 1 it unmarks the
    // only one, leaving 0. "it's" is not in ids, so it is not counted.
    QVERIFY(MailReadState::setRead(db, ids.mid(0, count / 2 + 1), false));
    QCOMPARE(MailReadState::readAmong(db, ids).size(), count - (count / 2 + 1));
}

QTEST_MAIN(tst_MailReadState)
#include "tst_MailReadState.moc"

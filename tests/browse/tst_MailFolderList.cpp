// The folder list the mail view and `mailctl list` read through: filters,
// batches, day groups and their counts, a group's unread rows, deleting, and
// searching while the search index is still being built.
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "browse/MailFolderList.h"
#include "browse/MailGroupCounter.h"
#include "support/TestProfile.h"

#include <QSqlQuery>
#include <QtTest>

// Lets Search values sit in QTest data columns.
Q_DECLARE_METATYPE(MailRecordTable::Search)

namespace {

const QString Account = QStringLiteral("folders@x.com");
// Noon, so that "hours ago" stays on the same day.
const QDateTime Now(QDate(2024, 5, 15), QTime(12, 0));

// One mail's row: the folder as a box number, age in days, sender and receiver, and whether it is
// encrypted and locked.
struct Mail
{
    QString id;
    int box;
    int daysAgo;
    QString sender;
    QString receiver;
    QString subject;
    bool encrypted = false;
    bool locked = false;
};

// Inserts one mail with a date of Now, less daysAgo days, less one minute per character of the id.
// "in-today" (8 chars) is stamped 11:52. The nick is the part of the sender before '@'.
bool insert(QSqlDatabase db, const Mail &m)
{
    QSqlQuery q(db);
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
              " content, contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname) "
              "VALUES (?, 0, ?, ?, ?, '1KB', ?, ?, '<p>x</p>', 'text/html', ?, 1, ?, ?, ?)");
    const QString date = Now.addDays(-m.daysAgo).addSecs(-60 * m.id.size()).toString("yyyy-MM-dd(ddd) hh:mm:ss");
    // Encrypted mails get "<id>.tervalin" as their encrypted attachment name, which rowsAreTyped
    // reads back as lockKey.
    for (const QVariant &v : QVariantList{m.id, m.sender.section('@', 0, 0), m.subject, date, m.encrypted ? 1 : 0,
                                          m.receiver, m.sender, m.locked ? 1 : 0, m.box,
                                          m.encrypted ? m.id + ".tervalin" : QString()})
        q.addBindValue(v);
    return q.exec();
}

// Unlike the body-search helper, order is kept because these tests check the list's order.
QStringList idsOf(const QList<MailListRow> &rows)
{
    QStringList ids;
    for (const MailListRow &r : rows)
        ids << r.mailId;
    return ids;
}

MailRecordTable::Search quick(const QString &text)
{
    MailRecordTable::Search s;
    s.quick = text;
    return s;
}

} // namespace

class tst_MailFolderList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filters_data();
    void filters();
    void rowsAreTyped();
    void batchesAndGroupCounts();
    void groupRowsReachUnreadRows();
    void groupsCountedBesideTheList();
    void removeMovesThenDeletesAndRemembers();
    void searchWhileTheIndexIsBuilt();
    void openListLetsTheLogBeReset_data();
    void openListLetsTheLogBeReset();

private:
    QSqlDatabase db() const { return getUserAccountInfo::openAccountDatabase(Account); }
    TestProfile m_profile;
};

// Five inbox mails from 0 to 400 days old, one in Sent (box 3) and one in Deleted (box 4). in-lock
// is encrypted and locked; in-open is encrypted only.
void tst_MailFolderList::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    const QList<Mail> mails{
        {"in-today", 0, 0, "alice@a.com", Account, "Weekly report"},
        {"in-yday", 0, 1, "bob@b.com", Account, "Lunch"},
        {"in-old", 0, 400, "carol@c.com", Account, "Old report"},
        {"in-lock", 0, 2, "dave@d.com", Account, "Secret plan", true, true},
        {"in-open", 0, 3, "erin@e.com", Account, "Open secret", true, false},
        {"sent-1", 3, 0, Account, "alice@a.com", "Re: Weekly report"},
        {"del-1", 4, 5, "frank@f.com", Account, "Spam"},
    };
    for (const Mail &m : mails)
        QVERIFY(insert(db(), m));
}

void tst_MailFolderList::filters_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<MailRecordTable::Search>("search");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("ids");
    using S = MailRecordTable::Search;
    const S none;
    S sender;
    sender.sender = "carol";
    S subjectAndSender;
    subjectAndSender.subject = "report";
    subjectAndSender.sender = "alice";
    // Newest first follows daysAgo: 0, 1, 2, 3, 400.
    QTest::newRow("inbox-newest-first") << 0 << none << false
                                        << QStringList{"in-today", "in-yday", "in-lock", "in-open", "in-old"};
    QTest::newRow("inbox-oldest-first") << 0 << none << true
                                        << QStringList{"in-old", "in-open", "in-lock", "in-yday", "in-today"};
    // Box 1, the encrypted box, shows only inbox mail that is locked; in-open is encrypted but not
    // locked.
    QTest::newRow("encrypted-box-only-locked-inbox") << 1 << none << false << QStringList{"in-lock"};
    QTest::newRow("sent") << 3 << none << false << QStringList{"sent-1"};
    QTest::newRow("deleted") << 4 << none << false << QStringList{"del-1"};
    // Excludes the Sent mail "Re: Weekly report", since only box 0 is searched.
    QTest::newRow("quick-indexed") << 0 << quick("report") << false << QStringList{"in-today", "in-old"};
    QTest::newRow("quick-short-like") << 0 << quick("ob") << false << QStringList{"in-yday"};
    QTest::newRow("quick-in-sent-matches-receiver") << 3 << quick("alice") << false << QStringList{"sent-1"};
    // A bare "%" matches nothing, so it is not treated as a LIKE wildcard.
    QTest::newRow("quick-wildcard-literal") << 0 << quick("%") << false << QStringList{};
    QTest::newRow("extended-sender") << 0 << sender << false << QStringList{"in-old"};
    QTest::newRow("extended-all-must-match") << 0 << subjectAndSender << false << QStringList{"in-today"};
    QTest::newRow("box-search") << 1 << quick("plan") << false << QStringList{"in-lock"};
    QTest::newRow("box-search-other-mail") << 1 << quick("Open") << false << QStringList{};
}

void tst_MailFolderList::filters()
{
    QFETCH(int, folder);
    QFETCH(MailRecordTable::Search, search);
    QFETCH(bool, ascending);
    QFETCH(QStringList, ids);
    MailFolderList list;
    QVERIFY(list.open(db(), {folder, search, ascending}, Now));
    QCOMPARE(idsOf(list.fetchAll()), ids);
    QVERIFY(!list.hasMore());
}

// The row lambda returns an empty row for an unknown id, so a missing mail fails the comparisons
// below.
void tst_MailFolderList::rowsAreTyped()
{
    MailFolderList list;
    QVERIFY(list.open(db(), {MailRecordTable::Inbox, {}, false}, Now));
    const QList<MailListRow> rows = list.fetchAll();
    auto row = [&rows](const QString &id) {
        for (const MailListRow &r : rows)
            if (r.mailId == id)
                return r;
        return MailListRow();
    };
    QCOMPARE(row("in-lock").lockKey, QString("in-lock.tervalin"));
    QVERIFY(row("in-lock").locked && row("in-lock").encrypted);
    QVERIFY(row("in-open").encrypted && !row("in-open").locked);
    // A mail that is not encrypted has no lock key.
    QVERIFY(row("in-today").lockKey.isEmpty());
    QCOMPARE(row("in-today").sender, QString("alice@a.com"));
    QCOMPARE(row("in-today").senderNick, QString("alice"));
    QCOMPARE(row("in-today").subject, QString("Weekly report"));
}

void tst_MailFolderList::batchesAndGroupCounts()
{
    const QString other = QStringLiteral("many@x.com");
    QVERIFY(m_profile.addAccount(other));
    QSqlDatabase many = getUserAccountInfo::openAccountDatabase(other);
    constexpr int Old = MailFolderList::Batch + 50;
    QVERIFY(many.transaction());
    QVERIFY(insert(many, {"t", 0, 0, "a@a.com", other, "today"}));
    for (int i = 0; i < Old; ++i)
        QVERIFY(insert(many, {QString("old%1").arg(i, 3, 10, QChar('0')), 0, 300 + i % 7, "b@b.com", other, "old"}));
    QVERIFY(many.commit());

    MailFolderList list;
    QVERIFY(list.open(many, {MailRecordTable::Inbox, {}, false}, Now));
    const QList<MailListRow> first = list.fetch(MailFolderList::Batch);
    QCOMPARE(first.size(), MailFolderList::Batch);
    QVERIFY(list.hasMore());
    // The counts cover rows not read yet.
    QCOMPARE(list.groupCount(Now.date()), std::optional<int>(1));
    QCOMPARE(list.groupCount(Now.date().addDays(-300)), std::optional<int>(Old));
    // Remaining rows: Old + 1 − Batch, the single mail of today included.
    QCOMPARE(list.fetchAll().size(), Old + 1 - MailFolderList::Batch);
    QVERIFY(!list.hasMore());
}

// After only ten rows are read, the old group's rows are still returned in full. Once every row
// has been read, groupRows returns nothing.
void tst_MailFolderList::groupRowsReachUnreadRows()
{
    QSqlDatabase many = getUserAccountInfo::openAccountDatabase(QStringLiteral("many@x.com"));
    MailFolderList list;
    QVERIFY(list.open(many, {MailRecordTable::Inbox, {}, false}, Now));
    list.fetch(10);
    const std::optional<QList<MailListRow>> rows = list.groupRows(Now.date().addDays(-301));
    QVERIFY(rows);
    QCOMPARE(rows->size(), MailFolderList::Batch + 50);
    // Every row read: the rows on show hold the group.
    list.fetchAll();
    QVERIFY(!list.groupRows(Now.date().addDays(-301)));
}

namespace {

// Reduces each span to its newest date and count, so spans from different calls compare by value.
QList<std::pair<QDate, int>> countsOf(const QList<MailFolderList::DaySpan> &spans)
{
    QList<std::pair<QDate, int>> out;
    for (const MailFolderList::DaySpan &span : spans)
        out.append({span.newest, span.count});
    return out;
}

} // namespace

// The window paints the first rows and has the groups counted on a
// connection of their own; only the count of the list on show is told.
void tst_MailFolderList::groupsCountedBesideTheList()
{
    // countSpans gives the synchronous answer that the background counter's result is compared
    // with.
    QSqlDatabase many = getUserAccountInfo::openAccountDatabase(QStringLiteral("many@x.com"));
    const MailFolderList::Filter inbox{MailRecordTable::Inbox, {}, false};
    const MailFolderList::Filter search{MailRecordTable::Inbox, quick("old"), false};
    MailFolderList list;
    QVERIFY(list.open(many, inbox, Now));
    list.fetch(10);
    // Opening and fetching alone leave the counts unknown until setSpans is called.
    QVERIFY(!list.countsKnown());
    const QList<std::pair<QDate, int>> expected = countsOf(MailFolderList::countSpans(many, inbox, Now));
    QVERIFY(!expected.isEmpty());

    MailGroupCounter counter;
    QList<QList<std::pair<QDate, int>>> told;
    connect(&counter, &MailGroupCounter::counted, this,
            [&told](const QList<MailFolderList::DaySpan> &spans) { told << countsOf(spans); });
    // A search typed on: the count of the text before is not told.
    counter.start(many, search, Now);
    counter.start(many, inbox, Now);
    QVERIFY(counter.wait(60000));
    // The counted signal is delivered through the event loop, so events must be processed before
    // told is checked.
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first(), expected);
    list.setSpans(MailFolderList::countSpans(many, inbox, Now));
    QCOMPARE(list.groupCount(Now.date().addDays(-300)), std::optional<int>(MailFolderList::Batch + 50));

    // The list went away before its count came.
    counter.start(many, inbox, Now);
    // A cancel right after start means no count is told; told keeps its single entry.
    counter.cancel();
    QVERIFY(counter.wait(60000));
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
}

// A mail deleted for good is remembered by its id (a received mail's server
// id), so a POP3 server still holding it does not bring it back.
void tst_MailFolderList::removeMovesThenDeletesAndRemembers()
{
    const QString other = QStringLiteral("deleting@x.com");
    QVERIFY(m_profile.addAccount(other));
    QSqlDatabase d = getUserAccountInfo::openAccountDatabase(other);
    QVERIFY(insert(d, {"UID-1", 0, 0, "a@a.com", other, "one"}));
    QVERIFY(insert(d, {"UID-2", 0, 0, "a@a.com", other, "two"}));

    MailFolderList inbox;
    QVERIFY(inbox.open(d, {MailRecordTable::Inbox, {}, false}, Now));
    // The duplicate id still succeeds. The move closes the list and remembers no id while the mail
    // is only in Deleted.
    QVERIFY(inbox.remove({"UID-1", "UID-1"}));
    QVERIFY(!inbox.isOpen());
    QVERIFY(MailRecordTable::deletedMailIds(d).isEmpty());

    MailFolderList deleted;
    QVERIFY(deleted.open(d, {MailRecordTable::Deleted, {}, false}, Now));
    QCOMPARE(idsOf(deleted.fetchAll()), QStringList{"UID-1"});
    // Deleting from the Deleted folder removes the record and adds its id to the remembered list;
    // UID-2 is untouched.
    QVERIFY(deleted.remove({"UID-1"}));
    QVERIFY(MailFolderList::record(d, "UID-1").isEmpty());
    QCOMPARE(MailRecordTable::deletedMailIds(d), QStringList{"UID-1"});
    QVERIFY(!MailFolderList::record(d, "UID-2").isEmpty());
}

// A database made before the search index gets it in the background; a
// search meanwhile takes the LIKE path and finds the same mails.
void tst_MailFolderList::searchWhileTheIndexIsBuilt()
{
    const QString other = QStringLiteral("older@x.com");
    QVERIFY(m_profile.addAccount(other));
    {
        QSqlDatabase d = getUserAccountInfo::openAccountDatabase(other);
        QVERIFY(insert(d, {"a", 0, 0, "alice@a.com", other, "Quarterly report"}));
        QVERIFY(insert(d, {"b", 0, 0, "bob@b.com", other, "Lunch"}));
        // Dropping the triggers and both tables makes this database look older than the search
        // index.
        for (const char *sql : {"DROP TRIGGER mailSearchIndexInsert", "DROP TRIGGER mailSearchIndexDelete",
                                "DROP TRIGGER mailSearchIndexUpdate", "DROP TABLE mailSearchIndex",
                                "DROP TABLE mailSearchRows"})
            QVERIFY2(QSqlQuery(d).exec(sql), sql);
        // Closed and reopened, so the next open finds the index missing.
        d.close();
    }
    QSqlDatabase d = getUserAccountInfo::openAccountDatabase(other);
    QVERIFY(d.isOpen());
    MailFolderList list;
    QVERIFY(list.open(d, {MailRecordTable::Inbox, quick("report"), false}, Now));
    QCOMPARE(idsOf(list.fetchAll()), QStringList{"a"});
    QVERIFY(MailRecordTable::waitForSearchIndex(d, 60000));
    QVERIFY(MailRecordTable::searchIndexReady(d));
    QVERIFY(list.open(d, {MailRecordTable::Inbox, quick("report"), false}, Now));
    // After the wait, a new open of the same search chooses the index.
    QVERIFY(list.filter().search.useIndex);
    QCOMPARE(idsOf(list.fetchAll()), QStringList{"a"});
    // The index follows the table again.
    QVERIFY(insert(d, {"c", 0, 0, "carl@c.com", other, "Annual report"}));
    QVERIFY(list.open(d, {MailRecordTable::Inbox, quick("report"), false}, Now));
    // Of one date, as the folder lists them.
    QCOMPARE(idsOf(list.fetchAll()), QStringList({"c", "a"}));
    QVERIFY(list.open(d, {MailRecordTable::Inbox, {}, false}, Now));
    QCOMPARE(idsOf(list.fetchAll()), QStringList({"c", "b", "a"}));
}

// A list scrolled part way holds no read snapshot: one would keep every
// later write in the WAL (21 GB seen while the body index was built).
void tst_MailFolderList::openListLetsTheLogBeReset_data()
{
    // Runs with no search and with the two-letter "ol", which walks the folder.
    QTest::addColumn<MailRecordTable::Search>("search");
    QTest::newRow("folder") << MailRecordTable::Search();
    QTest::newRow("search walking the folder") << quick("ol");
}

// A list left after one batch must not pin the WAL. A second connection writes, then truncates the
// log, and the list's remaining rows still include the new mail.
void tst_MailFolderList::openListLetsTheLogBeReset()
{
    QFETCH(MailRecordTable::Search, search);
    const QString address = QStringLiteral("many@x.com");
    QSqlDatabase many = getUserAccountInfo::openAccountDatabase(address);
    MailFolderList whole;
    QVERIFY(whole.open(many, {MailRecordTable::Inbox, search, false}, Now));
    const QStringList before = idsOf(whole.fetchAll());
    QVERIFY(before.size() > MailFolderList::Batch);

    MailFolderList list;
    QVERIFY(list.open(many, {MailRecordTable::Inbox, search, false}, Now));
    QStringList read = idsOf(list.fetch(MailFolderList::Batch));
    QVERIFY(list.hasMore());
    {
        QSqlDatabase writer = getUserAccountInfo::openAccountDatabase(address, QStringLiteral("log-writer"));
        // Older than every listed mail, so it comes last.
        const QString id = QStringLiteral("oldest-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        QVERIFY(insert(writer, {id, 0, 5000, "old@o.com", address, "old"}));
        QSqlQuery checkpoint(writer);
        QVERIFY(checkpoint.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        QVERIFY(checkpoint.next());
        QCOMPARE(checkpoint.value(0).toInt(), 0); // not held up by a reader
        checkpoint.finish();
        writer.close();
    }
    // Called after the block has destroyed every QSqlDatabase handle for the connection, so Qt
    // does not warn that the connection is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("log-writer"));
    read << idsOf(list.fetchAll());
    // The rows read before and after the write must together equal the full list, with the new
    // mail as the one extra row.
    QCOMPARE(read.mid(0, before.size()), before);
    QCOMPARE(read.size(), before.size() + 1);
}

QTEST_GUILESS_MAIN(tst_MailFolderList)
#include "tst_MailFolderList.moc"

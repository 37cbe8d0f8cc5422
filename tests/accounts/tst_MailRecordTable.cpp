/*
 * Checks MailRecordTable against real account databases from a TestProfile: size and date text,
 * saving quick replies, moving and deleting mails, folder and text filters, and the search and
 * list indexes. initTestCase fills two accounts once, one for the folder and filter tests and one
 * for the search tests. The test functions share these accounts and run in declaration order, so
 * later expectations depend on earlier changes; for example, the drafts filter row expects the
 * qr-fail mail stored by quickReplyLandsInSentOrDrafts. searchIndexBuiltInSteps builds a third
 * database on its first data row and reuses it for the rest.
 */
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "TestProfile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// The rows use boxtype 0 for Inbox, 2 for Drafts, 3 for Sent and 4 for Deleted, matching the
// folder numbers that filters_data passes.
struct Row
{
    QString id;
    int boxtype;
    QString sender;
    QString receiver;
    QString subject;
    int islock;
};

// Other columns keep their table defaults. The seconds of the date come from the id length, padded
// to two digits: "in-1" has four characters and gets "2024-01-01(Mon) 10:00:04", so ids of equal
// length share a date.
bool insertRow(QSqlDatabase db, const Row &r)
{
    QSqlQuery q(db);
    q.prepare("INSERT INTO mailInfoTable (mailid, boxtype, sendercomplete, receiver, subject, islock, date) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)");
    q.addBindValue(r.id);
    q.addBindValue(r.boxtype);
    q.addBindValue(r.sender);
    q.addBindValue(r.receiver);
    q.addBindValue(r.subject);
    q.addBindValue(r.islock);
    q.addBindValue(QString("2024-01-01(Mon) 10:00:%1").arg(r.id.size(), 2, 10, QChar('0')));
    return q.exec();
}

QStringList ids(QSqlQuery q)
{
    QStringList out;
    while (q.next())
        out << q.value("mailid").toString();
    out.sort();
    return out;
}

} // namespace

class tst_MailRecordTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formatSizeText_data();
    void formatSizeText();
    void textFormats();
    void quickReplyLandsInSentOrDrafts();
    void deleteMovesThenRemoves();
    void filters_data();
    void filters();
    void searchTexts_data();
    void searchTexts();
    void searchIndexFollowsTable();
    void listReadsOnlyItsIndex();
    void searchIndexBuiltInSteps_data();
    void searchIndexBuiltInSteps();

private:
    QStringList quickSearch(const QString &text)
    {
        MailRecordTable::Search search;
        search.quick = text;
        return ids(MailRecordTable::selectMails(m_searchDb, MailRecordTable::Inbox, search));
    }

    TestProfile *m_profile = nullptr;
    QSqlDatabase m_db;
    QSqlDatabase m_searchDb;
};

void tst_MailRecordTable::initTestCase()
{
    m_profile = new TestProfile;
    QVERIFY(m_profile->isValid());
    QVERIFY(m_profile->addAccount("records@x.com"));
    m_db = getUserAccountInfo::openAccountDatabase("records@x.com");
    QVERIFY(m_db.isOpen());
    // in-2 is the only locked inbox mail. The quote in in-2's subject and in-3's sender, the % in
    // in-3 and the _ in in-5 test literal matching, with in-4 and in-6 as the mails a wildcard
    // reading would add.
    const QList<Row> rows{
        {"in-1", 0, "alice@a.com", "records@x.com", "Hello there", 0},
        {"in-2", 0, "bob@b.com", "records@x.com", "It's a quote", 1},
        {"in-3", 0, "o'brien@c.com", "records@x.com", "100% sure", 0},
        {"in-4", 0, "carl@d.com", "records@x.com", "100 percent", 0},
        {"in-5", 0, "x_y@e.com", "records@x.com", "under_score", 0},
        {"in-6", 0, "xzy@e.com", "records@x.com", "underXscore", 0},
        {"dr-1", 2, "records@x.com", "alice@a.com", "Draft to alice", 1},
        {"se-1", 3, "records@x.com", "bob@b.com", "Sent to bob", 1},
        {"de-1", 4, "alice@a.com", "records@x.com", "Old hello", 0},
    };
    for (const Row &r : rows)
        QVERIFY(insertRow(m_db, r));

    QVERIFY(m_profile->addAccount("search@x.com"));
    m_searchDb = getUserAccountInfo::openAccountDatabase("search@x.com", "search");
    QVERIFY(m_searchDb.isOpen());
    // Quotes, brackets, operator words and non-ASCII text let the search rows check that none of
    // it acts as query syntax in the index.
    const QList<Row> searchRows{
        {"s-1", 0, "Zo\u00eb <zoe@z.com>", "search@x.com", "He said \"hi\" NEAR(x) \u4f1a\u8bae\u7eaa\u8981", 0},
        {"s-2", 0, "op@o.com", "search@x.com", "subject: AND OR *", 0},
        {"s-3", 0, "rep@r.com", "search@x.com", "Weekly report", 0},
    };
    for (const Row &r : searchRows)
        QVERIFY(insertRow(m_searchDb, r));
}

// The rows amount to one rule: divide by 1024 while the value is over 1024, up to GB, then add one
// to the whole quotient. 1025 gives 1KB plus one, so "2KB"; 1 MiB stays at 1024KB, so "1025KB"; 3
// TiB stays in GB as "3073GB"; text that is no number counts as 0.
void tst_MailRecordTable::formatSizeText_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << "0" << "1B";
    QTest::newRow("500") << "500" << "501B";
    QTest::newRow("1024-not-over") << "1024" << "1025B";
    QTest::newRow("1025") << "1025" << "2KB";
    QTest::newRow("2048") << "2048" << "3KB";
    QTest::newRow("1MiB") << QString::number(1024 * 1024) << "1025KB";
    QTest::newRow("1025KiB") << QString::number(1025 * 1024) << "2MB";
    QTest::newRow("5GiB") << QString::number(5LL * 1024 * 1024 * 1024) << "6GB";
    QTest::newRow("huge-stays-GB") << QString::number(3LL * 1024 * 1024 * 1024 * 1024) << "3073GB";
    QTest::newRow("not-a-number") << "abc" << "1B";
    QTest::newRow("empty") << "" << "1B";
}

void tst_MailRecordTable::formatSizeText()
{
    QFETCH(QString, bytes);
    QFETCH(QString, text);
    QCOMPARE(MailRecordTable::formatSizeText(bytes), text);
}

void tst_MailRecordTable::textFormats()
{
    // The milliseconds end the id, giving yyyyMMddhhmmsszzz; of dateText only the text around the
    // parentheses is checked.
    const QDateTime t(QDate(2015, 3, 2), QTime(9, 30, 5, 123));
    QCOMPARE(MailRecordTable::newMailId(t), QString("20150302093005123"));
    const QString date = MailRecordTable::dateText(t);
    QVERIFY2(date.startsWith("2015-03-02(") && date.endsWith(") 09:30:05"), qPrintable(date));
}

void tst_MailRecordTable::quickReplyLandsInSentOrDrafts()
{
    // true stores the reply in Sent (boxtype 3) and false stores it in Drafts (boxtype 2), as read
    // back below; ordering by mailid puts qr-fail first.
    QVERIFY(MailRecordTable::saveSentMailToRelevantbox(true, "qr-sent", "records@x.com", "bob@b.com", "Re: hi", "<p>ok</p>"));
    QVERIFY(MailRecordTable::saveSentMailToRelevantbox(false, "qr-fail", "records@x.com", "bob@b.com", "", "<p>x</p>"));
    QSqlQuery q(m_db);
    QVERIFY(q.exec("SELECT mailid, boxtype, size, contenttype, subject, isnormalmail, islock, isencrypt, sendernick "
                   "FROM mailInfoTable WHERE mailid LIKE 'qr-%' ORDER BY mailid"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QString("qr-fail"));
    QCOMPARE(q.value(1).toInt(), 2);
    QCOMPARE(q.value(2).toString(), QString("1KB"));
    QCOMPARE(q.value(3).toString(), QString("text/html"));
    // An empty subject is stored as this untranslated key.
    QCOMPARE(q.value(4).toString(), QString("mailInfo_detailed_noSubject")); // no catalogue installed
    QCOMPARE(q.value(5).toString(), QString("1"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QString("qr-sent"));
    QCOMPARE(q.value(1).toInt(), 3);
    QCOMPARE(q.value(8).toString(), QString("records@x.com"));
    // The same id again is refused, not duplicated.
    QVERIFY(!MailRecordTable::saveSentMailToRelevantbox(true, "qr-sent", "records@x.com", "b", "s", "c"));
}

void tst_MailRecordTable::deleteMovesThenRemoves()
{
    // The apostrophe in "it's-1" checks that ids are bound as data in the calls below.
    QVERIFY(insertRow(m_db, {"it's-1", 0, "a@a.com", "r", "quoted id", 0}));
    QVERIFY(insertRow(m_db, {"del-2", 0, "a@a.com", "r", "second", 0}));
    // The same mail selected twice is handled once.
    QVERIFY(MailRecordTable::moveToDeleted(m_db, {"it's-1", "del-2", "it's-1"}));
    QCOMPARE(ids(MailRecordTable::selectMails(m_db, MailRecordTable::Deleted)),
             (QStringList{"de-1", "del-2", "it's-1"}));
    // deleteForGood removes the mail from the table itself, not just from the folder; 'it''s-1' is
    // the SQL spelling of the id, with the quote doubled.
    QVERIFY(MailRecordTable::deleteForGood(m_db, {"it's-1", "it's-1"}));
    QCOMPARE(ids(MailRecordTable::selectMails(m_db, MailRecordTable::Deleted)), (QStringList{"de-1", "del-2"}));
    QSqlQuery q(m_db);
    QVERIFY(q.exec("SELECT COUNT(*) FROM mailInfoTable WHERE mailid = 'it''s-1'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void tst_MailRecordTable::filters_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("quick");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("expected");
    // in-2 appears both in Inbox and in the encrypted box, while the locked draft and sent mails
    // do not; the quick text matches sender or subject without regard to case.
    QTest::newRow("inbox") << 0 << "" << "" << "" << QStringList{"in-1", "in-2", "in-3", "in-4", "in-5", "in-6"};
    QTest::newRow("drafts") << 2 << "" << "" << "" << QStringList{"dr-1", "qr-fail"};
    QTest::newRow("encrypted-box-only-locked-inbox") << 1 << "" << "" << "" << QStringList{"in-2"};
    QTest::newRow("quick-matches-sender-or-subject") << 0 << "hello" << "" << "" << QStringList{"in-1"};
    QTest::newRow("quick-single-quote") << 0 << "'" << "" << "" << QStringList{"in-2", "in-3"};
    QTest::newRow("quick-percent-literal") << 0 << "100%" << "" << "" << QStringList{"in-3"};
    QTest::newRow("quick-underscore-literal") << 0 << "x_y" << "" << "" << QStringList{"in-5"};
    QTest::newRow("quick-stays-in-folder") << 4 << "hello" << "" << "" << QStringList{"de-1"};
    // Extended fields must all match: alice with "there" finds in-1, but alice with "nothing"
    // finds none, although alice sent in-1.
    QTest::newRow("extended-all-fields-must-match") << 0 << "" << "alice" << "there" << QStringList{"in-1"};
    QTest::newRow("extended-one-field-fails") << 0 << "" << "alice" << "nothing" << QStringList{};
    QTest::newRow("injection-text-is-data") << 0 << "' OR 1=1 --" << "" << "" << QStringList{};
}

void tst_MailRecordTable::filters()
{
    QFETCH(int, folder);
    QFETCH(QString, quick);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QStringList, expected);
    MailRecordTable::Search search;
    search.quick = quick;
    search.sender = sender;
    search.subject = subject;
    QCOMPARE(ids(MailRecordTable::selectMails(m_db, folder, search)), expected);
}

// Texts of three or more characters go through the trigram index first; what
// it finds must be exactly what the plain LIKE test finds, whatever the text.
void tst_MailRecordTable::searchTexts_data()
{
    QTest::addColumn<QString>("quick");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("double-quotes") << "said \"hi\"" << QStringList{"s-1"};
    QTest::newRow("lone-double-quote") << "\"hi" << QStringList{"s-1"};
    QTest::newRow("query-syntax-is-text") << "subject: AND" << QStringList{"s-2"};
    QTest::newRow("operator-and-star") << "OR *" << QStringList{"s-2"};
    QTest::newRow("near-group") << "NEAR(x)" << QStringList{"s-1"};
    QTest::newRow("ascii-case-folded") << "WEEKLY REP" << QStringList{"s-3"};
    QTest::newRow("non-ascii-sender") << "zo\u00eb" << QStringList{"s-1"};
    QTest::newRow("chinese-three") << "\u4f1a\u8bae\u7eaa" << QStringList{"s-1"};
    // Two-character texts are below the index threshold, so these rows take only the LIKE path.
    QTest::newRow("chinese-two-no-index") << "\u8bae\u7eaa" << QStringList{"s-1"};
    QTest::newRow("two-letters-no-index") << "ly" << QStringList{"s-3"};
    // All three mails share the receiver, so the quick text is also matched against that column.
    QTest::newRow("receiver-column") << "search@x" << QStringList{"s-1", "s-2", "s-3"};
    QTest::newRow("no-match") << "weekly summary" << QStringList{};
}

void tst_MailRecordTable::searchTexts()
{
    QFETCH(QString, quick);
    QFETCH(QStringList, expected);
    QCOMPARE(quickSearch(quick), expected);
    // Group counts read the same mails another way.
    MailRecordTable::Search search;
    search.quick = quick;
    QStringList values;
    QSqlQuery count(m_searchDb);
    // matchingRows yields the text that follows FROM and appends its bind values to values in the
    // order they are bound here; counting over it must give as many mails as the list search.
    QVERIFY(count.prepare("SELECT count(*) FROM " + MailRecordTable::matchingRows(MailRecordTable::Inbox, search, &values)));
    for (const QString &v : values)
        count.addBindValue(v);
    QVERIFY(count.exec() && count.next());
    QCOMPARE(count.value(0).toInt(), expected.size());
}

void tst_MailRecordTable::searchIndexFollowsTable()
{
    QSqlQuery q(m_searchDb);
    // A plain SQL update that bypasses MailRecordTable must show up in the next search, so the
    // index follows the table on its own.
    QVERIFY(q.exec("UPDATE mailInfoTable SET subject = 'Monthly summary' WHERE mailid = 's-3'"));
    QCOMPARE(quickSearch("weekly"), QStringList{});
    QCOMPARE(quickSearch("monthly"), QStringList{"s-3"});
    // The index also answers which folder a mail is in.
    QVERIFY(MailRecordTable::moveToDeleted(m_searchDb, {"s-2"}));
    // After the move, the Inbox search misses s-2 and the Deleted search finds it; after
    // deleteForGood it is gone from there as well.
    QCOMPARE(quickSearch("subject:"), QStringList{});
    MailRecordTable::Search deleted;
    deleted.quick = "subject:";
    QCOMPARE(ids(MailRecordTable::selectMails(m_searchDb, MailRecordTable::Deleted, deleted)), QStringList{"s-2"});
    QVERIFY(MailRecordTable::deleteForGood(m_searchDb, {"s-2"}));
    QCOMPARE(ids(MailRecordTable::selectMails(m_searchDb, MailRecordTable::Deleted, deleted)), QStringList{});
    // The freed rowid may be handed out again.
    QVERIFY(insertRow(m_searchDb, {"s-4", 0, "new@n.com", "search@x.com", "subject: again", 0}));
    // Only s-4 is found, so no entry left over from s-2 resurfaces under the reused rowid.
    QCOMPARE(quickSearch("subject:"), QStringList{"s-4"});

    // An index that lost its rows (or whose rowids another tool renumbered)
    // is rebuilt at the next open instead of hiding mails.
    QVERIFY(q.exec(QString("DELETE FROM %1").arg(MailRecordTable::SearchIndexName)));
    // "monthly" still matches s-3 by LIKE, so the empty result shows that texts of three or more
    // characters are answered by the index alone.
    QCOMPARE(quickSearch("monthly"), QStringList{});
    QVERIFY(MailRecordTable::ensureSearchIndex(m_searchDb));
    QCOMPARE(quickSearch("monthly"), QStringList{"s-3"});
    QCOMPARE(quickSearch("again"), QStringList{"s-4"});

    // A database made before the index gets it, filled, at its next open.
    QVERIFY(q.exec(QString("DROP TABLE %1").arg(MailRecordTable::SearchIndexName)));
    QVERIFY(MailRecordTable::ensureSearchIndex(m_searchDb));
    QCOMPARE(quickSearch("\u4f1a\u8bae\u7eaa"), QStringList{"s-1"});
    // A mail stored after the rebuild is found, so the rebuild also restores whatever keeps the
    // index current.
    QVERIFY(insertRow(m_searchDb, {"s-5", 0, "late@l.com", "search@x.com", "after rebuild", 0}));
    QCOMPARE(quickSearch("rebuild"), QStringList{"s-5"});
}

// Every way the list reads a folder stays inside the list index: a column
// outside it would make each list read the mail rows, bodies and all. An
// index from an older version, without a column the list reads, is replaced.
void tst_MailRecordTable::listReadsOnlyItsIndex()
{
    QSqlQuery q(m_searchDb);
    QVERIFY(q.exec(QString("DROP INDEX %1").arg(MailRecordTable::ListIndexName)));
    // This replacement lacks columns that the list reads, like an index from an older version;
    // ensureListIndex must notice and rebuild it.
    QVERIFY(q.exec(QString("CREATE INDEX %1 ON mailInfoTable (boxtype, date, mailid)").arg(MailRecordTable::ListIndexName)));
    QVERIFY(MailRecordTable::ensureListIndex(m_searchDb));

    const QString columns = MailRecordTable::ListColumns;
    MailRecordTable::Search few;
    few.quick = "report";
    MailRecordTable::Search shortText;
    shortText.quick = "ly";
    QList<QPair<QString, QStringList>> statements;
    // Two folders times three searches (none, "report" through the index, "ly" below the index
    // threshold) give six filters, plus one selectByMatches statement per folder: eight statements
    // in all.
    for (int folder : {int(MailRecordTable::Inbox), int(MailRecordTable::EncryptedBox)}) {
        for (const MailRecordTable::Search &search : {MailRecordTable::Search(), few, shortText}) {
            QStringList values;
            const QString filter = MailRecordTable::listFilter(folder, search, &values);
            statements.append({"SELECT " + columns + " FROM mailInfoTable WHERE " + filter + " ORDER BY date DESC",
                               values});
        }
        QStringList values;
        const QString byMatches = MailRecordTable::selectByMatches(columns, folder, few, false, &values);
        statements.append({byMatches, values});
    }
    for (const auto &[statement, values] : statements) {
        QVERIFY(q.prepare("EXPLAIN QUERY PLAN " + statement));
        for (const QString &v : values)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QString plan;
        while (q.next())
            plan += q.value(3).toString() + "\n";
        QVERIFY2(plan.contains("COVERING INDEX " + QString(MailRecordTable::ListIndexName)), qPrintable(plan));
        // A scan of mailInfoTable or a lookup of its rows by rowid would mean reading full mail
        // rows.
        QVERIFY2(!plan.contains("SCAN mailInfoTable") && !plan.contains("SEARCH mailInfoTable USING INTEGER PRIMARY KEY"),
                 qPrintable(statement + "\n" + plan));
    }
}

// A database made before the search index gets it in short steps; mails
// stored, changed and deleted between two steps (by another connection,
// which finds the write lock free) are in the finished index as they are
// in the table, once each.
void tst_MailRecordTable::searchIndexBuiltInSteps_data()
{
    QTest::addColumn<QString>("text");
    // Mails whose number divides by 3 say "alpha". "mail 3000 alpha" is the old subject of the
    // renamed m-03000 and must be gone, and the trailing space keeps "mail 4000 " to the deleted
    // m-04000's subject alone.
    QTest::newRow("in a third of the mails") << "alpha";
    QTest::newRow("changed before its step") << "gamma";
    QTest::newRow("changed after its step") << "delta";
    QTest::newRow("old subject of a changed mail") << "mail 3000 alpha";
    QTest::newRow("deleted before its step") << "mail 4000 ";
    QTest::newRow("stored during the build") << "latecomer";
}

void tst_MailRecordTable::searchIndexBuiltInSteps()
{
    QFETCH(QString, text);
    const QString address = QStringLiteral("steps@x.com");
    // With false, database returns the existing connection without opening it. It is invalid only
    // on the first data row, so the build and the writes run once and later rows search the
    // finished database.
    QSqlDatabase db = QSqlDatabase::database("steps", false);
    if (!db.isValid()) {
        QVERIFY(m_profile->addAccount(address));
        db = getUserAccountInfo::openAccountDatabase(address, "steps");
        QVERIFY(db.isOpen());
        const int mails = 2 * MailRecordTable::SearchBuildRows + 10;
        QVERIFY(db.transaction());
        for (int i = 0; i < mails; ++i) {
            const QString subject = QString("mail %1 %2").arg(i).arg(i % 3 == 0 ? "alpha" : "beta");
            QVERIFY(insertRow(db, {QString("m-%1").arg(i, 5, 10, QChar('0')), 0, QString("s%1@x.com").arg(i), address,
                                   subject, 0}));
        }
        QVERIFY(db.commit());
        QSqlQuery q(db);
        // Dropping the index triggers and tables turns this into a database made before the search
        // index.
        for (const char *sql : {"DROP TRIGGER mailSearchIndexInsert", "DROP TRIGGER mailSearchIndexDelete",
                                "DROP TRIGGER mailSearchIndexUpdate", "DROP TABLE mailSearchIndex",
                                "DROP TABLE mailSearchRows"})
            QVERIFY2(q.exec(sql), sql);

        int steps = 0;
        // The callback returns false on its first call and true from then on; with it,
        // ensureSearchIndex must return false and leave the index not ready.
        QVERIFY(!MailRecordTable::ensureSearchIndex(db, [&steps] { return ++steps > 1; }));
        QVERIFY(!MailRecordTable::searchIndexReady(db));
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "steps-other");
            other.setDatabaseName(db.databaseName());
            // A busy timeout of 0 makes these writes fail at once if db still held the write lock,
            // so their success shows the lock is free between steps.
            other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
            QVERIFY(other.open());
            QSqlQuery w(other);
            QVERIFY2(w.exec("UPDATE mailInfoTable SET subject = 'renamed gamma' WHERE mailid = 'm-03000'"),
                     qPrintable(w.lastError().text()));
            QVERIFY(w.exec("UPDATE mailInfoTable SET subject = 'changed delta' WHERE mailid = 'm-00004'"));
            QVERIFY(w.exec("DELETE FROM mailInfoTable WHERE mailid = 'm-04000'"));
            QVERIFY(insertRow(other, {"m-late", 0, "late@x.com", address, "latecomer alpha", 0}));
            // other and w go out of scope before removeDatabase, as Qt needs no query or database
            // object still using the connection.
            other.close();
        }
        QSqlDatabase::removeDatabase("steps-other");
        // Without a callback the build runs to completion, after which the table named
        // SearchBuildName is gone.
        QVERIFY(MailRecordTable::ensureSearchIndex(db));
        QVERIFY(MailRecordTable::searchIndexReady(db));
        QVERIFY(!db.tables().contains(MailRecordTable::SearchBuildName));
        for (const char *table : {"mailSearchIndex", "mailSearchRows"}) {
            // Both tables must hold exactly one row per mail: none missing and none twice.
            QVERIFY(q.exec(QString("SELECT (SELECT count(*) FROM %1) = (SELECT count(*) FROM mailInfoTable)").arg(table)));
            QVERIFY(q.next());
            QVERIFY2(q.value(0).toBool(), table);
        }
    }
    MailRecordTable::Search search;
    search.quick = text;
    search.useIndex = false;
    const QStringList byLike = ids(MailRecordTable::selectMails(db, MailRecordTable::Inbox, search));
    search.useIndex = true;
    QCOMPARE(ids(MailRecordTable::selectMails(db, MailRecordTable::Inbox, search)), byLike);
    // gamma, delta and latecomer each occur in exactly one mail, while the "mail " rows name text
    // that no mail holds any longer.
    if (text == "gamma" || text == "delta" || text == "latecomer")
        QCOMPARE(byLike.size(), 1);
    if (text.startsWith("mail "))
        QVERIFY(byLike.isEmpty());
}

QTEST_GUILESS_MAIN(tst_MailRecordTable)
#include "tst_MailRecordTable.moc"

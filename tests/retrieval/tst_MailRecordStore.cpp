/*
 * Checks how MailRecordStore writes received mail records into an account's mailInfoTable. One
 * connection, opened on the test account in initTestCase, is shared by every test, so rows stay
 * between tests and each test uses mailid values of its own. The tests cover text stored exactly
 * as given, the record's field order against the table's columns, and which senders count as blank
 * for each worker kind. They also cover a connection that is not open, and a worker thread that
 * stores through its own connection while the shared one writes.
 */
#include "TestProfile.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/MailRecordStore.h"

#include <QLoggingCategory>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

// Registers ReceiveWorkerKind with the meta-type system so that blankMail_data can use it as a
// column type.
Q_DECLARE_METATYPE(ReceiveWorkerKind)

namespace {

const QString Account = QStringLiteral("store@test.local");

// The texts hold quotes, a trailing space, SQL-looking text and a CRLF between paths, so any
// change on the way into the table shows in the comparisons. bcc is left unset.
ReceivedMailRecord sample(const QString &id)
{
    ReceivedMailRecord r;
    r.mailid = id;
    r.attachmark = true;
    r.sendernick = QStringLiteral("O'Brien ");
    r.subject = QStringLiteral("50% off'); DROP TABLE mailInfoTable; --");
    r.date = QStringLiteral("2024-03-05(Tue) 09:30:05");
    r.size = QStringLiteral("3KB");
    r.isencrypt = 1;
    r.receiver = QStringLiteral("Bob <bob@test.local>");
    r.cc = QStringLiteral("c@test.local");
    r.content = QStringLiteral("<p>\"quoted\" 'text'</p>");
    r.attachment = QStringLiteral("/p/Download/x/a.txt\r\n/p/Download/x/b.txt");
    r.contenttype = QStringLiteral("multipart/mixed");
    r.sendercomplete = QStringLiteral("O'Brien <ob@test.local>");
    r.isnormalmail = false;
    r.encryptedattachname = QStringLiteral("20240115102030123");
    return r;
}

// Returns an empty record both when no row has the id and when the query fails; callers read
// isEmpty as "not stored".
QSqlRecord row(QSqlDatabase db, const QString &id)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
    q.addBindValue(id);
    return q.exec() && q.next() ? q.record() : QSqlRecord();
}

} // namespace

class tst_MailRecordStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void storesEveryColumnAsGiven();
    void rowRecordFollowsTheTable();
    void blankMail_data();
    void blankMail();
    void closedConnectionStoresNothing();
    void workerThreadUsesItsOwnConnection();

private:
    TestProfile m_profile;
    QSqlDatabase m_ui;
};

// A Qt test fails when a message given to ignoreMessage never arrives. The debug lines that
// blankMail and closedConnectionStoresNothing wait for must therefore be let through before any
// test runs.
void tst_MailRecordStore::initTestCase()
{
    // The failures these tests expect are debug lines, off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("mail.*.debug=true"));
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    m_ui = getUserAccountInfo::openAccountDatabase(Account);
    QVERIFY(m_ui.isOpen());
}

void tst_MailRecordStore::storesEveryColumnAsGiven()
{
    // The id itself carries both kinds of quote mark, so the lookup by id must match it exactly.
    const ReceivedMailRecord r = sample(QStringLiteral("id'with\"quotes"));
    QVERIFY(MailRecordStore::storeMailRecord(r, m_ui));
    const QSqlRecord stored = row(m_ui, r.mailid);
    QVERIFY(!stored.isEmpty());
    QCOMPARE(stored.value("attachmark").toBool(), true);
    QCOMPARE(stored.value("sendernick").toString(), r.sendernick);
    QCOMPARE(stored.value("subject").toString(), r.subject);
    QCOMPARE(stored.value("date").toString(), r.date);
    QCOMPARE(stored.value("size").toString(), r.size);
    QCOMPARE(stored.value("isencrypt").toInt(), 1);
    QCOMPARE(stored.value("receiver").toString(), r.receiver);
    QCOMPARE(stored.value("cc").toString(), r.cc);
    // Fields the record leaves alone come back from the table as follows: bcc empty, islock false,
    // boxtype the text "0", and quickreplycontent an empty string rather than NULL.
    QCOMPARE(stored.value("bcc").toString(), QString());
    QCOMPARE(stored.value("content").toString(), r.content);
    QCOMPARE(stored.value("attachment").toString(), r.attachment);
    QCOMPARE(stored.value("contenttype").toString(), r.contenttype);
    QCOMPARE(stored.value("sendercomplete").toString(), r.sendercomplete);
    QCOMPARE(stored.value("isnormalmail").toBool(), false);
    QCOMPARE(stored.value("islock").toBool(), false);
    QCOMPARE(stored.value("boxtype").toString(), QStringLiteral("0"));
    QCOMPARE(stored.value("encryptedattachname").toString(), r.encryptedattachname);
    QVERIFY(!stored.value("quickreplycontent").isNull());
    QCOMPARE(stored.value("quickreplycontent").toString(), QString());

    // The inbox list finds it like any mail written by the program.
    QSqlQuery list = MailRecordTable::selectMails(m_ui, MailRecordTable::Inbox, {QStringLiteral("O'Brien"), {}, {}, {}});
    QVERIFY(list.next());
    QCOMPARE(list.value("mailid").toString(), r.mailid);
}

void tst_MailRecordStore::rowRecordFollowsTheTable()
{
    // The field names of toSqlRecord must equal MailRecordTable::columns() in the same order, so a
    // column added on only one side fails here.
    const QSqlRecord rec = MailRecordStore::toSqlRecord(sample(QStringLiteral("x")));
    QStringList names;
    for (int i = 0; i < rec.count(); ++i)
        names << rec.fieldName(i);
    QCOMPARE(names, MailRecordTable::columns());
}

void tst_MailRecordStore::blankMail_data()
{
    QTest::addColumn<ReceiveWorkerKind>("kind");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("complete");
    QTest::addColumn<bool>("stored");
    // For the ssl kind, only an empty nick together with "<>" is refused; a nick or an address
    // alone is enough, and "unknown " is kept as a name. The component kind also refuses a fully
    // empty sender and one named "UnKnown", even when an address is present.
    const auto ssl = ReceiveWorkerKind::ThreadSSL;
    const auto component = ReceiveWorkerKind::ThreadReceive;
    QTest::newRow("ssl-no-from") << ssl << "" << "<>" << false;
    QTest::newRow("ssl-bare-address") << ssl << "" << "a<a@x.org>" << true;
    QTest::newRow("ssl-nick-with-empty-brackets") << ssl << "someone" << "someone<>" << true;
    QTest::newRow("ssl-unknown-is-a-name") << ssl << "unknown " << "unknown <u@x.org>" << true;
    QTest::newRow("component-no-from") << component << "" << "<>" << false;
    QTest::newRow("component-empty") << component << "" << "" << false;
    QTest::newRow("component-unknown") << component << "UnKnown" << "UnKnown<u@x.org>" << false;
    QTest::newRow("component-bare-address") << component << "" << "a<a@x.org>" << true;
}

void tst_MailRecordStore::blankMail()
{
    QFETCH(ReceiveWorkerKind, kind);
    QFETCH(QString, nick);
    QFETCH(QString, complete);
    QFETCH(bool, stored);
    // The data tag goes into the id so that each row writes a mailid of its own in the shared
    // table.
    ReceivedMailRecord r = sample(QStringLiteral("blank-%1").arg(QTest::currentDataTag()));
    r.sendernick = nick;
    r.sendercomplete = complete;
    // Only the ssl kind's refusal is expected to log this debug line. Rows that store, and the
    // component kind's refusals, expect none.
    if (!stored && kind == ReceiveWorkerKind::ThreadSSL)
        QTest::ignoreMessage(QtDebugMsg, qPrintable("receive blank email,uid is---" + r.mailid));
    QCOMPARE(MailRecordStore::storeMailRecord(r, m_ui, kind), stored);
    // A refusal must leave no row with this id, and a successful store must leave one.
    QCOMPARE(row(m_ui, r.mailid).isEmpty(), !stored);
}

void tst_MailRecordStore::closedConnectionStoresNothing()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ThreadReceive insert mail db failed!"));
    // A default-constructed QSqlDatabase is not an open connection. The insert fails with the
    // debug line expected above and returns false, and the shared database gains no row.
    QVERIFY(!MailRecordStore::storeMailRecord(sample(QStringLiteral("closed")), QSqlDatabase(),
                                              ReceiveWorkerKind::ThreadReceive));
    QVERIFY(row(m_ui, QStringLiteral("closed")).isEmpty());
}

void tst_MailRecordStore::workerThreadUsesItsOwnConnection()
{
    // The worker stores through a connection it opens itself; the user
    // interface's connection sees the rows (same file, WAL) and may write
    // meanwhile.
    constexpr int Mails = 40;
    int stored = 0;
    // A Qt database connection may only be used in the thread that made it, so the worker opens
    // its own under a name. The inner braces end the handle before removeDatabase, which warns
    // while a copy of the connection is still alive.
    QThread *worker = QThread::create([&stored] {
        const QString name = QStringLiteral("receive-worker");
        {
            QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account, name);
            for (int i = 0; i < Mails; ++i)
                stored += MailRecordStore::storeMailRecord(sample(QStringLiteral("w%1").arg(i)), db) ? 1 : 0;
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    worker->start();
    // Meanwhile the main thread writes through its own connection; moving ids that do not exist
    // must still succeed.
    for (int i = 0; i < 10; ++i)
        QVERIFY(MailRecordTable::moveToDeleted(m_ui, {QStringLiteral("nothing-%1").arg(i)}));
    QVERIFY(worker->wait(30000));
    delete worker;
    QCOMPARE(stored, Mails);
    QSqlQuery count(m_ui);
    // Counts only the worker's rows, because no other mailid in this file starts with w.
    QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable WHERE mailid LIKE 'w%'")) && count.next());
    QCOMPARE(count.value(0).toInt(), Mails);
}

QTEST_GUILESS_MAIN(tst_MailRecordStore)
#include "tst_MailRecordStore.moc"

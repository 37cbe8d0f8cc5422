// Searching the words of mail bodies: the text taken from HTML, the body
// index kept in step with every writer, locked mails kept out, and a
// database that predates the index answering by LIKE until it caught up.
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "browse/MailBodyIndex.h"
#include "browse/MailBodyText.h"
#include "browse/MailFolderList.h"
#include "retrieval/MailRecordStore.h"
#include "support/TestProfile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// Registering Search and Match with the meta-type system lets QVariant hold them, which QTest
// needs for data columns of these types.
Q_DECLARE_METATYPE(MailRecordTable::Search)
Q_DECLARE_METATYPE(MailListRow::Match)

namespace {

// Every mail in the main database is addressed to this account, and manyMatches also treats it as
// a header that the quick text can hit.
const QString Account = QStringLiteral("bodies@x.com");
// A fixed noon clock is used both to date the inserted mails and to open the lists, so "today" and
// the day groups do not depend on when the test runs.
const QDateTime Now(QDate(2024, 5, 15), QTime(12, 0));

// One row of test data; the defaults give an unlocked HTML mail in box 0, which is the inbox, from
// Alice.
struct Mail
{
    QString id;
    QString subject;
    QString body;
    QString type = QStringLiteral("text/html");
    int box = 0;
    bool locked = false;
    QString sender = QStringLiteral("Alice <alice@a.com>");
};

// Inserts one mail. isencrypt and islock both follow locked, so a locked mail is also encrypted.
// The attachment name is fixed so that a search can show attachment names are not searched.
bool insert(QSqlDatabase db, const Mail &m, int minutesAgo = 0)
{
    QSqlQuery q(db);
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
              " content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname) "
              "VALUES (?, 1, 'Alice', ?, ?, '1KB', ?, ?, ?, 'zephyr-plan.pdf', ?, ?, 1, ?, ?, '')");
    // minutesAgo 3 stamps the mail 11:57:00 on Now's day, with the day name in parentheses as the
    // table stores it.
    const QString date = Now.addSecs(-60 * minutesAgo).toString("yyyy-MM-dd(ddd) hh:mm:ss");
    // These values must follow the ten placeholders in order: mailid, subject, date, isencrypt,
    // receiver, content, contenttype, sendercomplete, islock, boxtype.
    for (const QVariant &v : QVariantList{m.id, m.subject, date, m.locked ? 1 : 0, Account, m.body, m.type,
                                          m.sender, m.locked ? 1 : 0, m.box})
        q.addBindValue(v);
    return q.exec();
}

// Builds a Search in which only the quick text is set; every other field keeps its default.
MailRecordTable::Search quick(const QString &text)
{
    MailRecordTable::Search s;
    s.quick = text;
    return s;
}

// The ids are sorted, so results are compared as sets whatever order the list returns them in.
QStringList idsOf(const QList<MailListRow> &rows)
{
    QStringList ids;
    for (const MailListRow &r : rows)
        ids << r.mailId;
    ids.sort();
    return ids;
}

// Opens the folder newest first and reads every row. If how is given, it receives the body path
// the list chose on open: Skip, Index or Like. A failed open returns no rows.
QList<MailListRow> find(QSqlDatabase db, const MailRecordTable::Search &search, int folder = MailRecordTable::Inbox,
                        MailRecordTable::Search::Bodies *how = nullptr)
{
    MailFolderList list;
    if (!list.open(db, {folder, search, false}, Now))
        return {};
    if (how)
        *how = list.filter().search.bodies;
    return list.fetchAll();
}

} // namespace

class tst_MailBodySearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bodyText_data();
    void bodyText();
    void search_data();
    void search();
    void groupCountsCountBodyMatches();
    void indexFollowsEveryWriter();
    void receivedMailIsIndexedAtCommit();
    void olderDatabaseAnswersByLikeUntilCaughtUp();
    void manyMatchesWalkTheFolder_data();
    void manyMatchesWalkTheFolder();

private:
    // Each call reopens the account's database; the tests rely on rows left by initTestCase and by
    // the slots before them.
    QSqlDatabase db() const { return getUserAccountInfo::openAccountDatabase(Account); }
    // Its validity is checked first; addAccount creates the database that openAccountDatabase
    // later returns for that address.
    TestProfile m_profile;
};

// Seeds mails that exercise the body search: HTML with head, style and script; plain text;
// Chinese; a word in both subject and body; a locked mail; and one in box 4, the Deleted folder.
void tst_MailBodySearch::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    const QList<Mail> mails{
        {"html", "Plans", "<html><head><title>zephyr title</title><style>.quarterly{color:red}</style></head>"
                          "<body><p class=\"quarterly\">The quarterly <b>tax</b>\r\n  refund is due.</p>"
                          "<div>R&amp;D budget&nbsp;2024</div><script>var hidden = 'needle';</script></body></html>"},
        {"plain", "Notes", "line one\r\nzephyr breeze\r\n\r\nline three", "text/plain"},
        {"chinese", "Report", "<p>\u672c\u5b63\u5ea6\u8d22\u52a1\u62a5\u544a\u5df2\u7ecf\u5b8c\u6210</p>"},
        {"subject-and-body", "zephyr schedule", "<p>zephyr again</p>"},
        {"locked", "Locked one", "<p>zephyr secret</p>", "text/html", 0, true},
        {"deleted", "Gone", "<p>zephyr in the bin</p>", "text/html", 4},
    };
    // Pre-increment dates the mails 1 to 6 minutes before noon, so all fall on today and their
    // order is fixed.
    int minutes = 0;
    for (const Mail &m : mails)
        QVERIFY(insert(db(), m, ++minutes));
}

// Each row gives stored content and its type, with the text the index is expected to see.
void tst_MailBodySearch::bodyText_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    // Block tags become a space between words, while the inline tags in the next row join "mail"
    // and "box" into one word.
    QTest::newRow("tags-out-blocks-apart") << "<p>one</p><p>two</p>" << "text/html" << "one two";
    QTest::newRow("inline-tags-join") << "mail<b>box</b> <i>x</i>" << "text/html" << "mailbox x";
    QTest::newRow("entities") << "R&amp;D &lt;b&gt; &#20013;&#x6587; &nbsp;end" << "text/html" << "R&D <b> \u4e2d\u6587 end";
    // An unknown entity and a lone ampersand are kept as written.
    QTest::newRow("unknown-entity-stays") << "a &bogus; b & c" << "text/html" << "a &bogus; b & c";
    // Per the expected text, removing the comment joins "a" and "c", while the removed script
    // leaves a break before "e"; the "<" inside the script does not end it early.
    QTest::newRow("style-script-comment-out")
        << "<style>p{}</style>a<!-- b -->c<script>if (x<y) d()</script>e" << "text/html" << "ac e";
    QTest::newRow("quoted-gt-in-attribute") << "<a title=\"x > y\">link</a>" << "text/html" << "link";
    QTest::newRow("lone-lt-is-text") << "<p>a < b</p>" << "text/html" << "a < b";
    // An unclosed tag is dropped to the end of the content, and the trailing space goes with it.
    QTest::newRow("unclosed-tag") << "text <b" << "text/html" << "text";
    QTest::newRow("unclosed-script") << "a<script>b" << "text/html" << "a";
    QTest::newRow("plain-spaces-folded") << "a\r\n\r\n  b\tc" << "text/plain" << "a b c";
    QTest::newRow("plain-keeps-markup-text") << "use <b> here" << "text/plain" << "use <b> here";
    // An empty type still counts as HTML when the content is markup; br separates x from y.
    QTest::newRow("untyped-html-seen") << "<html><body>x<br>y</body></html>" << "" << "x y";
}

void tst_MailBodySearch::bodyText()
{
    QFETCH(QString, content);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QCOMPARE(MailBodyText::fromContent(content, type), text);
}

// Each row gives a search, a folder, the sorted ids expected and where each row's match should be
// reported.
void tst_MailBodySearch::search_data()
{
    QTest::addColumn<MailRecordTable::Search>("search");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<MailListRow::Match>("match");
    using M = MailListRow::Match;
    MailRecordTable::Search bodyField;
    bodyField.body = "refund";
    MailRecordTable::Search bodyAndSubject;
    bodyAndSubject.body = "zephyr";
    bodyAndSubject.subject = "notes";
    MailRecordTable::Search shortBody;
    shortBody.body = "ze";
    const int inbox = MailRecordTable::Inbox;
    // "breeze" appears only in the plain mail's body, so the match can only come from the body.
    QTest::newRow("word-in-plain-body") << quick("breeze") << inbox << QStringList{"plain"} << M::Body;
    // This phrase is split by a <b> tag and a CRLF plus indent in the HTML source; it matches only
    // after extraction folds those away.
    QTest::newRow("phrase-across-tags-and-lines") << quick("quarterly tax refund") << inbox << QStringList{"html"}
                                                  << M::Body;
    QTest::newRow("entity-decoded") << quick("R&D budget 2024") << inbox << QStringList{"html"} << M::Body;
    QTest::newRow("chinese-phrase") << quick("\u8d22\u52a1\u62a5\u544a") << inbox << QStringList{"chinese"} << M::Body;
    QTest::newRow("case-folded") << quick("ZEPHYR BREEZE") << inbox << QStringList{"plain"} << M::Body;
    // Attribute names, style rules, script code, the head title and the attachment name are all
    // absent from the extracted text, so these five rows expect nothing.
    QTest::newRow("markup-not-found") << quick("class") << inbox << QStringList{} << M::None;
    QTest::newRow("style-not-found") << quick("color:red") << inbox << QStringList{} << M::None;
    QTest::newRow("script-not-found") << quick("needle") << inbox << QStringList{} << M::None;
    QTest::newRow("head-title-not-found") << quick("zephyr title") << inbox << QStringList{} << M::None;
    QTest::newRow("attachment-name-not-found") << quick("zephyr-plan") << inbox << QStringList{} << M::None;
    // The subject is named first; a locked mail's body is not searched
    // outside the encrypted box, nor another folder's.
    QTest::newRow("subject-named-before-body") << quick("zephyr s") << inbox << QStringList{"subject-and-body"}
                                               << M::Subject;
    // "alice@a" is in every mail's sender, but only the Deleted folder is searched, which holds
    // just one mail, reported as a Sender match.
    QTest::newRow("sender-named") << quick("alice@a") << int(MailRecordTable::Deleted) << QStringList{"deleted"}
                                  << M::Sender;
    // The locked mail's subject lacks the phrase and its body is not searched in the inbox.
    QTest::newRow("locked-body-hidden-in-inbox") << quick("zephyr secret") << inbox << QStringList{} << M::None;
    QTest::newRow("locked-body-in-encrypted-box") << quick("zephyr secret") << int(MailRecordTable::EncryptedBox)
                                                  << QStringList{"locked"} << M::Body;
    QTest::newRow("other-folder") << quick("in the bin") << int(MailRecordTable::Deleted) << QStringList{"deleted"}
                                  << M::Body;
    // "br" occurs only in the plain body ("breeze"); no subject, sender or account holds it, so a
    // two-letter quick text finds nothing.
    QTest::newRow("two-letters-headers-only") << quick("br") << inbox << QStringList{} << M::None;
    QTest::newRow("body-field") << bodyField << inbox << QStringList{"html"} << M::Body;
    // Both fields must match: only the plain mail has "zephyr" in its body and "Notes" as its
    // subject. The html mail has "zephyr" only in its head title.
    QTest::newRow("body-field-and-subject") << bodyAndSubject << inbox << QStringList{"plain"} << M::Body;
    // With a two-letter body field, no body filter applies, so all five inbox mails are listed,
    // the locked one included.
    QTest::newRow("body-field-short-waits") << shortBody << inbox
                                            << QStringList{"chinese", "html", "locked", "plain", "subject-and-body"}
                                            << M::None;
}

// Checks three things: the body path (Skip when both texts are under three characters, otherwise
// Index), the set of ids, and each row's matchedIn.
void tst_MailBodySearch::search()
{
    QFETCH(MailRecordTable::Search, search);
    QFETCH(int, folder);
    QFETCH(QStringList, ids);
    QFETCH(MailListRow::Match, match);
    MailRecordTable::Search::Bodies how = MailRecordTable::Search::Bodies::Skip;
    const QList<MailListRow> rows = find(db(), search, folder, &how);
    // One or two characters never look into the bodies.
    const bool shortTexts = search.quick.size() < 3 && search.body.size() < 3;
    QCOMPARE(how, shortTexts ? MailRecordTable::Search::Bodies::Skip : MailRecordTable::Search::Bodies::Index);
    QCOMPARE(idsOf(rows), ids);
    for (const MailListRow &row : rows) {
        // Rows from a one- or two-letter body field matched no body filter, so their matchedIn is
        // not compared.
        if (!search.body.isEmpty() && search.body.size() < 3)
            continue;
        QCOMPARE(row.matchedIn, match);
    }
}

// After reading a single row, today's group must still count every match. This shows the count
// comes from the database and not from the rows read.
void tst_MailBodySearch::groupCountsCountBodyMatches()
{
    MailFolderList list;
    QVERIFY(list.open(db(), {MailRecordTable::Inbox, quick("zephyr"), false}, Now));
    QCOMPARE(idsOf(list.fetch(1)).size(), 1);
    // Mails of today: the plain one and the one with it in its subject.
    QCOMPARE(list.groupCount(Now.date()), std::optional<int>(2));
}

void tst_MailBodySearch::indexFollowsEveryWriter()
{
    QSqlDatabase d = db();
    QSqlQuery q(d);
    // Each step searches right after a plain SQL write, so the index must follow direct INSERTs
    // and UPDATEs as well as the MailRecordTable calls.
    QVERIFY(insert(d, {"new", "Fresh", "<p>marmalade on toast</p>"}, 100));
    QCOMPARE(idsOf(find(d, quick("marmalade"))), QStringList{"new"});
    // A body written again (a draft saved over) is found by its new words only.
    QVERIFY(q.exec("UPDATE mailInfoTable SET content = '<p>honey on toast</p>' WHERE mailid = 'new'"));
    QCOMPARE(idsOf(find(d, quick("marmalade"))), QStringList{});
    QCOMPARE(idsOf(find(d, quick("honey"))), QStringList{"new"});
    // Twice before a search reads the index.
    QVERIFY(q.exec("UPDATE mailInfoTable SET content = '<p>jam one</p>' WHERE mailid = 'new'"));
    QVERIFY(q.exec("UPDATE mailInfoTable SET content = '<p>jam two</p>' WHERE mailid = 'new'"));
    // With two updates before any search, only the last body may be found; the in-between words
    // must leave the index.
    QCOMPARE(idsOf(find(d, quick("jam one"))), QStringList{});
    QCOMPARE(idsOf(find(d, quick("jam two"))), QStringList{"new"});
    // Moved, then deleted for good; its rowid may be handed out again.
    QVERIFY(MailRecordTable::moveToDeleted(d, {"new"}));
    QCOMPARE(idsOf(find(d, quick("jam two"))), QStringList{});
    QCOMPARE(idsOf(find(d, quick("jam two"), MailRecordTable::Deleted)), QStringList{"new"});
    QVERIFY(MailRecordTable::deleteForGood(d, {"new"}));
    QCOMPARE(idsOf(find(d, quick("jam two"), MailRecordTable::Deleted)), QStringList{});
    // A new mail can take the freed rowid, so words of the mail deleted for good must not come
    // back attached to it.
    QVERIFY(insert(d, {"reused", "Again", "<p>pickles</p>"}, 100));
    QCOMPARE(idsOf(find(d, quick("jam two"))), QStringList{});
    QCOMPARE(idsOf(find(d, quick("pickles"))), QStringList{"reused"});
    // Deleted before any search indexed it: nothing is taken out that was
    // never put in.
    QVERIFY(insert(d, {"brief", "Brief", "<p>ephemeral words</p>"}, 100));
    QVERIFY(MailRecordTable::deleteForGood(d, {"brief"}));
    QCOMPARE(idsOf(find(d, quick("ephemeral"))), QStringList{});
    // Nothing is left waiting for the index after the insert and delete above.
    QCOMPARE(MailBodyIndex::queued(d), 0);
    // The FTS5 integrity check compares the index with the words put in.
    QVERIFY2(q.exec(QString("INSERT INTO %1 (%1) VALUES ('integrity-check')").arg(MailBodyIndex::IndexName)),
             qPrintable(q.lastError().text()));
}

void tst_MailBodySearch::receivedMailIsIndexedAtCommit()
{
    QSqlDatabase d = db();
    // ensure runs before storing, so the index is in place when the received mail is committed.
    MailBodyIndex::ensure(d);
    MailRecordStore store(d, ReceiveWorkerKind::ThreadSSL);
    QVERIFY(store.begin());
    ReceivedMailRecord record;
    record.mailid = "received-1";
    record.sendernick = "Bob";
    record.sendercomplete = "Bob <bob@b.com>";
    record.subject = "Hello";
    record.date = Now.toString("yyyy-MM-dd(ddd) hh:mm:ss");
    record.content = "<p>received words</p>";
    record.contenttype = "text/html";
    // The record is written between begin and commit. It must be searchable with nothing queued
    // right after commit, without any search working through a queue first.
    QVERIFY(store.store(record));
    QVERIFY(store.commit());
    QCOMPARE(MailBodyIndex::queued(d), 0);
    QCOMPARE(idsOf(find(d, quick("received words"))), QStringList{"received-1"});
}

void tst_MailBodySearch::olderDatabaseAnswersByLikeUntilCaughtUp()
{
    // A separate account, so the mails below can outnumber what one search works off without
    // disturbing the main fixture.
    const QString other = QStringLiteral("older-bodies@x.com");
    QVERIFY(m_profile.addAccount(other));
    QSqlDatabase d = getUserAccountInfo::openAccountDatabase(other);
    // More than a search works off at once.
    QVERIFY(d.transaction());
    // The id is zero-padded to four digits, so i = 7 gives "m0007"; only that mail holds "rare".
    for (int i = 0; i < MailBodyIndex::CatchUpNow + 50; ++i)
        QVERIFY(insert(d, {QString("m%1").arg(i, 4, 10, QChar('0')), "Same",
                           i == 7 ? "<p>the <b>rare</b> word</p>" : "<p>common text</p>"}, i));
    QVERIFY(d.commit());
    // This database reports -1 queued, where the main one reports 0 after its writes.
    QCOMPARE(MailBodyIndex::queued(d), -1);
    MailRecordTable::Search::Bodies how = MailRecordTable::Search::Bodies::Skip;
    // Until the index has caught up, a search answers through LIKE yet still finds the single rare
    // mail.
    QCOMPARE(idsOf(find(d, quick("rare"), MailRecordTable::Inbox, &how)), QStringList{"m0007"});
    QCOMPARE(how, MailRecordTable::Search::Bodies::Like);
    // Waits up to 60 s for the background catch-up; after it the same kind of search must use the
    // index.
    QVERIFY(MailBodyIndex::waitForCatchUp(d, 60000));
    // The phrase spans a <b> tag, so it is found only through the extracted text.
    QCOMPARE(idsOf(find(d, quick("the rare word"), MailRecordTable::Inbox, &how)), QStringList{"m0007"});
    QCOMPARE(how, MailRecordTable::Search::Bodies::Index);
}

namespace {

// A folder where some texts are in most mails, stored out of date order
// (an import of older mail): the list walks the folder and asks the index
// about windows of scattered rowids. Texts in few mails fill no screenful
// from the first windows and are listed by their matches.
const QString Many = QStringLiteral("many-bodies@x.com");
// Mail count of the big account; manyMail turns each index 0 to 4999 into one distinct mail.
constexpr int ManyMails = 5000;

// One generated mail: the fields insert takes, plus its folder and lock flag.
struct ManyMail
{
    QString id;
    int minutesAgo;
    QString subject;
    QString body;
    int box;
    bool locked;
};

// 7919 is divisible by neither 2 nor 5, the only prime factors of 5000, so i maps one to one onto
// slots 0 to 4999. Insert order (rowid) therefore scrambles date order: i = 1 gives slot 2919, id
// "w02919", dated 20433 minutes ago.
ManyMail manyMail(int i)
{
    // Every mail's date differs; the rowid order is a scramble of it.
    const int slot = int((qint64(i) * 7919) % ManyMails);
    QString body = QStringLiteral("<p>common words here</p>");
    // Every 25th slot (200 mails) gets the sparse text and the Chinese phrase; every 3rd (1667
    // mails) gets the tax phrase. Odd slots have the "Quarterly" subject, every 13th slot is
    // Deleted and every 11th is locked.
    if (slot % 25 == 0)
        body += QStringLiteral("<p>sparse \u5b63\u5ea6\u62a5\u544a</p>");
    if (slot % 3 == 0)
        body += QStringLiteral("<p>tax refund notice</p>");
    // minutesAgo is slot × 7, so slot 0 is dated Now and every mail has a different time.
    return {QString("w%1").arg(slot, 5, 10, QChar('0')), slot * 7,
            slot % 2 ? QStringLiteral("Quarterly figures") : QStringLiteral("Lunch"), body,
            slot % 13 == 0 ? int(MailRecordTable::Deleted) : int(MailRecordTable::Inbox), slot % 11 == 0};
}

// The test's own model of the list's filter. The quick text may hit headers or body; the subject
// and body fields must each match as well.
bool manyMatches(const ManyMail &m, const MailRecordTable::Search &search, int folder)
{
    // The encrypted box holds locked mails that are still in the inbox; other folders match on box
    // number alone.
    const bool inFolder = folder == MailRecordTable::EncryptedBox ? m.box == MailRecordTable::Inbox && m.locked
                                                                  : m.box == folder;
    // A locked mail's body is searched in the encrypted box only.
    const bool bodySearched = !m.locked || folder == MailRecordTable::EncryptedBox;
    // Uses the same extraction as the index; every generated mail is stored as text/html.
    const QString text = MailBodyText::fromContent(m.body, QStringLiteral("text/html"));
    auto inBody = [&](const QString &t) { return bodySearched && text.contains(t, Qt::CaseInsensitive); };
    // Subject is compared case-insensitively, but the sender and account strings are compared
    // case-sensitively.
    auto inHeaders = [&](const QString &t) {
        return m.subject.contains(t, Qt::CaseInsensitive) || QStringLiteral("Alice <alice@a.com>").contains(t)
            || Account.contains(t);
    };
    return inFolder && (search.quick.isEmpty() || inHeaders(search.quick) || inBody(search.quick))
        && (search.subject.isEmpty() || m.subject.contains(search.subject, Qt::CaseInsensitive))
        && (search.body.isEmpty() || inBody(search.body));
}

} // namespace

void tst_MailBodySearch::manyMatchesWalkTheFolder_data()
{
    QTest::addColumn<MailRecordTable::Search>("search");
    QTest::addColumn<int>("folder");
    QTest::addColumn<bool>("ascending");
    MailRecordTable::Search subjectAndBody;
    subjectAndBody.subject = "quarterly";
    subjectAndBody.body = "common";
    MailRecordTable::Search bodyField;
    bodyField.body = "tax refund";
    const int inbox = MailRecordTable::Inbox;
    // The rows cover texts in every body, a third, few and no mails, both orders, extended fields
    // and two other folders.
    QTest::newRow("word-in-every-body") << quick("common") << inbox << false;
    QTest::newRow("oldest-first") << quick("common words") << inbox << true;
    QTest::newRow("phrase-in-a-third") << quick("tax refund notice") << inbox << false;
    QTest::newRow("subject-or-body") << quick("quarterly") << inbox << false;
    QTest::newRow("few-chinese") << quick("\u5b63\u5ea6\u62a5\u544a") << inbox << false;
    QTest::newRow("few-sparse") << quick("sparse") << inbox << false;
    QTest::newRow("none") << quick("xylophonist") << inbox << false;
    QTest::newRow("extended-subject-and-body") << subjectAndBody << inbox << false;
    QTest::newRow("extended-body") << bodyField << inbox << false;
    QTest::newRow("encrypted-box") << quick("common") << int(MailRecordTable::EncryptedBox) << false;
    QTest::newRow("other-folder") << quick("common") << int(MailRecordTable::Deleted) << false;
}

// Builds the expected ids in list order from manyMatches and compares them with the first batch,
// the full walk, today's group count and each row's match reason.
void tst_MailBodySearch::manyMatchesWalkTheFolder()
{
    QFETCH(MailRecordTable::Search, search);
    QFETCH(int, folder);
    QFETCH(bool, ascending);
    QSqlDatabase d = getUserAccountInfo::openAccountDatabase(Many);
    // The 5000-mail account is seeded only when its database is not open or reports -1 queued;
    // later data rows reuse it.
    if (!d.isOpen() || MailBodyIndex::queued(d) < 0) {
        QVERIFY(m_profile.addAccount(Many));
        d = getUserAccountInfo::openAccountDatabase(Many);
        QVERIFY(d.transaction());
        for (int i = 0; i < ManyMails; ++i) {
            const ManyMail m = manyMail(i);
            QVERIFY(insert(d, {m.id, m.subject, m.body, "text/html", m.box, m.locked}, m.minutesAgo));
        }
        QVERIFY(d.commit());
        // The index is fully caught up before any list opens, which is why the Index path is
        // required further down.
        QVERIFY(MailBodyIndex::ensure(d));
        QCOMPARE(MailBodyIndex::catchUp(d, ManyMails), 0);
    }
    QStringList expected;
    QList<ManyMail> all;
    for (int i = 0; i < ManyMails; ++i)
        all << manyMail(i);
    // minutesAgo is unique, so sorting it ascending gives a fixed newest-first order; it is
    // reversed for oldest first.
    std::sort(all.begin(), all.end(), [](const ManyMail &a, const ManyMail &b) { return a.minutesAgo < b.minutesAgo; });
    if (ascending)
        std::reverse(all.begin(), all.end());
    for (const ManyMail &m : std::as_const(all)) {
        if (manyMatches(m, search, folder))
            expected << m.id;
    }

    MailFolderList list;
    QVERIFY(list.open(d, {folder, search, ascending}, Now));
    QCOMPARE(list.filter().search.bodies, MailRecordTable::Search::Bodies::Index);
    // The first batch must equal the head of the expected order, and hasMore must be true exactly
    // when matches exceed one batch.
    const QList<MailListRow> first = list.fetch(MailFolderList::Batch);
    QStringList ids;
    for (const MailListRow &row : first)
        ids << row.mailId;
    QCOMPARE(ids, expected.mid(0, MailFolderList::Batch));
    QCOMPARE(list.hasMore(), expected.size() > MailFolderList::Batch);
    // The day groups count every match, read or not.
    const std::optional<int> today = list.groupCount(Now.date());
    // Checked only when rows remain unread. Today is minutesAgo under 720 at noon, so slots 0 to
    // 102 count (102 × 7 = 714, 103 × 7 = 721).
    if (list.hasMore())
        QCOMPARE(today, std::optional<int>(int(std::count_if(all.cbegin(), all.cend(), [&](const ManyMail &m) {
                     return m.minutesAgo < 12 * 60 && manyMatches(m, search, folder);
                 }))));
    for (const MailListRow &row : list.fetchAll())
        ids << row.mailId;
    QCOMPARE(ids, expected);
    QVERIFY(!list.hasMore());
    // Only quick text can be reported as a Subject match; extended searches expect Body.
    for (const MailListRow &row : first) {
        const bool inSubject = !search.quick.isEmpty() && row.subject.contains(search.quick, Qt::CaseInsensitive);
        QCOMPARE(row.matchedIn, inSubject ? MailListRow::Match::Subject : MailListRow::Match::Body);
    }
}

QTEST_GUILESS_MAIN(tst_MailBodySearch)
#include "tst_MailBodySearch.moc"

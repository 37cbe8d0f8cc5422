/*
 * Runs the mailctl list and show commands against one account database and checks their output
 * against the rows read back with SQL. initTestCase decodes every corpus message into a received
 * record, stores it and keeps the ids it stored. It then adds one sent mail and one draft and
 * locks the first stored mail. Every later test only reads that shared state. Output is one
 * tab-separated line per mail, and a refused command must print nothing on stdout and a "mailctl:
 * " message on stderr.
 */
#include "ReceivedCorpus.h"
#include "MailCtlProcess.h"
#include "TestProfile.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "component/ComponentMessage.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

const QString Account = QStringLiteral("list@test.local");

using Result = MailCtlResult;

Result mailctl(const QString &home, const QStringList &args)
{
    return MailCtlProcess::run(home, args);
}

} // namespace

class tst_MailCtlListShow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listsTheInboxNewestFirst();
    void folders_data();
    void folders();
    void search_data();
    void search();
    void showPrintsEveryColumn();
    void refusals_data();
    void refusals();

private:
    TestProfile m_profile;
    QSqlDatabase m_db;
    // Ids are "uid'" plus a zero-padded number, so sorting them gives the order they were stored
    // in; listsTheInboxNewestFirst compares its sorted output ids with this list.
    QStringList m_inbox;  // ids of stored corpus mails
};

void tst_MailCtlListShow::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    m_db = getUserAccountInfo::openAccountDatabase(Account);
    QVERIFY(m_db.isOpen());

    QString error;
    const QList<CorpusCase> cases = ReceivedCorpus::load(&error);
    QVERIFY2(!cases.isEmpty(), qPrintable(error));
    int n = 0;
    for (const CorpusCase &c : cases) {
        ComponentMessage message;
        message.ParseMessage(c.raw);
        ReceivedMailRecord record;
        // The width-3 zero fill turns n = 1 into "uid'001" and n = 12 into "uid'012"; the quote
        // puts SQL quoting in the path of every id the commands look up.
        record.mailid = QStringLiteral("uid'%1").arg(++n, 3, 10, QLatin1Char('0'));
        record.size = MailRecordTable::formatSizeText(QString::number(c.raw.size()));
        ReceivedMessageDecoder::decodeReceivedMessage(message, QString::fromUtf8(c.raw), record);
        // Only records the store accepted count as inbox mails, so a corpus case that fails to
        // store does not upset the row-count comparison.
        if (MailRecordStore::storeMailRecord(record, m_db))
            m_inbox << record.mailid;
    }
    QVERIFY(m_inbox.size() > 10);
    // The flag true stores into the sent folder and false into drafts, as the folders rows expect;
    // neither id is in the inbox list.
    QVERIFY(MailRecordTable::saveSentMailToRelevantbox(true, QStringLiteral("20240101120000000"), Account,
                                                       QStringLiteral("bob@test.local"), QStringLiteral("sent one"),
                                                       QStringLiteral("<p>hi</p>")));
    QVERIFY(MailRecordTable::saveSentMailToRelevantbox(false, QStringLiteral("20240101120000001"), Account,
                                                       QStringLiteral("bob@test.local"), QStringLiteral("draft one"),
                                                       QStringLiteral("<p>hi</p>")));
    QSqlQuery lock(m_db);
    // The quote inside the id is doubled, as SQL string literals require, so exactly uid'001 gets
    // locked.
    QVERIFY(lock.exec(QStringLiteral("UPDATE mailInfoTable SET islock = 1 WHERE mailid = 'uid''001'")));
}

void tst_MailCtlListShow::listsTheInboxNewestFirst()
{
    const Result r = mailctl(m_profile.path(), {"list", Account});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Output ends with a newline, so the last piece must be empty. Taking it off leaves one line
    // per inbox mail, which shows that the sent mail and the draft stay out of the default list
    // while the locked mail stays in.
    QStringList lines = r.out.split('\n');
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), m_inbox.size());
    QStringList ids;
    QString previousDate;
    for (const QString &line : std::as_const(lines)) {
        const QStringList f = line.split('\t');
        // Fields are id, date, sender, subject and size; the last four must equal the stored
        // columns of the row with that id.
        QCOMPARE(f.size(), 5);
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT date, sendercomplete, subject, size FROM mailInfoTable WHERE mailid = ?"));
        q.addBindValue(f.at(0));
        QVERIFY2(q.exec() && q.next(), qPrintable(line));
        QCOMPARE(f.mid(1), QStringList({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                        q.value(3).toString()}));
        if (!previousDate.isEmpty())
            QVERIFY(f.at(1) <= previousDate);
        previousDate = f.at(1);
        ids << f.at(0);
    }
    ids.sort();
    // Sorting removes the order from this check: every stored inbox id appears once, and no other
    // id does.
    QCOMPARE(ids, m_inbox);
}

void tst_MailCtlListShow::folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("sent") << "sent" << QStringList{"20240101120000000"};
    QTest::newRow("drafts") << "drafts" << QStringList{"20240101120000001"};
    QTest::newRow("locked") << "locked" << QStringList{"uid'001"};
    QTest::newRow("deleted") << "deleted" << QStringList{};
}

void tst_MailCtlListShow::folders()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, ids);
    const Result r = mailctl(m_profile.path(), {"list", Account, "--folder", folder});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QStringList got;
    for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts))
        got << line.section('\t', 0, 0);
    QCOMPARE(got, ids);
}

void tst_MailCtlListShow::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("subjects");
    QTest::newRow("encoded-sender-name") << QString::fromUtf8("李四") << QStringList{QString::fromUtf8("会议纪要")};
    QTest::newRow("receiver-domain") << "startup.co" << QStringList{"Folded in the middle of a domain"};
    // The percent sign must match only itself and not act as a wildcard that would list every
    // mail.
    QTest::newRow("percent-is-literal") << "%" << QStringList{};
    // A lone quote must neither make the command fail nor match any mail.
    QTest::newRow("quote") << "'" << QStringList{};
}

void tst_MailCtlListShow::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, subjects);
    const Result r = mailctl(m_profile.path(), {"list", Account, "--search", text});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QStringList got;
    for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts))
        got << line.section('\t', 3, 3);
    QCOMPARE(got, subjects);
}

void tst_MailCtlListShow::showPrintsEveryColumn()
{
    QSqlQuery q(m_db);
    // char(13) picks a row whose attachment column holds a carriage return, so the escaping below
    // is exercised.
    QVERIFY(q.exec(QStringLiteral("SELECT * FROM mailInfoTable WHERE attachment LIKE '%' || char(13) || '%' LIMIT 1")));
    QVERIFY(q.next());
    const QSqlRecord row = q.record();
    const Result r = mailctl(m_profile.path(), {"show", Account, row.value("mailid").toString()});
    QVERIFY2(r.status == 0, qPrintable(r.err));

    QStringList columns = MailRecordTable::columns();
    columns.removeAll("content");
    columns << "content";
    QString expected;
    for (const QString &c : std::as_const(columns)) {
        QString value = row.value(c).toString();
        // Carriage returns and line feeds are written as \r and \n in every column but content,
        // which comes last and is printed raw.
        if (c != "content")
            value.replace("\r", "\\r").replace("\n", "\\n");
        expected += c + ": " + value + '\n';
    }
    QCOMPARE(r.out, expected);
    // Proves that the chosen row really held a CR LF pair to escape, so the comparison above was
    // not passed by a row with nothing to escape.
    QVERIFY(r.out.contains("\\r\\n"));
}

void tst_MailCtlListShow::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    // Status 2 marks a missing or unknown argument; status 1 marks an account, address or mail
    // that cannot be found or used.
    QTest::newRow("list-no-address") << QStringList{"list"} << 2;
    QTest::newRow("list-unknown-folder") << QStringList{"list", Account, "--folder", "spam"} << 2;
    QTest::newRow("list-unknown-account") << QStringList{"list", "nobody@test.local"} << 1;
    QTest::newRow("list-path-as-address") << QStringList{"list", "../x@y"} << 1;
    QTest::newRow("show-unknown-mail") << QStringList{"show", Account, "no-such-id"} << 1;
    QTest::newRow("show-missing-id") << QStringList{"show", Account} << 2;
}

void tst_MailCtlListShow::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Result r = mailctl(m_profile.path(), args);
    QCOMPARE(r.status, status);
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.startsWith("mailctl: "));
}

QTEST_GUILESS_MAIN(tst_MailCtlListShow)
#include "tst_MailCtlListShow.moc"

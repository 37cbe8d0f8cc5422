/*
 * Runs each file of a received-mail corpus through the same steps a receiving worker takes: parse
 * into a ComponentMessage, decode into a ReceivedMailRecord, then store it in the test account's
 * database. The stored row is then read back and checked against the case's expectations. Every
 * case runs once per worker kind. initTestCase must run first: it loads the cases, adds the
 * accounts and opens the named connection that receive and storedRow look up. Other tests reuse
 * one message object, store one mail id into two accounts, and store one id twice.
 */
#include "ReceivedCorpus.h"
#include "TestProfile.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "component/ComponentMessage.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/ReceivedMessageDecoder.h"
#include "secure/MailEncryption.h"

#include <QLoggingCategory>
#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

// Lets ReceiveWorkerKind be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(ReceiveWorkerKind)

namespace {

const QString Account = QStringLiteral("corpus@test.local");
// Name of the connection opened in initTestCase; receive and storedRow fetch the database by this
// name, so they only work after initTestCase.
const QString Connection = QStringLiteral("corpus-worker");

// What the libcurl way hands on: UTF-8, else the local 8-bit encoding.
QString fetchedText(const QByteArray &raw)
{
    // fromUtf8 turns each invalid byte sequence into U+FFFD. Any such character makes the whole
    // input fall back to the local 8-bit decoding.
    const QString utf8 = QString::fromUtf8(raw);
    return utf8.contains(QChar(0xFFFD)) ? MailEncryption::fromLocal8Bit(raw) : utf8;
}

QSqlRecord storedRow(const QString &mailId)
{
    // A failed query and a missing row both give an empty QSqlRecord, which the tests read as "not
    // stored".
    QSqlQuery q(QSqlDatabase::database(Connection));
    q.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
    q.addBindValue(mailId);
    if (!q.exec() || !q.next())
        return QSqlRecord();
    return q.record();
}

// Parses, decodes and stores one message as a worker would.
bool receive(ComponentMessage &message, const QByteArray &raw, const QString &mailId, ReceiveWorkerKind kind,
             ReceivedMailRecord *out = nullptr)
{
    ReceivedMailRecord record;
    record.reset();
    record.mailid = mailId;
    // Only the ThreadSSL kind gets its size set here, as the formatted byte count of the raw
    // message; the tests pass the same formatted value to mismatches as the expected size.
    if (kind == ReceiveWorkerKind::ThreadSSL)
        record.size = MailRecordTable::formatSizeText(QString::number(raw.size()));
    // These settings are applied on every call, so a message object reused across a run starts
    // each message with the same settings.
    message.setCharset(QStringLiteral("utf-8"));
    message.setEncoding(QStringLiteral("base64"));
    message.setContentTransferEncoding(QStringLiteral("base64"));
    message.setISOEncodeHeaders(true);
    message.ParseMessage(raw);
    // The decoder receives both the parsed message and the raw bytes as fetched text.
    ReceivedMessageDecoder::decodeReceivedMessage(message, fetchedText(raw), record, kind);
    // The copy is taken before storing, so out holds the decoded record even when the store is
    // refused.
    if (out)
        *out = record;
    // The result is the store's own verdict: corpus expects false for blank cases, and a duplicate
    // id gives false.
    return MailRecordStore::storeMailRecord(record, QSqlDatabase::database(Connection), kind);
}

} // namespace

class tst_ReceivedCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void corpus_data();
    void corpus();
    void oneMessageObjectServesARun();
    void sameMailInTwoAccountsKeepsBothFiles();
    void knownIdIsRefusedAndKeepsTheFirstRow();

private:
    TestProfile m_profile;
    QList<CorpusCase> m_cases;
};

void tst_ReceivedCorpus::initTestCase()
{
    // The failures these tests expect are debug lines, off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("mail.*.debug=true"));
    QVERIFY(m_profile.isValid());
    QString error;
    m_cases = ReceivedCorpus::load(&error);
    QVERIFY2(!m_cases.isEmpty(), qPrintable(error));
    // The second account is only used by sameMailInTwoAccountsKeepsBothFiles.
    for (const QString &address : {Account, QStringLiteral("other@test.local")})
        QVERIFY(m_profile.addAccount(address));
    QVERIFY(getUserAccountInfo::openAccountDatabase(Account, Connection).isOpen());
}

void tst_ReceivedCorpus::corpus_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<ReceiveWorkerKind>("kind");
    for (int i = 0; i < m_cases.size(); ++i) {
        // Each corpus file gives two rows, named after the file and the worker kind, and both
        // carry the same index into m_cases.
        QTest::addRow("%s/ThreadSSL", qPrintable(m_cases.at(i).file)) << i << ReceiveWorkerKind::ThreadSSL;
        QTest::addRow("%s/ThreadReceive", qPrintable(m_cases.at(i).file)) << i << ReceiveWorkerKind::ThreadReceive;
    }
}

void tst_ReceivedCorpus::corpus()
{
    QFETCH(int, index);
    QFETCH(ReceiveWorkerKind, kind);
    const CorpusCase &c = m_cases.at(index);
    // The kind's integer is part of the id, so both rows of one file get distinct ids and the
    // second row is not refused as a known id.
    const QString mailId = QStringLiteral("%1-%2").arg(c.file).arg(int(kind));

    ComponentMessage message;
    // from and to bracket the receive call and are passed on to mismatches with the row.
    const QDateTime from = QDateTime::currentDateTime();
    const bool stored = receive(message, c.raw, mailId, kind);
    const QDateTime to = QDateTime::currentDateTime();
    // Blank cases must be refused, and every other case must be stored.
    QCOMPARE(stored, !c.isBlank());
    const QSqlRecord row = storedRow(mailId);
    if (c.isBlank()) {
        QVERIFY(row.isEmpty());
        return;
    }
    QVERIFY(!row.isEmpty());
    const QStringList wrong = c.mismatches(row, kind, MailRecordTable::formatSizeText(QString::number(c.raw.size())),
                                           from, to);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void tst_ReceivedCorpus::oneMessageObjectServesARun()
{
    // A worker parses every message of a run with the same object; nothing
    // of one message may stay for the next (2 attachments, then 3, then none).
    const QStringList order{"same-names.eml", "mixed-attachments.eml", "plain-utf8-8bit.eml", "related-cid.eml"};
    for (const ReceiveWorkerKind kind : {ReceiveWorkerKind::ThreadSSL, ReceiveWorkerKind::ThreadReceive}) {
        ComponentMessage message;
        for (const QString &file : order) {
            const auto it = std::find_if(m_cases.cbegin(), m_cases.cend(), [&](const CorpusCase &c) { return c.file == file; });
            QVERIFY(it != m_cases.cend());
            // The "run-" prefix keeps these ids apart from the ids corpus() stores in the same
            // table.
            const QString mailId = QStringLiteral("run-%1-%2").arg(file).arg(int(kind));
            const QDateTime from = QDateTime::currentDateTime();
            QVERIFY(receive(message, it->raw, mailId, kind));
            const QStringList wrong = it->mismatches(storedRow(mailId), kind,
                                                     MailRecordTable::formatSizeText(QString::number(it->raw.size())),
                                                     from, QDateTime::currentDateTime());
            QVERIFY2(wrong.isEmpty(), qPrintable(file + QLatin1Char('\n') + wrong.join(QLatin1Char('\n'))));
        }
    }
}

void tst_ReceivedCorpus::sameMailInTwoAccountsKeepsBothFiles()
{
    // Unique ids are per server: two accounts can hold the same id, and a
    // mail received again must not overwrite what the first one saved.
    const auto it = std::find_if(m_cases.cbegin(), m_cases.cend(), [](const CorpusCase &c) { return c.file == "same-names.eml"; });
    QVERIFY(it != m_cases.cend());
    ComponentMessage message;
    ReceivedMailRecord first;
    ReceivedMailRecord second;
    QVERIFY(receive(message, it->raw, QStringLiteral("shared-uid"), ReceiveWorkerKind::ThreadSSL, &first));
    QSqlDatabase other = getUserAccountInfo::openAccountDatabase(QStringLiteral("other@test.local"), QStringLiteral("other-worker"));
    ReceivedMailRecord record;
    record.mailid = QStringLiteral("shared-uid");
    // The second copy parses and decodes by hand, without reset or size. It stores into the other
    // account's connection, using the store call's form without a kind.
    message.ParseMessage(it->raw);
    ReceivedMessageDecoder::decodeReceivedMessage(message, fetchedText(it->raw), record, ReceiveWorkerKind::ThreadSSL);
    QVERIFY(MailRecordStore::storeMailRecord(record, other));
    second = record;

    // Attachment paths are joined by CRLF, and the chosen case carries two attachments.
    const QStringList a = first.attachment.split(QStringLiteral("\r\n"));
    const QStringList b = second.attachment.split(QStringLiteral("\r\n"));
    QCOMPARE(a.size(), 2);
    QCOMPARE(b.size(), 2);
    // No path may be shared between the accounts. All four files must exist, and the first
    // account's first file must still hold its own bytes.
    for (const QString &path : b)
        QVERIFY2(!a.contains(path), qPrintable(path));
    for (const QString &path : a + b)
        QVERIFY(QFile::exists(path));
    QFile firstPhoto(a.first());
    QVERIFY(firstPhoto.open(QIODevice::ReadOnly));
    QVERIFY(firstPhoto.readAll().startsWith("first photo"));
}

void tst_ReceivedCorpus::knownIdIsRefusedAndKeepsTheFirstRow()
{
    const auto it = std::find_if(m_cases.cbegin(), m_cases.cend(), [](const CorpusCase &c) { return c.file == "plain-utf8-8bit.eml"; });
    QVERIFY(it != m_cases.cend());
    ComponentMessage message;
    QVERIFY(receive(message, it->raw, QStringLiteral("twice"), ReceiveWorkerKind::ThreadSSL));
    const auto other = std::find_if(m_cases.cbegin(), m_cases.cend(), [](const CorpusCase &c) { return c.file == "plain-big5-base64.eml"; });
    // Storing the same id again must log a debug line containing UNIQUE. The filter set in
    // initTestCase makes it visible, and ignoreMessage makes the test fail if the line never
    // comes.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ThreadSSL insert mail db failed! .*UNIQUE"));
    QVERIFY(!receive(message, other->raw, QStringLiteral("twice"), ReceiveWorkerKind::ThreadSSL));
    // The subject of the first message shows the refused insert left the first row as it was.
    QCOMPARE(storedRow(QStringLiteral("twice")).value("subject").toString(), QStringLiteral("Plain UTF-8 in 8bit"));
}

QTEST_GUILESS_MAIN(tst_ReceivedCorpus)
#include "tst_ReceivedCorpus.moc"

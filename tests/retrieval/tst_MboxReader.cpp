// The mbox reader and writer on bytes: separators, both quoting styles and
// their detection, line ends, and what the writer writes read back whole.
#include "retrieval/MboxReader.h"
#include "retrieval/MboxWriter.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Asks for the quoting before the first message is read and for notMbox only after the last. Both
// out pointers are optional.
QList<QByteArray> readAll(const QByteArray &mbox, MboxReader::Quoting *quoting = nullptr, bool *notMbox = nullptr)
{
    QBuffer buffer;
    buffer.setData(mbox);
    buffer.open(QIODevice::ReadOnly);
    MboxReader reader(&buffer);
    const MboxReader::Quoting detected = reader.detect();
    if (quoting)
        *quoting = detected;
    QList<QByteArray> messages;
    QByteArray message;
    while (reader.next(&message))
        messages << message;
    if (notMbox)
        *notMbox = reader.notMbox();
    return messages;
}

} // namespace

class tst_MboxReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void writtenReadsBack_data();
    void writtenReadsBack();
    void separatorLine_data();
    void separatorLine();
};

void tst_MboxReader::reads_data()
{
    QTest::addColumn<QByteArray>("mbox");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<bool>("mboxrd");

    // Messages come out with CRLF line ends and without their separator line. The blank line in
    // the file before the next separator, or at the end, is not part of the message.
    QTest::newRow("two messages, the file's blank lines dropped")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\nSubject: 1\n\nbody 1\n\n"
                      "From c@d Thu Jan  1 00:00:00 2025\nSubject: 2\n\nbody 2\n\n")
        << QList<QByteArray>{"Subject: 1\r\n\r\nbody 1\r\n", "Subject: 2\r\n\r\nbody 2\r\n"} << false;
    QTest::newRow("no blank line at the end of the file")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\nSubject: 1\n\nbody")
        << QList<QByteArray>{"Subject: 1\r\n\r\nbody"} << false;
    // A From line counts as a separator only after a blank line, so here it stays as body text.
    QTest::newRow("From without a blank line before it is text")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\nSubject: 1\n\nline\nFrom here on\n")
        << QList<QByteArray>{"Subject: 1\r\n\r\nline\r\nFrom here on\r\n"} << false;
    // With no deeper quote, the file is read as mboxo. Only ">From" followed by a space loses its
    // ">"; "> From" and ">Fromage" stay as they are.
    QTest::newRow("mboxo: >From undone, other quotes left")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\nSubject: 1\n\n>From me\n> From\n>Fromage\n")
        << QList<QByteArray>{"Subject: 1\r\n\r\nFrom me\r\n> From\r\n>Fromage\r\n"} << false;
    // One ">>From" line anywhere makes the file mboxrd, and every quoted From line in every
    // message then loses exactly one ">".
    QTest::newRow("mboxrd: detected by a deeper quote, every level undone by one")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\nSubject: 1\n\n>From me\n>>From you\n\n"
                      "From c@d Thu Jan  1 00:00:00 2025\nSubject: 2\n\n>>>From them\n")
        << QList<QByteArray>{"Subject: 1\r\n\r\nFrom me\r\n>From you\r\n", "Subject: 2\r\n\r\n>>From them\r\n"}
        << true;
    QTest::newRow("CRLF file")
        << QByteArray("From a@b Thu Jan  1 00:00:00 2025\r\nSubject: 1\r\n\r\nx\r\n\r\n"
                      "From c@d Thu Jan  1 00:00:00 2025\r\nSubject: 2\r\n\r\ny\r\n")
        << QList<QByteArray>{"Subject: 1\r\n\r\nx\r\n", "Subject: 2\r\n\r\ny\r\n"} << false;
    // A separator needs only "From " at the start of a line. A separator followed by a blank line
    // and then the next separator gives an empty message.
    QTest::newRow("empty message between two") << QByteArray("From a\n\nFrom b\nS: 1\n")
                                               << QList<QByteArray>{"", "S: 1\r\n"} << false;
    // A file that does not begin with "From " yields no messages.
    QTest::newRow("not an mbox") << QByteArray("Subject: 1\n\nFrom a\n") << QList<QByteArray>{} << false;
    QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{} << false;
}

void tst_MboxReader::reads()
{
    QFETCH(QByteArray, mbox);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(bool, mboxrd);
    MboxReader::Quoting quoting;
    bool notMbox = false;
    QCOMPARE(readAll(mbox, &quoting, &notMbox), messages);
    QCOMPARE(quoting == MboxReader::Quoting::Mboxrd, mboxrd);
    // notMbox is expected exactly when the file has bytes and does not start with "From ", so an
    // empty file is not flagged.
    QCOMPARE(notMbox, !mbox.isEmpty() && !mbox.startsWith("From "));
}

void tst_MboxReader::writtenReadsBack_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::newRow("From lines at every depth")
        << QList<QByteArray>{"Subject: a\r\n\r\nFrom x\r\n>From y\r\n>>From z\r\n\r\nFrom w\r\n",
                             "Subject: b\r\n\r\nplain\r\n"};
    // Blank lines at the end of a message must survive, even though the reader drops the blank
    // line before each separator.
    QTest::newRow("ends in blank lines and has none at the end")
        << QList<QByteArray>{"Subject: a\r\n\r\nx\r\n\r\n\r\n", "Subject: b\r\n\r\nno end"};
    // A message whose only quoted line is ">From x" must keep its ">", which the mboxo undoing
    // shown in reads would remove.
    QTest::newRow("only >From lines, no deeper ones")
        << QList<QByteArray>{"Subject: a\r\n\r\n>From x\r\n"};
}

void tst_MboxReader::writtenReadsBack()
{
    QFETCH(QList<QByteArray>, messages);
    // The writer puts each message under a separator built from a fixed sender and time. The file
    // must read back to the same messages, with only a missing final CRLF added.
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    MboxWriter writer(&buffer);
    for (const QByteArray &m : messages)
        QVERIFY(writer.write(m, QStringLiteral("a@b"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
    buffer.close();
    QList<QByteArray> expected;
    for (const QByteArray &m : messages) {
        // Only a missing last line end is added.
        expected << (m.endsWith("\r\n") ? m : m + "\r\n");
    }
    QCOMPARE(readAll(file), expected);
}

void tst_MboxReader::separatorLine_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("line");
    // A sender with a blank inside, or an empty sender, is written as MAILER-DAEMON, and the day
    // of the month is not padded.
    QTest::newRow("bare address") << "a@b.c" << QByteArray("From a@b.c Thu Jan 1 00:00:00 1970");
    QTest::newRow("blank inside") << "a b@c" << QByteArray("From MAILER-DAEMON Thu Jan 1 00:00:00 1970");
    QTest::newRow("empty") << "" << QByteArray("From MAILER-DAEMON Thu Jan 1 00:00:00 1970");
}

void tst_MboxReader::separatorLine()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, line);
    QCOMPARE(MboxWriter::separator(sender, QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), line);
}

QTEST_GUILESS_MAIN(tst_MboxReader)
#include "tst_MboxReader.moc"

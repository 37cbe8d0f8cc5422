// Uid sets as servers write them (VANISHED) and as we write ours (the
// known uids of a QRESYNC select): ranges, never expanded.
#include "imap/ImapUidSet.h"

#include <QtTest>

class tst_ImapUidSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void format_data();
    void format();
};

void tst_ImapUidSet::parse_data()
{
    // Each row gives the text to parse, whether parsing succeeds, the uids the set must contain
    // and the uids it must not contain. qint64 leaves room for MaxUid + 1 without overflow.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<qint64>>("in");
    QTest::addColumn<QList<qint64>>("out");

    QTest::newRow("single") << QByteArray("7") << true << QList<qint64>{7} << QList<qint64>{6, 8};
    QTest::newRow("ranges and singles") << QByteArray("3:5,9,12:13") << true << QList<qint64>{3, 4, 5, 9, 12, 13}
                                        << QList<qint64>{2, 6, 8, 10, 11, 14};
    // "9:4" is read as the range 4..9, so both ends are in the set and their neighbours 3 and 10
    // are out.
    QTest::newRow("reversed range") << QByteArray("9:4") << true << QList<qint64>{4, 9} << QList<qint64>{3, 10};
    QTest::newRow("star is the largest uid, kept as a range")
        << QByteArray("1:*") << true << QList<qint64>{1, ImapUidSet::MaxUid} << QList<qint64>{0, ImapUidSet::MaxUid + 1};
    QTest::newRow("largest uid") << QByteArray("4294967295") << true << QList<qint64>{ImapUidSet::MaxUid}
                                 << QList<qint64>{1};
    // Each rejected row expects an empty set, and the out uid 1 checks that no member was kept
    // from the part before the bad one.
    QTest::newRow("one past the largest uid") << QByteArray("4294967296") << false << QList<qint64>{} << QList<qint64>{1};
    QTest::newRow("zero") << QByteArray("0:3") << false << QList<qint64>{} << QList<qint64>{1};
    QTest::newRow("empty member") << QByteArray("1,,2") << false << QList<qint64>{} << QList<qint64>{1};
    QTest::newRow("sign") << QByteArray("-1") << false << QList<qint64>{} << QList<qint64>{1};
    QTest::newRow("list, not a set") << QByteArray("(EARLIER)") << false << QList<qint64>{} << QList<qint64>{1};
    QTest::newRow("empty") << QByteArray() << false << QList<qint64>{} << QList<qint64>{1};
}

void tst_ImapUidSet::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QList<qint64>, in);
    QFETCH(QList<qint64>, out);
    ImapUidSet set;
    QCOMPARE(set.parse(text), ok);
    // A failed parse leaves the set empty, and every accepted row holds at least one uid, so
    // emptiness mirrors the result.
    QCOMPARE(set.isEmpty(), !ok);
    for (qint64 uid : in)
        QVERIFY2(set.contains(uid), qPrintable(QString::number(uid)));
    for (qint64 uid : out)
        QVERIFY2(!set.contains(uid), qPrintable(QString::number(uid)));
}

void tst_ImapUidSet::format_data()
{
    QTest::addColumn<QList<qint64>>("uids");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("none") << QList<qint64>{} << QByteArray();
    // The expected text shows the uids sorted with the repeat dropped: {9,3,4,5,5,12,13} becomes
    // 3,4,5,9,12,13, which joins into 3:5, 9 and 12:13.
    QTest::newRow("runs joined, any order, repeats once") << QList<qint64>{9, 3, 4, 5, 5, 12, 13}
                                                          << QByteArray("3:5,9,12:13");
    QTest::newRow("single") << QList<qint64>{42} << QByteArray("42");
}

void tst_ImapUidSet::format()
{
    QFETCH(QList<qint64>, uids);
    QFETCH(QByteArray, text);
    QCOMPARE(ImapUidSet::format(uids), text);
    // Empty input formats to empty text, which parse rejects, so the round trip is checked only
    // for non-empty lists.
    if (!uids.isEmpty()) {
        ImapUidSet back;
        QVERIFY(back.parse(text));
        for (qint64 uid : uids)
            QVERIFY(back.contains(uid));
    }
}

QTEST_APPLESS_MAIN(tst_ImapUidSet)
#include "tst_ImapUidSet.moc"

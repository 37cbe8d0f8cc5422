/*
 * Tests QuotedPrintable::encode and decode on single cases and on all 256 byte values, and tests
 * MimeContentFormatter folding at 76 characters. Encoding keeps printable ASCII such as space, '!'
 * and '~', and writes '=', tab, line breaks and bytes outside that range as =XX in uppercase hex.
 * Decoding turns '=' and two following characters into one byte, keeps anything else literally,
 * and maps each character to one byte. Folding in plain mode cuts every 76 characters, while
 * quoted-printable mode ends each broken line with a soft '=' and never cuts an escape.
 */
#include "compose/MimeContentFormatter.h"
#include "compose/QuotedPrintable.h"

#include <QTest>

class tst_QuotedPrintable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void everyByteSurvivesARoundTrip();
    void base64Folding_data();
    void base64Folding();
    void quotedPrintableFoldingNeverSplitsAnEscape();
    void quotedPrintableFoldingKeepsLineFeeds();
};

void tst_QuotedPrintable::encode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("equals-and-high-byte") << QByteArray("a=b\xC8") << QStringLiteral("a=3Db=C8");
    QTest::newRow("space-stays") << QByteArray("a b ") << QStringLiteral("a b ");
    QTest::newRow("line-break-is-escaped") << QByteArray("a\r\nb") << QStringLiteral("a=0D=0Ab");
    QTest::newRow("tab-is-escaped") << QByteArray("\t") << QStringLiteral("=09");
    QTest::newRow("printable-limits") << QByteArray("!~") << QStringLiteral("!~");
    // Byte 0x20 stays a space, while 0x7F and 0x00 fall outside the kept range and are escaped.
    QTest::newRow("outside-printable") << QByteArray("\x20\x7F\x00", 3) << QStringLiteral(" =7F=00");
    QTest::newRow("utf8-text") << QStringLiteral("中").toUtf8() << QStringLiteral("=E4=B8=AD");
}

void tst_QuotedPrintable::encode()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(QuotedPrintable::encode(input), expected);
}

void tst_QuotedPrintable::decode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("escapes") << QStringLiteral("a=3Db=C8") << QByteArray("a=b\xC8");
    QTest::newRow("lower-case-digits") << QStringLiteral("=c8=e4") << QByteArray("\xC8\xE4");
    // The seven characters between "9" and "A" read as the digit 0.
    QTest::newRow("between-nine-and-A") << QStringLiteral("=:A") << QByteArray("\x0A");
    // G is not accepted as a digit, so the '=' and both characters stay literal.
    QTest::newRow("not-a-digit-kept") << QStringLiteral("a=G1b") << QByteArray("a=G1b");
    QTest::newRow("equals-at-end") << QStringLiteral("ab=") << QByteArray("ab=");
    // An '=' with fewer than two characters after it is kept as text.
    QTest::newRow("equals-one-before-end") << QStringLiteral("ab=4") << QByteArray("ab=4");
    QTest::newRow("escape-at-end") << QStringLiteral("ab=41") << QByteArray("abA");
    QTest::newRow("latin1-character") << QStringLiteral("\u00e9") << QByteArray("\xE9");
    // A character beyond Latin-1 decodes to a zero byte.
    QTest::newRow("wide-character-is-zero") << QStringLiteral("a\u4e2db") << QByteArray("a\0b", 3);
    // Soft line breaks are the caller's business.
    QTest::newRow("soft-break-not-recognised") << QStringLiteral("a=\r\nb") << QByteArray("a=\r\nb");
}

void tst_QuotedPrintable::decode()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(QuotedPrintable::decode(input), expected);
}

void tst_QuotedPrintable::everyByteSurvivesARoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString encoded = QuotedPrintable::encode(all);
    // Every encoded character is printable ASCII, and decoding gives back all 256 bytes in order.
    for (const QChar c : encoded)
        QVERIFY2(c.unicode() >= 32 && c.unicode() <= 126, qPrintable(encoded));
    QCOMPARE(QuotedPrintable::decode(encoded), all);
}

void tst_QuotedPrintable::base64Folding_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("lineLengths");

    QTest::newRow("short") << 10 << QList<int>{10};
    QTest::newRow("exactly-one-line") << 76 << QList<int>{76};
    QTest::newRow("one-over") << 77 << QList<int>{76, 1};
    QTest::newRow("exactly-two-lines") << 152 << QList<int>{76, 76};
    // 200 characters fold as 76 + 76 + 48. Lines are joined by CRLF, with none after the last.
    QTest::newRow("two-and-a-bit") << 200 << QList<int>{76, 76, 48};
}

void tst_QuotedPrintable::base64Folding()
{
    QFETCH(int, length);
    QFETCH(QList<int>, lineLengths);

    const QString text(length, QLatin1Char('A'));
    // false selects plain folding, which cuts the text every 76 characters.
    const QString folded = MimeContentFormatter(76).format(text, false);
    QVERIFY(!folded.endsWith(QLatin1String("\r\n")));
    QList<int> lengths;
    for (const QString &line : folded.split(QStringLiteral("\r\n")))
        lengths << line.size();
    QCOMPARE(lengths, lineLengths);
}

void tst_QuotedPrintable::quotedPrintableFoldingNeverSplitsAnEscape()
{
    const MimeContentFormatter formatter(76);
    // An escape at every offset around the line limit, behind runs of
    // plain characters and of other escapes.
    for (int lead = 0; lead < 160; ++lead) {
        for (const QString &filler : {QStringLiteral("x"), QStringLiteral("=3D")}) {
            QString text;
            // The filler grows until it reaches at least lead characters. With the three-character
            // escape it can overshoot, which moves the following escapes to other offsets.
            while (text.size() < lead)
                text += filler;
            text += QStringLiteral("=C8=E4abc") + QString(100, QLatin1Char('y'));
            const QString folded = formatter.format(text, true);

            const QStringList lines = folded.split(QStringLiteral("\r\n"));
            for (int i = 0; i < lines.size(); ++i) {
                const QString &line = lines.at(i);
                const bool last = i == lines.size() - 1;
                QVERIFY2(last || line.endsWith(QLatin1Char('=')), qPrintable(line));
                const QString content = last ? line : line.chopped(1);
                // The content before the soft break fits in 75 characters, so with the '=' the
                // line stays within 76.
                QVERIFY2(content.size() <= 75, qPrintable(line));
                // No escape cut short at the line end.
                const qsizetype eq = content.lastIndexOf(QLatin1Char('='));
                // The last '=' on a line must have both of its hex digits on that same line.
                QVERIFY2(eq < 0 || eq + 3 <= content.size(), qPrintable(line));
            }
            QString joined = folded;
            // Removing the soft breaks must restore the input exactly, so folding does nothing
            // except insert '=' CRLF.
            joined.remove(QStringLiteral("=\r\n"));
            QCOMPARE(joined, text);
        }
    }
}

void tst_QuotedPrintable::quotedPrintableFoldingKeepsLineFeeds()
{
    const QString text = QString(70, QLatin1Char('a')) + QLatin1Char('\n') + QString(70, QLatin1Char('b'));
    // A bare line feed counts as a line end: each 70-character line fits, so no soft break is
    // inserted.
    QCOMPARE(MimeContentFormatter(76).format(text, true), text);
}

QTEST_APPLESS_MAIN(tst_QuotedPrintable)
#include "tst_QuotedPrintable.moc"

/*
 * Data-driven QtTest cases pin down how MailHeaderCodec handles mail headers. They cover decoding
 * encoded words and raw bytes in unstructured text, unquoting display phrases, splitting address
 * lists into name and address pairs, reading parameters out of values such as "attachment;
 * filename=…", and encoding text and phrases back. Each _data slot fills a table of rows, and its
 * partner slot fetches the columns and compares the codec's result. The encoding tests also decode
 * what they produced, so every row is a round trip. The folding test checks every output line
 * against the 76-column limit and that each encoded word decodes on its own without replacement
 * characters.
 */
#include "component/MailCharset.h"
#include "component/MailHeaderCodec.h"

#include <QRegularExpression>
#include <QTest>

using Mailboxes = QList<QPair<QString, QString>>; // name, address

// Each pair of slots follows the QtTest data convention: the _data slot builds the rows, then the
// test slot runs once per row with QFETCH reading that row's columns.
class tst_MailHeaderCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeText_data();
    void decodeText();
    void decodePhrase_data();
    void decodePhrase();
    void parseAddressList_data();
    void parseAddressList();
    void parameter_data();
    void parameter();
    void encodeText_data();
    void encodeText();
    void longTextIsFoldedIntoWholeCharacterWords_data();
    void longTextIsFoldedIntoWholeCharacterWords();
    void encodePhrase_data();
    void encodePhrase();
};

void tst_MailHeaderCodec::decodeText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("Hello there") << QStringLiteral("Hello there");
    QTest::newRow("base64-gb2312") << QByteArray("=?gb2312?B?1tDOxA==?=") << QStringLiteral("中文");
    // The encoding letter matches without case, and so does the charset label in this row.
    QTest::newRow("lower-case-b") << QByteArray("=?GB2312?b?1tDOxA==?=") << QStringLiteral("中文");
    // In Q encoding an underscore stands for a space and =XX for one byte, so the two escaped
    // bytes together make one character.
    QTest::newRow("q-with-underscore") << QByteArray("=?utf-8?Q?caf=C3=A9_au_lait?=") << QStringLiteral("café au lait");
    // Padding in the middle must not end the text.
    QTest::newRow("two-padded-words") << QByteArray("=?gb2312?B?udjT2g==?= =?gb2312?B?sai45g==?=")
                                      << QStringLiteral("关于报告");
    // A two-byte character split across words by the sender.
    QTest::newRow("character-split-across-words") << QByteArray("=?gb2312?B?1g==?=\r\n =?gb2312?B?0A==?=")
                                                  << QStringLiteral("中");
    // The decoder must join the bytes of adjacent words in one charset before converting, because
    // converting each word alone would cut the character in two.
    QTest::newRow("utf8-split-across-words") << QByteArray("=?utf-8?B?5A==?= =?utf-8?B?uK0=?=") << QStringLiteral("中");
    // The row name marks bytes labelled gb2312 that the decoder must still turn into the expected
    // characters, so the label is not treated as a strict limit.
    QTest::newRow("gbk-in-gb2312-word") << QByteArray("=?gb2312?B?6Ua7+Q==?=") << QStringLiteral("镕基");
    // Adjacent words in different charsets are each converted with their own charset, and the
    // blank between them is still dropped.
    QTest::newRow("different-charsets") << QByteArray("=?gb2312?B?1tA=?= =?big5?B?pOU=?=") << QStringLiteral("中文");
    // Blanks next to plain text are kept; only the blank between two encoded words disappears.
    QTest::newRow("text-around-words") << QByteArray("Re: =?utf-8?B?5Lit?= and =?utf-8?Q?x?= end")
                                       << QStringLiteral("Re: 中 and x end");
    // A language suffix after * in the charset field is ignored.
    QTest::newRow("language-tag") << QByteArray("=?utf-8*zh?B?5Lit?=") << QStringLiteral("中");
    // =? and ?= without the charset?encoding?text structure between them are left as ordinary
    // text.
    QTest::newRow("not-a-word") << QByteArray("a =? b ?= c") << QStringLiteral("a =? b ?= c");
    // Only B and Q are decoded; a word with any other encoding letter is kept exactly as written.
    QTest::newRow("unknown-encoding-kept") << QByteArray("=?utf-8?X?abc?=") << QStringLiteral("=?utf-8?X?abc?=");
    // Bytes outside encoded words are read as UTF-8 when valid; the raw-gbk row expects a GBK
    // reading when they are not.
    QTest::newRow("raw-utf8") << QStringLiteral("中文 subject").toUtf8() << QStringLiteral("中文 subject");
    QTest::newRow("raw-gbk") << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
    // Unfolding removes the CR LF but keeps the blank that follows it, so exactly one space
    // remains.
    QTest::newRow("folded-plain") << QByteArray("a long\r\n subject") << QStringLiteral("a long subject");
}

void tst_MailHeaderCodec::decodeText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(MailHeaderCodec::decodeText(raw), expected);
}

void tst_MailHeaderCodec::decodePhrase_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    // Blanks around a phrase made of bare atoms are trimmed.
    QTest::newRow("atoms") << QByteArray(" John Smith ") << QStringLiteral("John Smith");
    QTest::newRow("quoted-with-comma") << QByteArray("\"Smith, John\"") << QStringLiteral("Smith, John");
    QTest::newRow("escapes") << QByteArray("\"a \\\"b\\\" \\\\c\"") << QStringLiteral("a \"b\" \\c");
    // An encoded word is still decoded when it sits inside quotes.
    QTest::newRow("word-inside-quotes") << QByteArray("\"=?gb2312?B?1tDOxA==?=\"") << QStringLiteral("中文");
    QTest::newRow("word") << QByteArray("=?utf-8?B?5byg5LiJ?=") << QStringLiteral("张三");
}

void tst_MailHeaderCodec::decodePhrase()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(MailHeaderCodec::decodePhrase(raw), expected);
}

void tst_MailHeaderCodec::parseAddressList_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<Mailboxes>("expected");

    QTest::newRow("bare") << QByteArray("a@x.org") << Mailboxes{{"", "a@x.org"}};
    // Angle brackets with nothing before them give an empty name.
    QTest::newRow("angle-only") << QByteArray("<a@x.org>") << Mailboxes{{"", "a@x.org"}};
    QTest::newRow("two-with-names") << QByteArray("Ann <a@x.org>, =?utf-8?B?5byg5LiJ?= <z@x.org>")
                                    << Mailboxes{{"Ann", "a@x.org"}, {QStringLiteral("张三"), "z@x.org"}};
    // A comma inside quotes does not split the list, and no blank is needed after a separating
    // comma.
    QTest::newRow("comma-in-quotes") << QByteArray("\"Li, Si\" <li@x.org>,b@x.org")
                                     << Mailboxes{{"Li, Si", "li@x.org"}, {"", "b@x.org"}};
    // Angle brackets inside quotes belong to the name; the address comes from the unquoted <…>.
    QTest::newRow("angle-in-quotes") << QByteArray("\"a <b>\" <c@x.org>") << Mailboxes{{"a <b>", "c@x.org"}};
    QTest::newRow("folded") << QByteArray("a@x.org,\r\n\tb@x.org") << Mailboxes{{"", "a@x.org"}, {"", "b@x.org"}};
    // A trailing parenthesised comment becomes the name when no phrase precedes the address.
    QTest::newRow("comment-name") << QByteArray("a@x.org (Ann Lee)") << Mailboxes{{"Ann Lee", "a@x.org"}};
    // Semicolons separate entries like commas, and a trailing one adds no empty mailbox.
    QTest::newRow("semicolons") << QByteArray("a@x.org; b@x.org;") << Mailboxes{{"", "a@x.org"}, {"", "b@x.org"}};
    // Group syntax: the label up to the colon is dropped, its members come back as ordinary
    // mailboxes, and the closing semicolon ends the group before the next comma.
    QTest::newRow("group") << QByteArray("Team: a@x.org, Bo <b@x.org>;, c@x.org")
                           << Mailboxes{{"", "a@x.org"}, {"Bo", "b@x.org"}, {"", "c@x.org"}};
    // A group without members yields no entries at all, not an empty mailbox.
    QTest::newRow("empty-group") << QByteArray("undisclosed-recipients:;") << Mailboxes{};
    QTest::newRow("empty") << QByteArray("") << Mailboxes{};
}

void tst_MailHeaderCodec::parseAddressList()
{
    QFETCH(QByteArray, raw);
    QFETCH(Mailboxes, expected);
    Mailboxes actual;
    // The Mailbox structs are reduced to pairs so QCOMPARE can compare them with the table's
    // Mailboxes column.
    for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(raw))
        actual.append({box.name, box.address});
    QCOMPARE(actual, expected);
}

void tst_MailHeaderCodec::parameter_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");

    // An unquoted value runs to the next semicolon or to the end.
    QTest::newRow("plain") << QByteArray("attachment; filename=a.txt") << QByteArray("filename") << QStringLiteral("a.txt");
    // The semicolon inside quotes belongs to the value; the size parameter after the closing quote
    // must not leak into it.
    QTest::newRow("quoted-with-semicolon") << QByteArray("attachment; filename=\"a;b.txt\"; size=3")
                                           << QByteArray("filename") << QStringLiteral("a;b.txt");
    // Parameter names compare without case.
    QTest::newRow("name-is-case-blind") << QByteArray("image/png; NAME=\"p.png\"") << QByteArray("name")
                                        << QStringLiteral("p.png");
    // An encoded word inside a quoted value is decoded as well.
    QTest::newRow("encoded-word-in-quotes") << QByteArray("application/pdf; name=\"=?gb2312?B?sai45i5wZGY=?=\"")
                                            << QByteArray("name") << QStringLiteral("报告.pdf");
    // RFC 2231 extended value: the charset, an empty language between the two apostrophes, then
    // percent-escaped bytes in that charset.
    QTest::newRow("rfc2231") << QByteArray("attachment; filename*=gb2312''%B1%A8%B8%E6.pdf")
                             << QByteArray("filename") << QStringLiteral("报告.pdf");
    // Numbered pieces are joined; pieces marked with a trailing * are percent-decoded with the
    // charset given in piece 0, while the unmarked last piece is taken literally with its quotes
    // removed.
    QTest::newRow("rfc2231-continuations") << QByteArray("attachment;\r\n filename*0*=utf-8''%E6%8A%A5;\r\n"
                                                         " filename*1*=%E5%91%8A;\r\n filename*2=\".pdf\"")
                                           << QByteArray("filename") << QStringLiteral("报告.pdf");
    // Pieces are ordered by their number, not by where they appear in the header.
    QTest::newRow("continuations-out-of-order") << QByteArray("x; n*1=b; n*0=a") << QByteArray("n") << QStringLiteral("ab");
    // Raw UTF-8 bytes inside a quoted value are read as UTF-8.
    QTest::newRow("raw-utf8") << QByteArray("attachment; filename=\"") + QStringLiteral("图.png").toUtf8() + "\""
                              << QByteArray("filename") << QStringLiteral("图.png");
    // A missing parameter yields an empty string.
    QTest::newRow("absent") << QByteArray("attachment") << QByteArray("filename") << QString();
    // The name must match as a whole, so "filenames" is not taken for "filename".
    QTest::newRow("other-parameter-prefix") << QByteArray("x; filenames=a") << QByteArray("filename") << QString();
}

void tst_MailHeaderCodec::parameter()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    QCOMPARE(MailHeaderCodec::parameter(raw, name), expected);
}

void tst_MailHeaderCodec::encodeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<char>("encoding");
    QTest::addColumn<QByteArray>("expected");

    // Pure ASCII text comes back unchanged, colon included, and the charset and encoding go
    // unused.
    QTest::newRow("ascii-unchanged") << QStringLiteral("Hello: world") << QByteArray("gb2312") << 'B'
                                     << QByteArray("Hello: world");
    QTest::newRow("gb2312-b") << QStringLiteral("中文") << QByteArray("gb2312") << 'B' << QByteArray("=?gb2312?B?1tDOxA==?=");
    QTest::newRow("utf8-b") << QStringLiteral("😀") << QByteArray("utf-8") << 'B' << QByteArray("=?utf-8?B?8J+YgA==?=");
    // Because _ means a space in Q encoding, a literal underscore and ? must be escaped as =XX to
    // read back unchanged.
    QTest::newRow("q") << QStringLiteral("café au_lait?") << QByteArray("utf-8") << 'Q'
                       << QByteArray("=?utf-8?Q?caf=C3=A9_au=5Flait=3F?=");
    // What looks like an encoded word is encoded, so it reads back as typed.
    QTest::newRow("literal-encoded-word") << QStringLiteral("=?x?B?y?=") << QByteArray("utf-8") << 'B'
                                          << QByteArray("=?utf-8?B?PT94P0I/eT89?=");
    // CR LF inside the text becomes a single space, so the value can never start a new header
    // line.
    QTest::newRow("line-breaks-become-spaces") << QStringLiteral("a\r\nBcc: x") << QByteArray("utf-8") << 'B'
                                               << QByteArray("a Bcc: x");
}

void tst_MailHeaderCodec::encodeText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);
    QFETCH(char, encoding);
    QFETCH(QByteArray, expected);
    const QByteArray encoded = MailHeaderCodec::encodeText(text, charset, encoding);
    QCOMPARE(encoded, expected);
    // The round trip counts each CR LF as the space it was turned into.
    QCOMPARE(MailHeaderCodec::decodeText(encoded), QString(text).replace(QLatin1String("\r\n"), QLatin1String(" ")));
}

void tst_MailHeaderCodec::longTextIsFoldedIntoWholeCharacterWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<char>("encoding");

    // Forty repeats mix one-, three- and four-byte UTF-8 characters with blanks, far more than one
    // encoded word can hold, so any cut inside a character would show.
    QString mixed;
    for (int i = 0; i < 40; ++i)
        mixed += QStringLiteral("中a😀 ");
    QTest::newRow("utf8-b") << mixed << QByteArray("utf-8") << 'B';
    QTest::newRow("utf8-q") << mixed << QByteArray("utf-8") << 'Q';
    // 120 two-byte characters followed by ASCII make the B-encoded text span several words.
    QTest::newRow("gb2312-b") << QString(120, QChar(0x4e2d)) + QStringLiteral("abc") << QByteArray("gb2312") << 'B';
}

void tst_MailHeaderCodec::longTextIsFoldedIntoWholeCharacterWords()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);
    QFETCH(char, encoding);

    // Only the first line shares its row with the header name, so only that line adds this column
    // to its length.
    const int column = 9; // after "Subject: "
    const QByteArray encoded = MailHeaderCodec::encodeText(text, charset, encoding, column);
    const QList<QByteArray> lines = encoded.split('\n');
    // More than two lines proves that folding actually took place.
    QVERIFY(lines.size() > 2);
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        // Each physical line, plus the header name on the first line, stays within 76 characters.
        QVERIFY2(line.size() + (i == 0 ? column : 0) <= 76, line.constData());
        const QByteArray word = line.trimmed();
        // Every line starts and ends as an encoded word in the requested charset, so folding
        // leaves no text unencoded.
        QVERIFY(word.startsWith("=?" + charset + '?') && word.endsWith("?="));
        // 75 characters is the cap for a single encoded word.
        QVERIFY(word.size() <= 75);
        // Each word stands alone: no character is cut in two.
        const QString alone = MailHeaderCodec::decodeText(word);
        // A word ending in the middle of a character would decode to U+FFFD.
        QVERIFY2(!alone.contains(QChar(0xfffd)), word.constData());
    }
    // The folded whole must decode to the exact input, so the blanks that folding inserts between
    // words must vanish on decoding.
    QCOMPARE(MailHeaderCodec::decodeText(encoded), text);
}

void tst_MailHeaderCodec::encodePhrase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // A name made only of atoms stays bare.
    QTest::newRow("atoms") << QStringLiteral("John Smith") << QByteArray("John Smith");
    // A comma forces quoting.
    QTest::newRow("comma-quoted") << QStringLiteral("Smith, John") << QByteArray("\"Smith, John\"");
    // A dot forces quoting too.
    QTest::newRow("dot-quoted") << QStringLiteral("J. Smith") << QByteArray("\"J. Smith\"");
    // Quotes and backslashes inside the quoted phrase are escaped with a backslash.
    QTest::newRow("escaped") << QStringLiteral("a \"b\" \\") << QByteArray("\"a \\\"b\\\" \\\\\"");
    // A non-ASCII name becomes an encoded word in the given charset.
    QTest::newRow("chinese") << QStringLiteral("张三") << QByteArray("=?gb2312?B?1cXI/Q==?=");
}

void tst_MailHeaderCodec::encodePhrase()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    const QByteArray encoded = MailHeaderCodec::encodePhrase(name, "gb2312");
    QCOMPARE(encoded, expected);
    QCOMPARE(MailHeaderCodec::decodePhrase(encoded), name);
    // Appending an address and a second mailbox checks that the encoded phrase comes back as the
    // first mailbox's name and that nothing in it splits the list.
    const auto boxes = MailHeaderCodec::parseAddressList(encoded + " <a@x.org>, b@x.org");
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).name, name);
}

QTEST_APPLESS_MAIN(tst_MailHeaderCodec)
#include "tst_MailHeaderCodec.moc"

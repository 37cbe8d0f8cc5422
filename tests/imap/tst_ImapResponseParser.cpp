// The IMAP response parser: responses as servers send them, fed whole and a
// byte at a time, and hostile input ending in an error within its bounds.
#include "imap/ImapResponseParser.h"

#include <QtTest>

// Each parse case runs twice, once fed whole and once a byte at a time. Each refusal case checks
// that the parser's error text holds the expected phrase.
class tst_ImapResponseParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void largeLiteralIsWaitedForNotReparsed();
    void manyResponsesInOneRead();
};

namespace {

// A compact picture of a response: "T tag STATUS [code] text", "* values",
// "+ text"; lists in (), strings in "", NIL as NIL.
QByteArray show(const ImapValue &v)
{
    // Strings are wrapped in quotes without re-escaping, so the parsed a"b shows as "a"b". Lists
    // are rendered recursively, with items joined by one space.
    switch (v.kind) {
    case ImapValue::Kind::Atom:
        return v.text;
    case ImapValue::Kind::String:
        return '"' + v.text + '"';
    case ImapValue::Kind::Nil:
        return "NIL";
    case ImapValue::Kind::List: {
        QByteArrayList parts;
        for (const ImapValue &i : v.items)
            parts << show(i);
        return '(' + parts.join(' ') + ')';
    }
    }
    // Reached only for a kind outside the four handled cases.
    return {};
}

QByteArray show(const ImapResponse &r)
{
    if (r.type == ImapResponse::Type::Continuation)
        return "+ " + r.text;
    // Tagged responses print as "T tag" and untagged ones as "*". A status line always prints its
    // code in brackets, even when the code is empty, so "a2 BAD x" shows as "T a2 BAD [] x".
    QByteArray out = r.type == ImapResponse::Type::Tagged ? "T " + r.tag : QByteArray("*");
    if (r.isStatus())
        return out + ' ' + r.status + " [" + r.code + "] " + r.text;
    for (const ImapValue &v : r.values)
        out += ' ' + show(v);
    return out;
}

// Collects the shown form of every response until the parser asks for more input or reports an
// error. The error text goes to *error and leaves it untouched on success.
QByteArrayList parseAll(const QByteArray &input, bool byteByByte, QString *error)
{
    ImapResponseParser parser;
    QByteArrayList out;
    const auto drain = [&] {
        ImapResponse r;
        for (;;) {
            // next() fills r only on Response. NeedMore ends this drain and waits for the next
            // feed; Error stops parsing for good.
            switch (parser.next(&r)) {
            case ImapResponseParser::Result::Response:
                out << show(r);
                continue;
            case ImapResponseParser::Result::Error:
                *error = parser.error();
                return false;
            case ImapResponseParser::Result::NeedMore:
                return true;
            }
        }
    };
    // Feeding one byte at a time and draining after each byte proves that the parser keeps its
    // state across partial reads. The first error returns only the responses gathered so far.
    if (byteByByte) {
        for (char c : input) {
            parser.feed(QByteArray(1, c));
            if (!drain())
                return out;
        }
    } else {
        // A single feed followed by one drain. The drain's result is not needed, because any error
        // has already been stored in *error.
        parser.feed(input);
        drain();
    }
    return out;
}

} // namespace

void tst_ImapResponseParser::parses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("expected");

    QTest::newRow("greeting with capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n")
        << QByteArrayList{"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"};
    QTest::newRow("tagged NO without code") << QByteArray("a0001 NO [AUTHENTICATIONFAILED] bad\r\na2 BAD x\r\n")
                                            << QByteArrayList{"T a0001 NO [AUTHENTICATIONFAILED] bad", "T a2 BAD [] x"};
    // A bare "+" has empty text, so it shows as "+ " with the trailing space show() adds.
    QTest::newRow("continuation, bare and with text") << QByteArray("+\r\n+ go ahead\r\n")
                                                      << QByteArrayList{"+ ", "+ go ahead"};
    QTest::newRow("fetch with flags and quoted escapes")
        << QByteArray("* 3 FETCH (UID 17 FLAGS (\\Seen \\*) X \"a\\\"b\\\\c\" E NIL)\r\n")
        << QByteArrayList{"* 3 FETCH (UID 17 FLAGS (\\Seen \\*) X \"a\"b\\c\" E NIL)"};
    // {9} counts the nine bytes ( " x CR LF ) " CR LF. The parentheses and quotes inside the
    // literal must not affect nesting or quoting.
    QTest::newRow("literal holding CR LF, parens and quotes")
        << QByteArray("* 1 FETCH (BODY[] {9}\r\n(\"x\r\n)\"\r\n UID 4)\r\n")
        << QByteArrayList{"* 1 FETCH (BODY[] \"(\"x\r\n)\"\r\n\" UID 4)"};
    QTest::newRow("section with spaces and parens stays one atom")
        << QByteArray("* 2 FETCH (BODY[HEADER.FIELDS (DATE FROM)] {3}\r\nabc UID 9)\r\n")
        << QByteArrayList{"* 2 FETCH (BODY[HEADER.FIELDS (DATE FROM)] \"abc\" UID 9)"};
    // The explicit length 35 keeps the embedded NUL byte. Without it, the char* constructor would
    // stop at the NUL, and likewise 24 for the expected text.
    QTest::newRow("non-synchronising and binary literals")
        << QByteArray("* 1 FETCH (A {2+}\r\nxy B ~{1}\r\n\0)\r\n", 35)
        << QByteArrayList{QByteArray("* 1 FETCH (A \"xy\" B \"\0\")", 24)};
    QTest::newRow("empty literal") << QByteArray("* 1 FETCH (BODY[] {0}\r\n)\r\n")
                                   << QByteArrayList{"* 1 FETCH (BODY[] \"\")"};
    QTest::newRow("list and search") << QByteArray("* LIST (\\Trash \\HasNoChildren) \"/\" Trash\r\n* SEARCH 2 4\r\n")
                                     << QByteArrayList{"* LIST (\\Trash \\HasNoChildren) \"/\" Trash", "* SEARCH 2 4"};
    // Exactly MaxDepth nested lists are accepted. The refusal rows show that one more is rejected.
    QTest::newRow("nesting at the limit") << QByteArray("* X " + QByteArray(ImapResponseParser::MaxDepth, '(')
                                                        + QByteArray(ImapResponseParser::MaxDepth, ')') + "\r\n")
                                          << QByteArrayList{"* X " + QByteArray(ImapResponseParser::MaxDepth, '(')
                                                            + QByteArray(ImapResponseParser::MaxDepth, ')')};
    QTest::newRow("QRESYNC select: modseqs, vanished earlier")
        << QByteArray("* OK [HIGHESTMODSEQ 90] x\r\n* VANISHED (EARLIER) 7,12:14\r\n"
                      "* 4 FETCH (UID 5 FLAGS (\\Seen) MODSEQ (88))\r\n")
        << QByteArrayList{"* OK [HIGHESTMODSEQ 90] x", "* VANISHED (EARLIER) 7,12:14",
                          "* 4 FETCH (UID 5 FLAGS (\\Seen) MODSEQ (88))"};
    QTest::newRow("NOMODSEQ and a bare VANISHED")
        << QByteArray("* OK [NOMODSEQ] none\r\n* VANISHED 1:*\r\n")
        << QByteArrayList{"* OK [NOMODSEQ] none", "* VANISHED 1:*"};
    // A bare LF must also end a line, not only CR LF.
    QTest::newRow("bare LF line ends") << QByteArray("* 4 EXISTS\n") << QByteArrayList{"* 4 EXISTS"};
}

void tst_ImapResponseParser::parses()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, expected);
    // Both feeding modes must give the same responses with no error.
    for (bool byteByByte : {false, true}) {
        QString error;
        const QByteArrayList got = parseAll(input, byteByByte, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(got, expected);
    }
}

void tst_ImapResponseParser::refuses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("reason");

    // 2147483648 is 2^31 bytes. The parser must refuse it from the announced size alone, before
    // any literal data arrives.
    QTest::newRow("literal announcing 2 GiB") << QByteArray("* 1 FETCH (BODY[] {2147483648}\r\n") << "literal of more";
    // Thirty digits would overflow any integer type, so the size must be refused rather than
    // wrapping to a small number.
    QTest::newRow("literal size of 30 digits") << QByteArray("* 1 FETCH (BODY[] {999999999999999999999999999999}\r\n")
                                               << "literal of more";
    // One byte above DefaultMaxLiteralBytes is refused.
    QTest::newRow("literal one above the limit")
        << QByteArray("* 1 FETCH (BODY[] {" + QByteArray::number(ImapResponseParser::DefaultMaxLiteralBytes + 1) + "}\r\n")
        << "literal of more";
    QTest::newRow("unbalanced close") << QByteArray("* 1 FETCH (UID 1))\r\n") << "unbalanced";
    QTest::newRow("list left open at the line end") << QByteArray("* 1 FETCH (UID 1\r\n") << "inside a list";
    // The line never ends, so the error must come as soon as the depth passes MaxDepth, without
    // waiting for CR LF.
    QTest::newRow("nesting one past the limit")
        << QByteArray("* X " + QByteArray(ImapResponseParser::MaxDepth + 1, '(')) << "nested deeper";
    // These three rows give no line end at all. The parser must stop once it has buffered more
    // than MaxLineBytes, whether inside the text, inside data values or inside the first word.
    QTest::newRow("endless line") << QByteArray("* OK " + QByteArray(ImapResponseParser::MaxLineBytes + 10, 'x'))
                                  << "longer than";
    QTest::newRow("endless data line") << QByteArray("* SEARCH " + QByteArray(ImapResponseParser::MaxLineBytes + 10, '1'))
                                       << "longer than";
    QTest::newRow("endless word after the tag") << QByteArray("* " + QByteArray(ImapResponseParser::MaxLineBytes + 10, 'O'))
                                                << "longer than";
    // Each "{0}\r\n" is 5 bytes, and MaxLineBytes / 5 + 10 copies come to more than MaxLineBytes +
    // 45 bytes. Empty literals must therefore still count toward the line limit.
    QTest::newRow("flood of empty literals")
        << QByteArray("* 1 FETCH (") + QByteArray("{0}\r\n").repeated(ImapResponseParser::MaxLineBytes / 5 + 10)
        << "longer than";
    QTest::newRow("tagged without status") << QByteArray("a1 FETCH 1\r\n") << "without a status";
    QTest::newRow("literal size not closed") << QByteArray("* 1 FETCH (X {12x}\r\n") << "malformed literal";
    QTest::newRow("code without bracket") << QByteArray("* OK [ALERT oops\r\n") << "without";
    QTest::newRow("control byte") << QByteArray("* 1 FETCH (\x01)\r\n") << "unexpected byte";
}

void tst_ImapResponseParser::refuses()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);
    QString error;
    // Refusals are checked with whole-input feeding only.
    parseAll(input, false, &error);
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_ImapResponseParser::largeLiteralIsWaitedForNotReparsed()
{
    // A 4 MiB literal arriving in 4 KiB reads: the parser waits for the
    // announced size and gives one response; quadratic re-parsing would
    // make this take minutes.
    const QByteArray body(4 * 1024 * 1024, 'm');
    const QByteArray input = "* 1 FETCH (UID 5 BODY[] {" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
    ImapResponseParser parser;
    ImapResponse r;
    QElapsedTimer clock;
    clock.start();
    // Exactly one next() per 4096-byte chunk. It must say NeedMore until the chunk that completes
    // the input, where at + 4096 >= input.size(), and only then give the response.
    for (qsizetype at = 0; at < input.size(); at += 4096) {
        parser.feed(input.mid(at, 4096));
        const auto got = parser.next(&r);
        QCOMPARE(got, at + 4096 >= input.size() ? ImapResponseParser::Result::Response
                                                 : ImapResponseParser::Result::NeedMore);
    }
    // values holds "1", "FETCH" and the parenthesised list, so index 2 is the list. The test
    // expects find("BODY[]") to yield the whole 4 MiB literal.
    QCOMPARE(r.values.at(2).find("BODY[]")->text.size(), body.size());
    QCOMPARE(r.values.at(2).find("UID")->text, QByteArray("5"));
}

void tst_ImapResponseParser::manyResponsesInOneRead()
{
    // 100,000 FETCH lines in one read come out one by one, in order; the
    // session, not the parser, decides how many one command may bring.
    QByteArray input;
    // 100,000 small FETCH lines fed in one go, each numbered and UID'd by its position.
    for (int i = 1; i <= 100000; ++i)
        input += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " FLAGS ())\r\n";
    ImapResponseParser parser;
    parser.feed(input);
    ImapResponse r;
    int n = 0;
    while (parser.next(&r) == ImapResponseParser::Result::Response) {
        ++n;
        // number() must match the running count, proving the responses come out in input order
        // with none skipped.
        QCOMPARE(r.number(), qint64(n));
    }
    QCOMPARE(n, 100000);
    // After the last response nothing may stay buffered.
    QCOMPARE(parser.pending(), 0);
}

QTEST_GUILESS_MAIN(tst_ImapResponseParser)
#include "tst_ImapResponseParser.moc"

/*
 * Table-driven tests for ReceivedMessageDecoder. The static helpers are tested one at a time:
 * header lookup, address lists, subject lines, encoded words, MIME body choice and inline image
 * links. decodeReceivedMessage is tested end to end through decode, which parses the raw bytes
 * with a fresh ComponentMessage. Most end-to-end checks loop over both worker kinds and expect the
 * same fields from each; extractMimeBody and attachment naming are where the kinds are expected to
 * differ. The helpers b64 and gb build encoded words and legacy-charset bytes for the data rows.
 */
#include "TestProfile.h"

#include "app/Language.h"
#include "component/ComponentMessage.h"
#include "retrieval/ReceivedMessageDecoder.h"
#include "secure/FormatErrorRelay.h"

#include <QDir>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

// Lets ReceiveWorkerKind be a data column in extractMimeBody_data.
Q_DECLARE_METATYPE(ReceiveWorkerKind)

using Decoder = ReceivedMessageDecoder;

namespace {

// Base64 text as a QString, used to build B-encoded words and base64 bodies.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Encodes with GB18030, a superset of GBK and GB2312. The same bytes therefore serve rows labelled
// gb2312 or gbk.
QByteArray gb(const QString &text)
{
    return QTextCodec::codecForName("GB18030")->fromUnicode(text);
}

ReceivedMailRecord decode(const QByteArray &raw, ReceiveWorkerKind kind = ReceiveWorkerKind::ThreadSSL)
{
    ComponentMessage message;
    message.ParseMessage(raw);
    ReceivedMailRecord record;
    // The id comes from the hash of the raw bytes, so identical input always gets the same id and
    // any changed byte gives another.
    record.mailid = QStringLiteral("unit-%1").arg(qHash(raw));
    // Unlike the corpus test, the raw bytes are always read as UTF-8 here, with no 8-bit fallback.
    Decoder::decodeReceivedMessage(message, QString::fromUtf8(raw), record, kind);
    return record;
}

} // namespace

class tst_ReceivedMessageDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void extractHeaderValue_data();
    void extractHeaderValue();
    void decodeAddressList_data();
    void decodeAddressList();
    void extractSubjectLine_data();
    void extractSubjectLine();
    void decodeEncodedWords_data();
    void decodeEncodedWords();
    void extractMimeBody_data();
    void extractMimeBody();
    void rewriteInlineImages_data();
    void rewriteInlineImages();
    void bodyChoice_data();
    void bodyChoice();
    void bothWorkersStoreTheSameHeaders_data();
    void bothWorkersStoreTheSameHeaders();
    void threadIds_data();
    void threadIds();
    void hostileHeadersAndStructure_data();
    void hostileHeadersAndStructure();
    void componentWorkerGivesNamesAnExtension();
    void shortEncryptedAttachmentStaysAFile();

private:
    TestProfile m_profile;
};

void tst_ReceivedMessageDecoder::initTestCase()
{
    QVERIFY(m_profile.isValid());
}

void tst_ReceivedMessageDecoder::extractHeaderValue_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString block = QStringLiteral("From: Alice <a@x.org>\r\nResent-From: r@x.org\r\nTo: b@y.org,\r\n"
                                         " c@z.org\r\nsubject: low\r\n");
    // The key starts with CRLF, yet the block's first line still matches, so a header at the very
    // start of the block is found.
    QTest::newRow("first-line-of-block") << block << "\r\nFrom:" << "Alice <a@x.org>";
    // "Resent-From:" contains "From:" but not right after a line break, so it does not match.
    QTest::newRow("resent-from-is-another-header") << "Resent-From: r@x.org\r\n" << "\r\nFrom:" << "";
    // Folded continuation lines come back raw, with their CRLF and leading blank.
    QTest::newRow("folded-lines-stay") << block << "\r\nTo:" << "b@y.org,\r\n c@z.org";
    QTest::newRow("any-letter-case") << block << "\r\nSubject:" << "low";
    QTest::newRow("absent") << block << "\r\nCc:" << "";
    QTest::newRow("empty-block") << "" << "\r\nFrom:" << "";
    QTest::newRow("colon-inside-the-value") << "From: \"Dr: Who\" <who@x.org>\r\nTo: t@x.org\r\n" << "\r\nFrom:"
                                            << "\"Dr: Who\" <who@x.org>";
    // The line "m>" starts without a blank and is still returned as part of the To value.
    QTest::newRow("fold-without-blank") << "To: Li <li@example.co\r\nm>\r\nDate: x\r\n" << "\r\nTo:"
                                        << "Li <li@example.co\r\nm>";
    // With duplicate headers the last one is returned.
    QTest::newRow("last-one-wins") << "Cc: one@x.org\r\nCc: two@x.org\r\n" << "\r\nCc:" << "two@x.org";
    // The empty line ends the header block, so the To inside the body is never seen.
    QTest::newRow("stops-at-empty-line") << "To: a@x.org\r\n\r\nTo: body@x.org\r\n" << "\r\nTo:" << "a@x.org";
}

void tst_ReceivedMessageDecoder::extractHeaderValue()
{
    QFETCH(QString, block);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(Decoder::extractHeaderValue(block, key), expected);
}

void tst_ReceivedMessageDecoder::decodeAddressList_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // Output entries are joined by ";", and a name keeps whatever spacing it had before the
    // bracket.
    QTest::newRow("name-blank-bracket") << "Bob <bob@x.org>" << "Bob <bob@x.org>";
    QTest::newRow("name-directly-before-bracket") << "Bob<bob@x.org>" << "Bob<bob@x.org>";
    QTest::newRow("bracket-only") << "<bob@x.org>" << "<bob@x.org>";
    QTest::newRow("bare") << "bob@x.org" << "bob@x.org";
    QTest::newRow("comma-list") << "a@x.org, Bob <b@x.org>" << "a@x.org;Bob <b@x.org>";
    // Empty entries between separators are dropped.
    QTest::newRow("semicolon-list-empty-entries") << "a@x.org;;b@x.org;" << "a@x.org;b@x.org";
    // Quotes are removed only after splitting, so a comma inside a quoted name does not split the
    // entry.
    QTest::newRow("quoted-name-with-comma") << "\"Wang, Li\" <li@x.org>, c@x.org" << "Wang, Li <li@x.org>;c@x.org";
    QTest::newRow("encoded-name") << "=?gb2312?B?" + b64(gb("张三")) + "?= <zs@x.org>" << QString::fromUtf8("张三 <zs@x.org>");
    QTest::newRow("encoded-name-in-quotes") << "\"=?utf-8?B?" + b64(QString::fromUtf8("李四").toUtf8()) + "?=\" <ls@x.org>"
                                            << QString::fromUtf8("李四 <ls@x.org>");
    // A display name equal to the address is cut to its local part.
    QTest::newRow("name-is-an-address") << "bob@x.org <bob@x.org>" << "bob <bob@x.org>";
    // Folding is removed even in the middle of a domain, giving one address.
    QTest::newRow("fold-inside-address") << "Li <li@example.co\r\n m>" << "Li <li@example.com>";
    QTest::newRow("fold-between-entries") << "a@x.org,\r\n Bob\r\n <b@x.org>" << "a@x.org;Bob <b@x.org>";
    // A group's name and its closing ";" vanish, and the members stay; a group with no members
    // yields nothing.
    QTest::newRow("group") << "Team: a@x.org, b@x.org;" << "a@x.org;b@x.org";
    QTest::newRow("undisclosed") << "undisclosed-recipients:;" << "";
    // A parenthesised comment after a bare address becomes the display name.
    QTest::newRow("comment-name") << "a@x.org (Ann Lee)" << "Ann Lee <a@x.org>";
    QTest::newRow("bracket-inside-quoted-name") << "\"a <b>\" <c@x.org>" << "a <b> <c@x.org>";
    QTest::newRow("colon-in-quoted-name") << "\"Dr: Who\" <who@x.org>" << "Dr: Who <who@x.org>";
    QTest::newRow("empty") << "" << "";
}

void tst_ReceivedMessageDecoder::decodeAddressList()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(Decoder::decodeAddressList(value), expected);
}

void tst_ReceivedMessageDecoder::extractSubjectLine_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("expected");
    // The value is trimmed at both ends.
    QTest::newRow("one-line") << "From: a@x\r\nSubject:  Hello \r\nTo: b@y\r\n" << "Hello";
    // Folded encoded words are kept raw; decoding happens later in decodeEncodedWords.
    QTest::newRow("folded-words") << "Subject: =?utf-8?B?5L2g?=\r\n =?utf-8?B?5aW9?=\r\nTo: b@y\r\n"
                                  << "=?utf-8?B?5L2g?=\r\n =?utf-8?B?5aW9?=";
    QTest::newRow("folded-plain-text") << "Subject: a long\r\n\tsubject\r\n" << "a long\r\n\tsubject";
    // A continuation line that starts with an encoded word gets a blank inserted, so it comes out
    // as a normal fold.
    QTest::newRow("words-at-line-start") << "Subject: =?utf-8?B?5L2g?=\r\n=?utf-8?B?5aW9?=\r\nTo: b@y\r\n"
                                         << "=?utf-8?B?5L2g?=\r\n =?utf-8?B?5aW9?=";
    QTest::newRow("reply-prefix-kept") << "Subject: Re: =?utf-8?B?5L2g?=\r\n" << "Re: =?utf-8?B?5L2g?=";
    QTest::newRow("lower-case-name") << "subject: low\r\n" << "low";
    QTest::newRow("absent") << "From: a@x\r\n" << "";
}

void tst_ReceivedMessageDecoder::extractSubjectLine()
{
    QFETCH(QString, block);
    QFETCH(QString, expected);
    QCOMPARE(Decoder::extractSubjectLine(block), expected);
}

void tst_ReceivedMessageDecoder::decodeEncodedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QByteArray utf8 = QString::fromUtf8("你好世界").toUtf8();
    QTest::newRow("b-gb2312") << "=?gb2312?B?" + b64(gb("会议")) + "?=" << QString::fromUtf8("会议");
    QTest::newRow("b-lower-case-encoding") << "=?GB2312?b?" + b64(gb("会议")) + "?=" << QString::fromUtf8("会议");
    // In Q encoding "_" stands for a blank, and =XX gives raw bytes.
    QTest::newRow("q-underscore-is-blank") << "=?utf-8?Q?a_b=E4=BD=A0?=" << QString::fromUtf8("a b你");
    // The UTF-8 bytes of 你好世界 are 12. left(4) holds 你 plus the first byte of 好, so neither word
    // decodes alone; the bytes must be joined before decoding.
    QTest::newRow("character-split-across-folded-words")
        << "=?utf-8?B?" + b64(utf8.left(4)) + "?=\r\n =?utf-8?B?" + b64(utf8.mid(4)) + "?=" << QString::fromUtf8("你好世界");
    QTest::newRow("text-around-words") << "Re: =?big5?B?" + b64(QTextCodec::codecForName("Big5")->fromUnicode(QString::fromUtf8("測試")))
                                              + "?= (2)"
                                       << QString::fromUtf8("Re: 測試 (2)");
    // Adjacent words in different charsets are each decoded, and the blank between them is
    // dropped.
    QTest::newRow("two-charsets") << "=?gbk?B?" + b64(gb("镕")) + "?= =?utf-8?Q?=E5=A0=83?=" << QString::fromUtf8("镕堃");
    QTest::newRow("plain-text-unchanged") << "nothing encoded" << "nothing encoded";
    // An unknown encoding letter leaves the word unchanged.
    QTest::newRow("broken-word-stays") << "=?utf-8?X?abc?=" << "=?utf-8?X?abc?=";
}

void tst_ReceivedMessageDecoder::decodeEncodedWords()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Decoder::decodeEncodedWords(text), expected);
}

void tst_ReceivedMessageDecoder::extractMimeBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ReceiveWorkerKind>("kind");
    QTest::addColumn<QString>("expected");
    const auto ssl = ReceiveWorkerKind::ThreadSSL;
    const auto component = ReceiveWorkerKind::ThreadReceive;

    const QString alternative = QStringLiteral(
        "preamble\r\n--b1\r\nContent-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n%1\r\n"
        "--b1\r\nContent-Type: text/html; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n%2\r\n--b1--\r\n")
                                    .arg(b64(gb("纯文本")), b64(gb("<p>超文本</p>")));
    // In multipart/alternative the HTML part wins over the plain one, for both worker kinds.
    QTest::newRow("html-part-of-alternative") << alternative << ssl << QString::fromUtf8("<p>超文本</p>");
    QTest::newRow("html-part-component-worker") << alternative << component << QString::fromUtf8("<p>超文本</p>");

    const QString nested = QStringLiteral(
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
        "--inner\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<p>=E4=BD=A0=E5=A5=BD long line=\r\n joined</p>\r\n--inner--\r\n"
        "--outer\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=x.html\r\n\r\n<p>not the body</p>\r\n"
        "--outer--\r\n");
    // The inner alternative is searched, and the quoted-printable soft break "=\r\n" is removed.
    // The outer HTML part marked as an attachment is not taken as the body.
    QTest::newRow("nested-quoted-printable") << nested << ssl << QString::fromUtf8("<p>你好 long line joined</p>");

    const QString plainOnly = QStringLiteral("--p\r\nContent-Type: text/plain; charset=utf-8\r\n\r\na < b\r\nnext\r\n--p--\r\n");
    // A plain-only body is HTML-escaped and each CRLF becomes <br>.
    QTest::newRow("plain-part-as-html") << plainOnly << ssl << "a &lt; b<br>next";

    const QString wrongLabel = QStringLiteral("--w\r\nContent-Type: text/html; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n%1\r\n--w--\r\n")
                                   .arg(b64(QString::fromUtf8("<p>其实是UTF-8，对吧</p>").toUtf8()));
    // Bytes labelled gb2312 that are really UTF-8 still come out as the right text.
    QTest::newRow("wrong-charset-label-repaired") << wrongLabel << ssl << QString::fromUtf8("<p>其实是UTF-8，对吧</p>");

    // Lines of dashes in text without MIME structure are not treated as part boundaries.
    QTest::newRow("rules-in-running-text-are-no-boundary") << QStringLiteral("a\r\n---\r\nb\r\n---\r\nc") << ssl
                                                           << "a<br>---<br>b<br>---<br>c";
    QTest::newRow("attachments-only") << QStringLiteral("--a\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--a--\r\n")
                                      << ssl << "";
    // Base64 that decodes to binary, such as a PNG header of 16 bytes, is returned as it was
    // given.
    QTest::newRow("binary-base64-is-no-text") << b64(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)) << ssl
                                              << b64(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    QTest::newRow("bare-base64") << b64(QString::fromUtf8("没有结构的正文").toUtf8()) << ssl
                                 << QString::fromUtf8("没有结构的正文");
    QTest::newRow("bare-8bit-text") << QString::fromUtf8("已经读好的文字\r\n第二行") << ssl
                                    << QString::fromUtf8("已经读好的文字<br>第二行");
    // A leading byte-order mark is stripped.
    QTest::newRow("bare-html-with-bom") << QString::fromUtf8("\xEF\xBB\xBF<html><body>x</body></html>") << ssl
                                        << "<html><body>x</body></html>";
    QTest::newRow("empty") << "" << ssl << "";

    // Bytes that no charset reads: the libcurl worker keeps the input when
    // decoding only adds garbling; the component worker has no such check.
    const QString garbled = QStringLiteral("--g\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n%1\r\n--g--\r\n")
                                .arg(b64(QByteArray("ok \xff\xfe\xff\xff bad")));
    QTest::newRow("worse-after-decoding-ssl") << garbled << ssl << garbled;
    QTest::newRow("worse-after-decoding-component") << garbled << component
                                                    << QStringLiteral("ok \uFFFD\uFFFD\uFFFD\uFFFD bad");
}

void tst_ReceivedMessageDecoder::extractMimeBody()
{
    QFETCH(QString, text);
    QFETCH(ReceiveWorkerKind, kind);
    QFETCH(QString, expected);
    const QString body = Decoder::extractMimeBody(text, kind);
    // The exact number of replacement characters is not pinned down, so the component-worker row
    // only checks the readable prefix and that some U+FFFD is present.
    if (expected.contains(QChar(0xFFFD)))
        QVERIFY2(body.startsWith(QLatin1String("ok ")) && body.contains(QChar(0xFFFD)), qPrintable(body));
    else
        QCOMPARE(body, expected);
}

void tst_ReceivedMessageDecoder::rewriteInlineImages_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    // %1 logo, %2 image10, %3 the file with a blank in its name
    QTest::newRow("by-content-id") << "<img src=\"cid:logo@x\">" << "<img src=\"%1\">";
    // Tag name, attribute name and the cid: prefix all match in any letter case.
    QTest::newRow("content-id-any-case-prefix") << "<IMG alt=a SRC=\"CID:logo@x\">" << "<IMG alt=a SRC=\"%1\">";
    // A reference can match a saved file's name. Single quotes are rewritten to double quotes.
    QTest::newRow("by-name-single-quotes") << "<img src='image10.png'>" << "<img src=\"%2\">";
    // Matching is exact, so "image1" does not pick "image10".
    QTest::newRow("no-prefix-match") << "<img src=\"cid:image1\">" << "<img src=\"cid:image1\">";
    QTest::newRow("remote-untouched") << "<img src=\"http://x/logo.png\">" << "<img src=\"http://x/logo.png\">";
    QTest::newRow("empty-reference") << "<img src=\"cid:\">" << "<img src=\"cid:\">";
    // The blank in the saved path is written as %20 in the URL.
    QTest::newRow("blank-in-name-encoded") << "<img src=\"cid:my pic\">" << "<img src=\"%3\">";
    QTest::newRow("several") << "<p>a</p><img src=\"cid:logo@x\"><img src=\"cid:image10\">"
                             << "<p>a</p><img src=\"%1\"><img src=\"%2\">";
    // Only an img src is rewritten; an anchor href to the same cid is left alone.
    QTest::newRow("not-an-image") << "<a href=\"cid:logo@x\">x</a>" << "<a href=\"cid:logo@x\">x</a>";
}

void tst_ReceivedMessageDecoder::rewriteInlineImages()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    const QList<Decoder::SavedAttachment> saved{
        {"/p/Download/m/logo.png", "logo.png", "logo@x"},
        {"/p/Download/m/image10.png", "image10.png", "image10"},
        {"/p/Download/m/my pic.jpg", "my pic.jpg", "my pic"},
    };
    ReceivedMailRecord record;
    record.content = content;
    Decoder::rewriteInlineImages(record, saved);
    QCOMPARE(record.content, QString(expected).replace("%1", "file:///p/Download/m/logo.png")
                                 .replace("%2", "file:///p/Download/m/image10.png")
                                 .replace("%3", "file:///p/Download/m/my%20pic.jpg"));
}

void tst_ReceivedMessageDecoder::bodyChoice_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("normal");
    const QByteArray head = "From: a@x.org\r\nTo: b@y.org\r\nSubject: s\r\n";
    // Without a Content-Type the body is taken as plain text, and CRLF turns into <br>.
    QTest::newRow("plain-crlf-to-br") << head + "\r\nline 1\r\nline 2" << "line 1<br>line 2" << true;
    // A body of just "-" gives empty content.
    QTest::newRow("body-of-one-dash-unused") << head + "\r\n-" << "" << true;
    // A header name inside running body text is not read as a header.
    QTest::newRow("content-type-in-running-text-kept")
        << head + "\r\nSet the Content-Type: header right." << "Set the Content-Type: header right." << true;
    // In HTML bodies this font family is replaced by another one.
    QTest::newRow("helvetica-replaced")
        << head + "Content-Type: text/html\r\n\r\n<p style=\"font-family:Helvetica\">x</p>"
        << "<p style=\"font-family:Microsoft Yahei\">x</p>" << true;
    QTest::newRow("attachment-only-message-has-no-body")
        << head + "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
        << "" << true;
    // HTML that does not decode is kept with its replacement characters, and the mail is flagged
    // as not normal.
    QTest::newRow("undecodable-html-kept-as-read")
        << head + "Content-Type: text/html; charset=utf-8\r\n\r\n<p>\xff\xff\xff</p>" << "<p>\uFFFD\uFFFD\uFFFD</p>" << false;
}

void tst_ReceivedMessageDecoder::bodyChoice()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, content);
    QFETCH(bool, normal);
    const ReceivedMailRecord record = decode(raw);
    QCOMPARE(record.content, content);
    QCOMPARE(record.isnormalmail, normal);
}

void tst_ReceivedMessageDecoder::bothWorkersStoreTheSameHeaders_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("complete");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("subject");
    const QByteArray to = "To: Bob <bob@y.org>\r\n";
    // Each value is decoded from its own bytes: a GBK name next to a UTF-8
    // subject must not drag the subject into GB18030 (nor the other way).
    QTest::newRow("raw-gbk-name-utf8-subject")
        << QByteArray("From: ") + gb("张三") + " <zs@x.org>\r\n" + to + "Subject: " + QString::fromUtf8("你好").toUtf8() + "\r\n"
        << QString::fromUtf8("张三 ") << QString::fromUtf8("张三 <zs@x.org>") << "Bob <bob@y.org>" << "" << QString::fromUtf8("你好");
    // With duplicates, From and Cc take the last header but Subject takes the first.
    QTest::newRow("duplicate-headers-last-address-first-subject")
        << QByteArray("From: One <one@x.org>\r\nFrom: Two <two@x.org>\r\n") + to + "Cc: c1@x.org\r\nCc: c2@x.org\r\n"
               "Subject: first\r\nSubject: second\r\n"
        << "Two " << "Two <two@x.org>" << "Bob <bob@y.org>" << "c2@x.org" << "first";
    QTest::newRow("comment-name")
        << QByteArray("From: ann@x.org (Ann Lee)\r\n") + to + "Subject: s\r\n"
        << "Ann Lee " << "Ann Lee <ann@x.org>" << "Bob <bob@y.org>" << "" << "s";
    // With no display name, sendercomplete is the local part glued to the bracketed address, and
    // the nick is empty.
    QTest::newRow("cc-folded-without-blank-mid-domain")
        << QByteArray("From: a@x.org\r\n") + to + "Cc: Li <li@example.co\r\nm>, d@x.org\r\nSubject: s\r\n"
        << "" << "a<a@x.org>" << "Bob <bob@y.org>" << "Li <li@example.com>;d@x.org" << "s";
    // Encoded words on a continuation line without a leading blank are still joined into one
    // subject.
    QTest::newRow("subject-words-continued-without-blank")
        << QByteArray("From: a@x.org\r\n") + to + "Subject: =?utf-8?B?5L2g?=\r\n=?utf-8?Q?=E5=A5=BD?=\r\n"
        << "" << "a<a@x.org>" << "Bob <bob@y.org>" << "" << QString::fromUtf8("你好");
    // Quotes around an encoded word protect the decoded comma from splitting the sender.
    QTest::newRow("encoded-name-with-comma-in-quotes")
        << QByteArray("From: \"=?utf-8?B?") + QString::fromUtf8("王, 五").toUtf8().toBase64() + "?=\" <w@x.org>\r\n" + to
               + "Subject: s\r\n"
        << QString::fromUtf8("王, 五 ") << QString::fromUtf8("王, 五 <w@x.org>") << "Bob <bob@y.org>" << "" << "s";
}

void tst_ReceivedMessageDecoder::bothWorkersStoreTheSameHeaders()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, nick);
    QFETCH(QString, complete);
    QFETCH(QString, receiver);
    QFETCH(QString, cc);
    QFETCH(QString, subject);
    for (const ReceiveWorkerKind kind : {ReceiveWorkerKind::ThreadSSL, ReceiveWorkerKind::ThreadReceive}) {
        const ReceivedMailRecord record = decode(head + "\r\nbody\r\n", kind);
        QCOMPARE(record.sendernick, nick);
        QCOMPARE(record.sendercomplete, complete);
        QCOMPARE(record.receiver, receiver);
        QCOMPARE(record.cc, cc);
        QCOMPARE(record.subject, subject);
    }
}

void tst_ReceivedMessageDecoder::threadIds_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QStringList>("references");
    // Angle brackets are stripped from ids, and References keeps its order across folded lines.
    QTest::newRow("chain") << QByteArray("Message-ID: <c@x.org>\r\nIn-Reply-To: <b@x.org>\r\n"
                                         "References: <a@x.org>\r\n <b@x.org>\r\n")
                           << "c@x.org" << QStringList{"a@x.org", "b@x.org"};
    // Without References, In-Reply-To supplies the list and the trailing comment is dropped; the
    // Message-Id header matches in any letter case.
    QTest::newRow("in-reply-to only") << QByteArray("Message-Id: <c@x.org>\r\nIn-Reply-To: <b@x.org> (old client)\r\n")
                                      << "c@x.org" << QStringList{"b@x.org"};
    QTest::newRow("none") << QByteArray() << "" << QStringList{};
    // An id without angle brackets is not taken.
    QTest::newRow("no brackets is no id") << QByteArray("Message-ID: c@x.org\r\n") << "" << QStringList{};
}

// Kept so that an answer names the mail it answers.
void tst_ReceivedMessageDecoder::threadIds()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, messageId);
    QFETCH(QStringList, references);
    for (const ReceiveWorkerKind kind : {ReceiveWorkerKind::ThreadSSL, ReceiveWorkerKind::ThreadReceive}) {
        const ReceivedMailRecord record =
            decode("From: a@x.org\r\nTo: b@y.org\r\nSubject: s\r\n" + head + "\r\nbody\r\n", kind);
        QCOMPARE(record.messageId, messageId);
        QCOMPARE(record.references, references);
    }
}

void tst_ReceivedMessageDecoder::hostileHeadersAndStructure_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("content");

    // Each of these made one step cost the input's length squared or ran
    // the walk as deep as the input went.
    QTest::newRow("unterminated-encoded-words")
        << QByteArray("From: a@x.org\r\nSubject: ") + QByteArray("=?a?B?b ").repeated(8000) + "\r\n\r\nbody"
        << QString::fromLatin1(QByteArray("=?a?B?b ").repeated(8000)).trimmed() << "body";
    // 200000 colons after the address must not stop the subject or body from being read.
    QTest::newRow("long-address-after-at-with-colons")
        << QByteArray("From: a@x.org") + QByteArray(":").repeated(200000) + "\r\nSubject: s\r\n\r\nbody" << "s" << "body";
    // Parts without headers, nested past the walker's limit, inside a
    // message whose declared boundary matches nothing: only the raw repair
    // reads it, and it must give up on the depth, not on the stack.
    QByteArray nested = "From: a@x.org\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=none\r\n\r\n";
    for (int i = 0; i < 2000; ++i)
        nested += "--n" + QByteArray::number(i) + "\r\nContent-Type: multipart/mixed; boundary=n" + QByteArray::number(i + 1)
            + "\r\n\r\n";
    nested += "--n2000\r\nContent-Type: text/html\r\n\r\n<p>deepest</p>\r\n";
    for (int i = 2000; i >= 0; --i)
        nested += "--n" + QByteArray::number(i) + "--\r\n";
    // An empty expected content means only the "deepest" check applies.
    QTest::newRow("raw-parts-nested-too-deep") << nested << "s" << "";
}

void tst_ReceivedMessageDecoder::hostileHeadersAndStructure()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, subject);
    QFETCH(QString, content);
    for (const ReceiveWorkerKind kind : {ReceiveWorkerKind::ThreadSSL, ReceiveWorkerKind::ThreadReceive}) {
        const ReceivedMailRecord record = decode(raw, kind);
        QCOMPARE(record.subject, subject);
        QVERIFY2(!record.content.contains(QLatin1String("deepest")), qPrintable(record.content.left(200)));
        // Rows with empty expected content skip the exact comparison.
        if (!content.isEmpty())
            QCOMPARE(record.content, content);
    }
}

void tst_ReceivedMessageDecoder::componentWorkerGivesNamesAnExtension()
{
    const QByteArray raw = "From: a@x.org\r\nTo: b@y.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                           "--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                           "--m\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename=\"photojpg\"\r\n\r\nJ\r\n"
                           "--m\r\nContent-Type: image/bmp\r\nContent-Disposition: attachment; filename=\"screenbmp\"\r\n\r\nB\r\n"
                           "--m--\r\n";
    QStringList names;
    // The component worker gives each name an extension. "photojpg" becomes "photo.jpg", while
    // "screenbmp" is saved as "11.bmp".
    for (const QString &path : decode(raw, ReceiveWorkerKind::ThreadReceive).attachment.split("\r\n"))
        names << QFileInfo(path).fileName();
    QCOMPARE(names, QStringList({"photo.jpg", "11.bmp"}));
    names.clear();
    // Appending a blank changes the hash, so this decode gets its own mail id. The libcurl worker
    // keeps the names as written.
    for (const QString &path : decode(raw + " ", ReceiveWorkerKind::ThreadSSL).attachment.split("\r\n"))
        names << QFileInfo(path).fileName();
    QCOMPARE(names, QStringList({"photojpg", "screenbmp"}));
}

void tst_ReceivedMessageDecoder::shortEncryptedAttachmentStaysAFile()
{
    // Too short to be an encrypted mail: the format error is reported and
    // the file is kept instead of emptying the mail.
    const QByteArray raw = "From: Alice <a@x.org>\r\nTo: b@y.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                           "--m\r\nContent-Type: text/html\r\n\r\n<p>notice</p>\r\n"
                           "--m\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename=\"20240101000000000.tervalin\"\r\n\r\nshort\r\n--m--\r\n";
    // The spy catches the single format error the too-short attachment must raise.
    QSignalSpy formatErrors(FormatErrorRelay::instance(), &FormatErrorRelay::signalFormatError);
    const ReceivedMailRecord record = decode(raw);
    QCOMPARE(formatErrors.size(), 1);
    // The mail is not marked encrypted. The attachment's base name is still recorded, and the HTML
    // part stays the content.
    QCOMPARE(record.isencrypt, 0);
    QCOMPARE(record.encryptedattachname, QStringLiteral("20240101000000000"));
    QCOMPARE(record.content, QStringLiteral("<p>notice</p>"));
    QVERIFY(record.attachmark);
    // The attachment is kept under its own name and holds exactly the bytes from the message.
    QCOMPARE(QFileInfo(record.attachment).fileName(), QStringLiteral("20240101000000000.tervalin"));
    QFile saved(record.attachment);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("short"));
}

QTEST_GUILESS_MAIN(tst_ReceivedMessageDecoder)
#include "tst_ReceivedMessageDecoder.moc"

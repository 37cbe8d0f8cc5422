/*
 * Checks ComponentMessage in both directions: parsing raw mail into subject, sender, recipients,
 * bodies, headers and attachments, and composing outgoing text from setters through MailDataBytes
 * or MailData. Composed text is usually parsed back by a second ComponentMessage and compared with
 * what went in. Fixtures are read from the MAILCLIENT_COMPONENT_DATA folder, while files to attach
 * are written into one temporary folder that lives for the whole run. MailCharset is also called
 * directly for the choice between the preferred charset and UTF-8.
 */
#include "component/ComponentMessage.h"
#include "component/MailCharset.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Returns an empty array when the file cannot be opened, which is why initTestCase checks the main
// fixture before tests depend on it.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(MAILCLIENT_COMPONENT_DATA "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes from, from + 1 and so on, cast to char so values past 127 keep their bits; counting(1, 3)
// is 01 02 03, and counting(0, 256) holds every byte value once.
QByteArray counting(int from, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(from + i);
    return bytes;
}

// The header block of composed text, unfolded, for looking at one header.
QString headerLine(const QByteArray &mime, const QByteArray &name)
{
    // Everything before the first blank line; with none, indexOf gives -1 and left(-1) keeps the
    // whole text.
    const QByteArray block = mime.left(mime.indexOf("\r\n\r\n"));
    QByteArray unfolded = block;
    // Joins folded lines, so "Subject: a\r\n b" becomes "Subject: a b".
    unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
    // Lines split on LF keep their CR, which trimmed() removes; the colon after the name keeps it
    // from matching a longer header name that starts the same way. The first match wins, and no
    // match gives an empty string.
    for (const QByteArray &line : unfolded.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return QString::fromLatin1(line.trimmed());
    return QString();
}

} // namespace

class tst_ComponentMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // First, so that the first use of GMime in the process is a concurrent one.
    void parsesOnSeveralThreadsAtOnce();

    // Parsing received mail.
    void charsetsOfReceivedText_data();
    void charsetsOfReceivedText();
    void outlookMessageWithGbkInGb2312();
    void lfLineEndsNoDateUndeclaredUtf8();
    void forwardedMessageStaysOneAttachment();
    void emlAttachmentGoesAsMessagePart();
    void unnamedInlinePictureIsNamedByContentId();
    void emptyAndBrokenInputGiveEmptyProperties_data();
    void emptyAndBrokenInputGiveEmptyProperties();
    void hostileStructureIsCutShort();
    void saveToFileTakesBackslashPaths();

    // Composing outgoing mail.
    void charsetChoice_data();
    void charsetChoice();
    void composedTextIsPlainAsciiWithCrLf();
    void roundTripThroughParse();
    void bccNeverReachesAHeader();
    void inlineContentIdsAreFileNamesMadeUnique();
    void unreadableAttachmentAddsNothing();
    void dateAndMessageIdStayFixed();
    void plainAndHtmlBodiesBecomeAlternatives();
    void htmlMetaCharsetNamesTheWrittenCharset_data();
    void htmlMetaCharsetNamesTheWrittenCharset();

private:
    // One folder for the whole run; a later write under the same name replaces the earlier file.
    QTemporaryDir m_dir;
    QString writeFile(const QString &name, const QByteArray &bytes);
};

void tst_ComponentMessage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(!fixture("outlook-gbk-in-gb2312-related.eml").isEmpty());
}

QString tst_ComponentMessage::writeFile(const QString &name, const QByteArray &bytes)
{
    // Returns the full path of the written file, or an empty string when it cannot be opened for
    // writing.
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

void tst_ComponentMessage::parsesOnSeveralThreadsAtOnce()
{
    // Receive workers of several accounts parse at the same time.
    const QByteArray raw = fixture("outlook-gbk-in-gb2312-related.eml");
    // Four threads run 25 rounds each; each round parses the fixture and composes and reparses a
    // subject, and the count rises only when every check of that round holds, so 100 means no
    // round failed.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // raw and good are captured by reference; both outlive the threads, which are joined
        // before the check.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ComponentMessage message;
                ComponentMessage composed;
                composed.setCharset(QStringLiteral("gb2312"));
                composed.setEnableCharsetTranslation(true);
                composed.setSubject(QStringLiteral("线程"));
                ComponentMessage back;
                if (message.ParseMessage(raw) && message.Subject() == QStringLiteral("关于镕基的报告")
                    && message.Attachments().Count() == 2 && back.ParseMessage(composed.MailDataBytes())
                    && back.Subject() == QStringLiteral("线程"))
                    ++good;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(good.load(), 100);
}

void tst_ComponentMessage::charsetsOfReceivedText_data()
{
    // Each row gives a charset label, bytes in that charset and the text they must decode to; the
    // quoted row puts the label in quotes, as a Content-Type parameter may carry it.
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Byte values written out, so the test does not lean on the decoder
    // it checks.
    QTest::newRow("gb2312") << QByteArray("gb2312") << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
    // 镕 is not in GB2312; mail labelled gb2312 carries it all the same.
    QTest::newRow("gbk-char-labelled-gb2312") << QByteArray("gb2312") << QByteArray("\xE9\x46\xBB\xF9")
                                              << QStringLiteral("镕基");
    QTest::newRow("gbk") << QByteArray("GBK") << QByteArray("\xE9\x46\xBB\xF9") << QStringLiteral("镕基");
    QTest::newRow("gb18030-four-byte") << QByteArray("gb18030") << QByteArray("\x81\x39\xEE\x39\x94\x39\xFC\x36")
                                       << QStringLiteral("㐀😀");
    QTest::newRow("big5") << QByteArray("big5") << QByteArray("\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5")
                          << QStringLiteral("繁體中文");
    QTest::newRow("utf-8") << QByteArray("utf-8") << QStringLiteral("中文 😀").toUtf8() << QStringLiteral("中文 😀");
    QTest::newRow("quoted-label") << QByteArray("\"GB2312\"") << QByteArray("\xD6\xD0") << QStringLiteral("中");
}

void tst_ComponentMessage::charsetsOfReceivedText()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    const QByteArray bare = label;
    // An encoded word cannot carry the quotes, so they are dropped there, while the Content-Type
    // lines below keep the label as given.
    const QByteArray word = "=?" + QByteArray(bare).replace('"', "") + "?B?" + bytes.toBase64() + "?=";
    // The same bytes arrive four ways, as encoded words in From and Subject, as an 8bit plain part
    // and as a base64 HTML part, and each must give the same text.
    const QByteArray raw = "From: " + word + " <a@example.org>\r\n"
                           "To: b@example.org\r\n"
                           "Subject: " + word + "\r\n"
                           "Content-Type: multipart/alternative; boundary=x\r\n\r\n"
                           "--x\r\nContent-Type: text/plain; charset=" + label + "\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n" + bytes + "\r\n"
                           "--x\r\nContent-Type: text/html; charset=" + label + "\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n"
                           "--x--\r\n";
    ComponentMessage message;
    QVERIFY(message.ParseMessage(raw));
    QCOMPARE(message.Subject(), text);
    QCOMPARE(message.FromName(), text);
    QCOMPARE(message.From(), QStringLiteral("a@example.org"));
    QCOMPARE(message.HTMLBody(), text);
    QCOMPARE(message.Body(), text);
}

void tst_ComponentMessage::outlookMessageWithGbkInGb2312()
{
    const QByteArray raw = fixture("outlook-gbk-in-gb2312-related.eml");
    ComponentMessage message;
    QVERIFY(message.ParseMessage(raw));

    // The header date is in UTC and Date() gives local time, so the expected value is converted
    // too and the test holds in any time zone.
    QCOMPARE(message.Date(), QDateTime(QDate(2019, 9, 3), QTime(1, 58, 7), Qt::UTC).toLocalTime());
    QCOMPARE(message.From(), QStringLiteral("zhu@example.cn"));
    QCOMPARE(message.FromName(), QStringLiteral("朱镕基"));
    QCOMPARE(message.Subject(), QStringLiteral("关于镕基的报告"));
    // To and Cc addresses are joined by ';' with no spaces; Item(2) is the Cc one.
    QCOMPARE(message.RecipientsString(),
             QStringLiteral("zhang@test.local;li@test.local;wang@test.local"));
    QCOMPARE(message.Recipients().Item(0).name, QStringLiteral("张三"));
    QCOMPARE(message.Recipients().Item(1).name, QStringLiteral("Li, Si"));
    QCOMPARE(message.Recipients().Item(2).kind, ComponentRecipients::Cc);
    QCOMPARE(message.ContentType(), QStringLiteral("multipart/mixed"));
    // Size is the byte count of the input as given.
    QCOMPARE(message.Size(), qint64(raw.size()));
    QCOMPARE(message.HTMLBody(),
             QStringLiteral("<html><body><p>朱镕基同志：</p><img src=\"cid:image001.jpg@01D5A1B2.C3D4E5F0\"></body></html>"));
    QCOMPARE(message.Body(), QStringLiteral("朱镕基同志：\r\n第二行"));

    // The header block as received; values raw, unfolded.
    const QString block = message.Headers().Text();
    QVERIFY(block.startsWith(QStringLiteral("Received: from mx.example.cn")));
    QVERIFY(block.endsWith(QStringLiteral("X-Mailer: Microsoft Outlook 16.0\r\n")));
    QVERIFY(block.contains(QStringLiteral("\r\nFrom: =?gb2312?B?")));
    // GetHeader matches the name without regard to case and returns the value still encoded; an
    // absent header gives an empty string.
    QCOMPARE(message.Headers().GetHeader(QStringLiteral("cc")), QStringLiteral("wang@test.local"));
    QCOMPARE(message.Headers().GetHeader(QStringLiteral("Subject")),
             QStringLiteral("=?gb2312?B?udjT2ulGu/m1xA==?= =?gb2312?B?sai45g==?="));
    QCOMPARE(message.Headers().GetHeader(QStringLiteral("X-Missing")), QString());
    QVERIFY(message.BodyText().startsWith(QStringLiteral("This is a multipart message in MIME format.\r\n")));
    QVERIFY(message.BodyText().endsWith(QStringLiteral("------=_NextPart_000_0001_01D5A1B2.C3D4E5F0--\r\n")));

    QCOMPARE(message.Attachments().Count(), 2);
    const ComponentAttachment picture = message.Attachments().Item(0);
    QCOMPARE(picture.Name(), QStringLiteral("image001.jpg"));
    QCOMPARE(picture.ContentType(), QStringLiteral("image/jpeg"));
    QCOMPARE(picture.ContentID(), QStringLiteral("image001.jpg@01D5A1B2.C3D4E5F0"));
    QVERIFY(picture.isInline());
    // 4 + 200 + 2 bytes, the 206 checked next.
    QCOMPARE(picture.Data(), QByteArray("\xFF\xD8\xFF\xE0") + counting(0, 200) + QByteArray("\xFF\xD9"));
    QCOMPARE(picture.Size(), qint64(206));

    const ComponentAttachment sheet = message.Attachments().Item(1);
    QCOMPARE(sheet.Name(), QStringLiteral("镕基报表.xls"));
    QCOMPARE(sheet.ContentType(), QStringLiteral("application/vnd.ms-excel"));
    QVERIFY(!sheet.isInline());
    // 3 × 256 = 768 bytes.
    QCOMPARE(sheet.Data(), counting(0, 256).repeated(3));
    // An index past the last attachment gives an attachment with an empty name instead of failing.
    QCOMPARE(message.Attachments().Item(2).Name(), QString());
}

void tst_ComponentMessage::lfLineEndsNoDateUndeclaredUtf8()
{
    ComponentMessage message;
    QVERIFY(message.ParseMessage(fixture("no-date-lf-line-ends-undeclared-utf8.eml")));
    // A mail without a Date header gets noDate(), whose year is 1899.
    QCOMPARE(message.Date().date().year(), 1899);
    QCOMPARE(message.Date(), ComponentMessage::noDate());
    // The body keeps its bare LF line ends and decodes as UTF-8 though the header declares
    // us-ascii.
    QCOMPARE(message.Body(), QStringLiteral("Grüße, 你好\nsecond line\n"));
    QCOMPARE(message.HTMLBody(), QString());
    QCOMPARE(message.FromName(), QStringLiteral("Plain Sender"));
    QCOMPARE(message.Subject(), QStringLiteral("a subject that goes on"));
    // GetHeader unfolds the value and keeps the fold's tab, while Text() below keeps the folds
    // themselves.
    QCOMPARE(message.Headers().GetHeader(QStringLiteral("To")), QStringLiteral("one@test.local,\ttwo@test.local"));
    // Callers look for "\r\n" + name: the block comes with CR LF throughout.
    QCOMPARE(message.Headers().Text(),
             QStringLiteral("From: Plain Sender <plain@example.org>\r\nTo: one@test.local,\r\n\ttwo@test.local\r\n"
                            "Subject: a subject that\r\n goes on\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n"));
    QCOMPARE(message.BodyText(), QStringLiteral("Grüße, 你好\nsecond line\n"));
    QCOMPARE(message.ContentType(), QStringLiteral("text/plain"));
}

void tst_ComponentMessage::forwardedMessageStaysOneAttachment()
{
    // A message/rfc822 part stays a single attachment named after its inner subject plus ".eml",
    // and its Data is the whole inner mail, parseable on its own.
    ComponentMessage message;
    QVERIFY(message.ParseMessage(fixture("forwarded-message-rfc822.eml")));
    QCOMPARE(message.Body(), QStringLiteral("see below"));
    QCOMPARE(message.HTMLBody(), QString());
    QCOMPARE(message.Attachments().Count(), 1);
    const ComponentAttachment inner = message.Attachments().Item(0);
    QCOMPARE(inner.Name(), QStringLiteral("Inner subject.eml"));
    QCOMPARE(inner.ContentType(), QStringLiteral("message/rfc822"));

    ComponentMessage reparsed;
    QVERIFY(reparsed.ParseMessage(inner.Data()));
    QCOMPARE(reparsed.Subject(), QStringLiteral("Inner subject"));
    // The line break before a boundary belongs to the boundary.
    QCOMPARE(reparsed.HTMLBody(), QStringLiteral("<p>inner body</p>"));
}

void tst_ComponentMessage::emlAttachmentGoesAsMessagePart()
{
    // 8-bit text and a line that base64 would hide: the mail goes as it is.
    const QByteArray original = "From: Ann <ann@test.local>\r\nSubject: =?UTF-8?B?5Lya6K6u?=\r\n"
                                "Message-ID: <inner@test.local>\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n\xe4\xbc\x9a\xe8\xae\xae plans\r\n";
    ComponentMessage message;
    message.setFrom(QStringLiteral("alice@test.local"));
    message.AddRecipient(QStringLiteral("bob@test.local"));
    message.setHTMLBody(QStringLiteral("<p>see attached</p>"));
    // AddAttachment returns the name the attachment goes by, here the file name.
    QCOMPARE(message.AddAttachment(writeFile(QStringLiteral("会议.eml"), original)), QStringLiteral("会议.eml"));
    const QByteArray mime = message.MailDataBytes();
    QVERIFY2(mime.contains("Content-Type: message/rfc822"), mime.constData());
    QVERIFY2(mime.contains("\xe4\xbc\x9a\xe8\xae\xae plans"), mime.constData());
    // No base64 form of the original appears, checked by its first 40 base64 characters.
    QVERIFY(!mime.contains(original.toBase64().left(40)));

    ComponentMessage back;
    QVERIFY(back.ParseMessage(mime));
    QCOMPARE(back.Attachments().Count(), 1);
    QCOMPARE(back.Attachments().Item(0).ContentType(), QStringLiteral("message/rfc822"));
    QCOMPARE(back.Attachments().Item(0).Name(), QStringLiteral("会议.eml"));
    ComponentMessage inner;
    QVERIFY(inner.ParseMessage(back.Attachments().Item(0).Data()));
    QCOMPARE(inner.Subject(), QStringLiteral("会议"));
}

void tst_ComponentMessage::unnamedInlinePictureIsNamedByContentId()
{
    // Encoded subject, sender and attachment names must come back as their Unicode text, emoji
    // included.
    ComponentMessage message;
    QVERIFY(message.ParseMessage(fixture("unnamed-inline-picture-rfc2231-name.eml")));
    QCOMPARE(message.Subject(), QStringLiteral("café 😀"));
    QCOMPARE(message.FromName(), QStringLiteral("李四"));
    QCOMPARE(message.Date(), QDateTime(QDate(2023, 1, 1), QTime(17, 0), Qt::UTC).toLocalTime());
    QCOMPARE(message.HTMLBody(),
             QStringLiteral("<p>café 😀 <img src=\"cid:logo@example.org\"></p><p>next</p>"));
    QCOMPARE(message.Attachments().Count(), 2);
    const ComponentAttachment picture = message.Attachments().Item(0);
    QCOMPARE(picture.ContentID(), QStringLiteral("logo@example.org"));
    QVERIFY(picture.isInline());
    // The cid is part of the name, so a cid reference finds the saved file.
    QCOMPARE(picture.Name(), QStringLiteral("logo@example.org.png"));
    QCOMPARE(message.Attachments().Item(1).Name(), QStringLiteral("报告 😀.pdf"));
    // The PDF attachment's data is exactly its eight bytes.
    QCOMPARE(message.Attachments().Item(1).Data(), QByteArray("%PDF-1.4"));
}

void tst_ComponentMessage::emptyAndBrokenInputGiveEmptyProperties_data()
{
    QTest::addColumn<QByteArray>("raw");
    // The parsed column is what ParseMessage must return: false for empty input and for noise,
    // true for anything with a header block, even a broken one.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("contentType");

    // Without a Content-Type header the type is empty, not a guessed default.
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("binary-noise") << counting(0, 256).repeated(4) << false << QString();
    QTest::newRow("only-a-blank-line") << QByteArray("\r\n") << true << QString();
    QTest::newRow("no-content-type") << QByteArray("X-A: b\r\n\r\nbody\r\n") << true << QString();
    // The last part has no closing boundary, yet the top-level type is still read.
    QTest::newRow("unterminated-multipart") << QByteArray("Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\n"
                                                          "Content-Type: text/html\r\n\r\n<b>x")
                                            << true << QStringLiteral("multipart/mixed");
    // A date that cannot be read leaves noDate(), and base64 that cannot be decoded does not fail
    // the parse.
    QTest::newRow("bad-base64-and-date") << QByteArray("Date: 99 Foo 12345 99:99\r\nContent-Type: text/html\r\n"
                                                       "Content-Transfer-Encoding: base64\r\n\r\n!!!***\r\n")
                                         << true << QStringLiteral("text/html");
}

void tst_ComponentMessage::emptyAndBrokenInputGiveEmptyProperties()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, parsed);
    QFETCH(QString, contentType);

    ComponentMessage message;
    // Leftovers of an earlier message must not survive the next parse.
    QVERIFY(message.ParseMessage(fixture("outlook-gbk-in-gb2312-related.eml")));
    // Whatever the result, every property checked below must come from the new input alone; Size
    // still counts its bytes when parsing fails.
    QCOMPARE(message.ParseMessage(raw), parsed);
    QCOMPARE(message.Date(), ComponentMessage::noDate());
    QCOMPARE(message.From(), QString());
    QCOMPARE(message.Subject(), QString());
    QCOMPARE(message.RecipientsString(), QString());
    QCOMPARE(message.Attachments().Count(), 0);
    QCOMPARE(message.Size(), qint64(raw.size()));
    QCOMPARE(message.ContentType(), contentType);
}

void tst_ComponentMessage::hostileStructureIsCutShort()
{
    // Ten thousand nested multiparts, then ten thousand sibling parts.
    QByteArray deep = "Subject: deep\r\n";
    // Each level opens a new multipart with its own boundary and never closes it.
    for (int i = 0; i < 10000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\ndeepest\r\n";
    ComponentMessage message;
    // The parse must still succeed and keep the top-level subject.
    QVERIFY(message.ParseMessage(deep));
    QCOMPARE(message.Subject(), QStringLiteral("deep"));

    QByteArray wide = "Content-Type: multipart/mixed; boundary=w\r\n\r\n";
    for (int i = 0; i < 10000; ++i)
        wide += "--w\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
    wide += "--w--\r\n";
    QVERIFY(message.ParseMessage(wide));
    QVERIFY(message.Attachments().Count() > 0);
    // Of the 10000 parts at least one and at most 500 become attachments.
    QVERIFY(message.Attachments().Count() <= 500);

    // A header block of megabytes is read up to the limit, at a line end.
    QByteArray padded = "Subject: early\r\n";
    // The block grows past three times MaxBlockBytes in 79-byte lines: 7 for "X-Pad: ", 70 padding
    // bytes and 2 for CR LF.
    while (padded.size() < 3 * ComponentHeaders::MaxBlockBytes)
        padded += "X-Pad: " + QByteArray(70, 'p') + "\r\n";
    padded += "Subject: late\r\n\r\nbody\r\n";
    QVERIFY(message.ParseMessage(padded));
    // The first Subject counts; the late one lies beyond the limit and is never read.
    QCOMPARE(message.Subject(), QStringLiteral("early"));
    QVERIFY(message.Headers().Text().size() <= ComponentHeaders::MaxBlockBytes);
    // The cut falls after a whole padding line, not inside one.
    QVERIFY(message.Headers().Text().endsWith(QLatin1String("pppp\r\n")));
}

void tst_ComponentMessage::saveToFileTakesBackslashPaths()
{
    ComponentMessage message;
    QVERIFY(message.ParseMessage(fixture("outlook-gbk-in-gb2312-related.eml")));
    const ComponentAttachment sheet = message.Attachments().Item(1);
    QString target = m_dir.filePath(sheet.Name());
    // The file is saved under a path with backslashes and read back through the slash form, so
    // both must name the same file.
    target.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QVERIFY(sheet.SaveToFile(target));
    QFile saved(m_dir.filePath(sheet.Name()));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), sheet.Data());
    // A missing folder is not created; the save just returns false.
    QVERIFY(!sheet.SaveToFile(m_dir.filePath(QStringLiteral("no/such/folder/x.xls"))));
}

void tst_ComponentMessage::charsetChoice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");

    // The writing charset is the preferred gb2312 when every character of the text has a GB2312
    // code, otherwise UTF-8; empty text keeps gb2312.
    QTest::newRow("ascii") << QStringLiteral("Hello") << QByteArray("gb2312");
    QTest::newRow("simplified-chinese") << QStringLiteral("你好，世界") << QByteArray("gb2312");
    QTest::newRow("gbk-only-character") << QStringLiteral("朱镕基") << QByteArray("utf-8");
    QTest::newRow("traditional-chinese") << QStringLiteral("繁體") << QByteArray("utf-8");
    QTest::newRow("emoji") << QStringLiteral("好😀") << QByteArray("utf-8");
    // GB2312 has Cyrillic and accented pinyin letters, but no Hangul.
    QTest::newRow("cyrillic-and-pinyin") << QStringLiteral("Привет é") << QByteArray("gb2312");
    QTest::newRow("hangul") << QStringLiteral("안녕") << QByteArray("utf-8");
    QTest::newRow("euro-sign") << QStringLiteral("5€") << QByteArray("utf-8");
    QTest::newRow("empty") << QString() << QByteArray("gb2312");
}

void tst_ComponentMessage::charsetChoice()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);

    QCOMPARE(MailCharset::chooseForWriting(text, "gb2312"), charset);
    // Encoding and then decoding in the chosen charset must give the text back unchanged.
    QCOMPARE(MailCharset::decode(MailCharset::encode(text, charset), charset), text);

    // The same choice shows in composed text, and the text comes back whole.
    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setFrom(QStringLiteral("me@test.local"));
    message.setFromName(text);
    message.setSubject(text);
    message.setHTMLBody(text);
    message.AddRecipient(QStringLiteral("you@test.local"));
    const QByteArray mime = message.MailDataBytes();
    // The HTML part's Content-Type names the chosen charset, followed directly by CR LF.
    QVERIFY2(mime.contains("Content-Type: text/html; charset=" + charset + "\r\n"), mime.constData());
    // A UTF-8 choice shows as a UTF-8 encoded word in the Subject.
    if (!text.isEmpty() && charset == "utf-8")
        QVERIFY(headerLine(mime, "Subject").contains(QStringLiteral("=?UTF-8?"), Qt::CaseInsensitive));
    // "Hello" is plain ASCII and may go unencoded, so only the non-ASCII gb2312 rows must show a
    // gb2312 encoded word.
    if (!text.isEmpty() && text != QStringLiteral("Hello") && charset == "gb2312")
        QVERIFY(headerLine(mime, "Subject").contains(QStringLiteral("=?gb2312?"), Qt::CaseInsensitive));

    ComponentMessage back;
    QVERIFY(back.ParseMessage(mime));
    QCOMPARE(back.Subject(), text);
    QCOMPARE(back.FromName(), text);
    QCOMPARE(back.HTMLBody(), text);
}

void tst_ComponentMessage::composedTextIsPlainAsciiWithCrLf()
{
    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setFrom(QStringLiteral("me@test.local"));
    message.setFromName(QStringLiteral("我"));
    // 300 characters plus an emoji with no GB2312 code, far longer than one line.
    message.setSubject(QString(300, QChar(0x4e2d)) + QStringLiteral("😀"));
    // A body of 5000 characters on one line, with LF line ends and a line holding only a dot.
    message.setHTMLBody(QStringLiteral("<p>") + QString(5000, QChar(0x6587)) + QStringLiteral("</p>\n.\n"));
    message.AddRecipient(QStringLiteral("you@test.local"));
    // 40 × 256 = 10240 bytes under a long non-ASCII file name.
    QVERIFY(!message.AddAttachment(writeFile(QStringLiteral("长的名字") + QString(50, QChar(0x5b57)) + QStringLiteral(".bin"),
                                             counting(0, 256).repeated(40))).isEmpty());

    for (const QByteArray &ct : {QByteArray("base64"), QByteArray("quoted-printable"), QByteArray("8bit")}) {
        message.setContentTransferEncoding(QString::fromLatin1(ct));
        const QByteArray mime = message.MailDataBytes();
        // Composing again gives the same text.
        QCOMPARE(message.MailData(), QString::fromLatin1(mime));
        // Even with 8bit asked for, every byte is below 128.
        for (const char c : mime)
            QVERIFY2(static_cast<unsigned char>(c) < 128, ct.constData());
        // Once every CR LF is taken out, no lone LF or CR remains.
        QVERIFY(!QByteArray(mime).replace("\r\n", "").contains('\n'));
        QVERIFY(!QByteArray(mime).replace("\r\n", "").contains('\r'));
        // Lines split on LF keep their CR, so each is at most 998 bytes with it.
        for (const QByteArray &line : mime.split('\n'))
            QVERIFY(line.size() <= 998);
        ComponentMessage back;
        QVERIFY(back.ParseMessage(mime));
        // Text travels with CR LF line ends, whatever it had.
        QCOMPARE(back.HTMLBody(), QString(message.HTMLBody()).replace(QLatin1String("\n"), QLatin1String("\r\n")));
        QCOMPARE(back.Subject(), message.Subject());
        // The attachment data comes back whole under each of the three encodings.
        QCOMPARE(back.Attachments().Item(0).Data(), counting(0, 256).repeated(40));
        QCOMPARE(back.Attachments().Item(0).Name(), message.Attachments().Item(0).Name());
    }
}

void tst_ComponentMessage::roundTripThroughParse()
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + counting(0, 100);
    const QByteArray pdf = "%PDF-1.4\n" + counting(1, 200);
    const QByteArray zip = counting(0, 256).repeated(10);

    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setFrom(QStringLiteral("alice@test.local"));
    message.setFromName(QStringLiteral("alice"));
    message.setSubject(QStringLiteral("测试邮件 😀"));
    // An inline attachment's content id is its file name, returned so the HTML can point at it.
    const QString cid = message.AddAttachment(writeFile(QStringLiteral("logo.png"), png), true);
    QCOMPARE(cid, QStringLiteral("logo.png"));
    const QString html = QStringLiteral("<p>你好 😀</p><img src=\"cid:%1\">").arg(cid);
    message.setHTMLBody(html);
    message.AddAttachment(writeFile(QStringLiteral("报告.pdf"), pdf));
    message.AddAttachment(writeFile(QStringLiteral("data.zip"), zip));
    message.AddRecipient(QStringLiteral("bob@test.local"));
    message.AddRecipientCC(QStringLiteral("carol@test.local"));
    message.AddRecipientBCC(QStringLiteral("dave@tls.test"));
    // RecipientsString lists To, Cc and Bcc in that order, joined by ';'.
    QCOMPARE(message.RecipientsString(), QStringLiteral("bob@test.local;carol@test.local;dave@tls.test"));

    ComponentMessage back;
    QVERIFY(back.ParseMessage(message.MailData()));
    QCOMPARE(back.Subject(), QStringLiteral("测试邮件 😀"));
    QCOMPARE(back.From(), QStringLiteral("alice@test.local"));
    QCOMPARE(back.FromName(), QStringLiteral("alice"));
    QCOMPARE(back.HTMLBody(), html);
    // The composed text carries no Bcc, so only To and Cc come back.
    QCOMPARE(back.RecipientsString(), QStringLiteral("bob@test.local;carol@test.local"));
    QCOMPARE(back.ContentType(), QStringLiteral("multipart/mixed"));
    // Composing stamps the current time, so the parsed date lies within two minutes of now.
    QVERIFY(qAbs(back.Date().secsTo(QDateTime::currentDateTime())) < 120);

    QCOMPARE(back.Attachments().Count(), 3);
    const ComponentAttachment picture = back.Attachments().Item(0);
    QCOMPARE(picture.ContentID(), cid);
    QVERIFY(picture.isInline());
    QCOMPARE(picture.Name(), QStringLiteral("logo.png"));
    QCOMPARE(picture.ContentType(), QStringLiteral("image/png"));
    QCOMPARE(picture.Data(), png);
    QCOMPARE(back.Attachments().Item(1).Name(), QStringLiteral("报告.pdf"));
    QCOMPARE(back.Attachments().Item(1).ContentType(), QStringLiteral("application/pdf"));
    QCOMPARE(back.Attachments().Item(1).Data(), pdf);
    QVERIFY(!back.Attachments().Item(1).isInline());
    QCOMPARE(back.Attachments().Item(2).Data(), zip);
}

void tst_ComponentMessage::bccNeverReachesAHeader()
{
    ComponentMessage message;
    message.setFrom(QStringLiteral("alice@test.local"));
    message.AddRecipient(QStringLiteral("bob@test.local"));
    message.AddRecipientBCC(QStringLiteral("hidden@tls.test"), QStringLiteral("Hidden Person"));
    const QByteArray mime = message.MailDataBytes();
    // Neither the hidden address nor its display name appears anywhere in the composed text.
    QVERIFY(!mime.contains("hidden"));
    QVERIFY(!mime.contains("Hidden"));
    QVERIFY(headerLine(mime, "Bcc").isEmpty());
    // The Bcc recipient stays on the message itself, under its kind and in RecipientsString.
    QCOMPARE(message.Recipients().ofKind(ComponentRecipients::Bcc).size(), 1);
    QVERIFY(message.RecipientsString().contains(QStringLiteral("hidden@tls.test")));
}

void tst_ComponentMessage::inlineContentIdsAreFileNamesMadeUnique()
{
    // Two files of the same name in different folders.
    QDir(m_dir.path()).mkpath(QStringLiteral("other"));
    const QString first = writeFile(QStringLiteral("pic.png"), "1");
    const QString second = writeFile(QStringLiteral("other/pic.png"), "2");
    ComponentMessage message;
    const QString a = message.AddAttachment(first, true);
    QString windowsStyle = second;
    windowsStyle.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The second path uses backslashes and must still be read.
    const QString b = message.AddAttachment(windowsStyle, true);
    QCOMPARE(a, QStringLiteral("pic.png"));
    // The repeated name gets a "2_" prefix, so each content id stays unique.
    QCOMPARE(b, QStringLiteral("2_pic.png"));
    QCOMPARE(message.Attachments().Item(1).Data(), QByteArray("2"));

    message.setHTMLBody(QStringLiteral("<img src=\"cid:%1\"><img src=\"cid:%2\">").arg(a, b));
    ComponentMessage back;
    QVERIFY(back.ParseMessage(message.MailDataBytes()));
    QCOMPARE(back.Attachments().Item(0).ContentID(), a);
    QCOMPARE(back.Attachments().Item(1).ContentID(), b);
    QCOMPARE(back.Attachments().Item(1).Data(), QByteArray("2"));

    message.ClearAttachments();
    QCOMPARE(message.Attachments().Count(), 0);
    // Clearing frees the names, so the first file gets its plain name again.
    QCOMPARE(message.AddAttachment(first, true), QStringLiteral("pic.png"));
}

void tst_ComponentMessage::unreadableAttachmentAddsNothing()
{
    ComponentMessage message;
    // A missing file adds nothing and returns an empty name, inline or not.
    QCOMPARE(message.AddAttachment(m_dir.filePath(QStringLiteral("missing.pdf"))), QString());
    QCOMPARE(message.AddAttachment(m_dir.filePath(QStringLiteral("missing.png")), true), QString());
    QCOMPARE(message.Attachments().Count(), 0);
}

void tst_ComponentMessage::dateAndMessageIdStayFixed()
{
    ComponentMessage message;
    message.setFrom(QStringLiteral("alice@test.local"));
    message.setHTMLBody(QStringLiteral("x"));
    const QByteArray first = message.MailDataBytes();
    // The pause crosses at least one second boundary, so a date taken afresh would differ.
    QTest::qSleep(1100);
    const QByteArray second = message.MailDataBytes();
    QCOMPARE(headerLine(second, "Date"), headerLine(first, "Date"));
    QCOMPARE(headerLine(second, "Message-Id"), headerLine(first, "Message-Id"));
    // The Message-Id's domain comes from the From address.
    QVERIFY(headerLine(first, "Message-Id").contains(QStringLiteral("@test.local>")));
}

void tst_ComponentMessage::plainAndHtmlBodiesBecomeAlternatives()
{
    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setBody(QStringLiteral("纯文本"));
    message.setHTMLBody(QStringLiteral("<b>网页</b>"));
    const QByteArray mime = message.MailDataBytes();
    // With both bodies set, the top-level part is multipart/alternative.
    QVERIFY(headerLine(mime, "Content-Type").startsWith(QStringLiteral("Content-Type: multipart/alternative")));
    ComponentMessage back;
    QVERIFY(back.ParseMessage(mime));
    QCOMPARE(back.Body(), QStringLiteral("纯文本"));
    QCOMPARE(back.HTMLBody(), QStringLiteral("<b>网页</b>"));
    // The two bodies come back as alternatives, not as attachments.
    QCOMPARE(back.Attachments().Count(), 0);
}

void tst_ComponentMessage::htmlMetaCharsetNamesTheWrittenCharset_data()
{
    // A meta charset inside a tag is rewritten to the charset the body is written in, keeping the
    // tag's quoting and case; an emoji forces UTF-8, which leaves the tag as it was, and
    // "charset=" in text outside a tag is untouched.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // What the editor writes: a meta tag naming UTF-8.
    QTest::newRow("html5-meta") << QStringLiteral("<html><head><meta charset=\"utf-8\" /></head><body>中文</body></html>")
                                << QStringLiteral("<html><head><meta charset=\"gb2312\" /></head><body>中文</body></html>");
    QTest::newRow("http-equiv") << QStringLiteral("<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">中")
                                << QStringLiteral("<META http-equiv=Content-Type content=\"text/html; charset=gb2312\">中");
    QTest::newRow("stays-utf8") << QStringLiteral("<meta charset='utf-8'>😀")
                                << QStringLiteral("<meta charset='utf-8'>😀");
    QTest::newRow("text-is-not-a-tag") << QStringLiteral("<p>charset=utf-8 中</p>")
                                       << QStringLiteral("<p>charset=utf-8 中</p>");
}

void tst_ComponentMessage::htmlMetaCharsetNamesTheWrittenCharset()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);

    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setHTMLBody(html);
    ComponentMessage back;
    QVERIFY(back.ParseMessage(message.MailDataBytes()));
    // The parsed HTML body shows the text as written, meta tag included.
    QCOMPARE(back.HTMLBody(), expected);
}

QTEST_GUILESS_MAIN(tst_ComponentMessage)
#include "tst_ComponentMessage.moc"

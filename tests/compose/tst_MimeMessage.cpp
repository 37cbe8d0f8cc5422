/*
 * Tests the MIME composition classes by comparing rendered text character for character with
 * expected strings. A MimeMessage built with true holds a multipart/related content, and the tests
 * read its boundary back and splice it into the expected text. Date and Message-ID vary per run,
 * so they are captured from the output with regular expressions. A part renders once on its first
 * renderedText call and keeps that text until render is called again. A multipart re-renders its
 * children each time, while a message rebuilds only its header and keeps its content's first
 * rendering. File parts read files written into one temporary directory that lives as long as the
 * test object.
 */
#include "compose/EmailAddress.h"
#include "compose/MimeAttachment.h"
#include "compose/MimeHtml.h"
#include "compose/MimeInlineFile.h"
#include "compose/MimeMessage.h"
#include "compose/MimeMultiPart.h"
#include "compose/MimeText.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Addresses = QList<QPair<QString, QString>>; // address, name

class tst_MimeMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void minimalMessage();
    void addressLines_data();
    void addressLines();
    void subjectLine_data();
    void subjectLine();
    void bccIsNeverWritten();
    void nullSenderGivesEmptyAngleBrackets();

    void textParts_data();
    void textParts();
    void attachmentHeaderBlock();
    void inlineFileHeaderBlock();
    void renderingAgainRepeatsNoHeader();
    void unreadableFileGivesEmptyBody();
    void base64BodyLines();

    void multipartStructure();
    void emptyMultipart();
    void addPartNeedsMultipartContent();
    void partsRenderLazily();
    void messageHeaderIsBuiltAfresh();

    void boundaryIsMd5OfOneByte();
    void seededBoundariesRepeat();
    void recipientKinds();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Checked once in initTestCase. Every writeFile path lies inside it, and it is removed
    // together with the test object.
    QTemporaryDir m_dir;
};

void tst_MimeMessage::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Returns an empty string when the file cannot be created, otherwise the full path after writing
// the bytes.
QString tst_MimeMessage::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

void tst_MimeMessage::minimalMessage()
{
    EmailAddress sender(QStringLiteral("s@example.org"));
    EmailAddress to(QStringLiteral("r@example.net"));
    // true gives the message a multipart content, which content() returns below.
    // addPartNeedsMultipartContent shows that false leaves content() null.
    MimeMessage message(true);
    message.setSender(&sender);
    message.addRecipient(&to, MimeMessage::To);
    message.setSubject(QStringLiteral("Hi"));

    const QString boundary = message.content()->boundary();
    // A boundary is 32 lowercase hex digits, the form of an MD5 hex digest (see
    // boundaryIsMd5OfOneByte).
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(boundary).hasMatch());
    const QString text = message.renderedText();
    // Date and Message-ID sit between Subject and MIME-Version. They are captured so that the
    // expected text can hold the live values.
    const QRegularExpression dated(QStringLiteral("\r\nDate: ([^\r]+)\r\nMessage-ID: <([^<>\\s]+)>\r\n"));
    const QRegularExpressionMatch m = dated.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QVERIFY2(QDateTime::fromString(m.captured(1), Qt::RFC2822Date).isValid(), qPrintable(m.captured(1)));
    // The Message-ID ends with the sender's domain, and messageId() returns it without the angle
    // brackets.
    QVERIFY(m.captured(2).endsWith(QStringLiteral("@example.org")));
    QCOMPARE(m.captured(2), message.messageId());
    // The header order is fixed: From, To, Subject, Date, Message-ID, MIME-Version, then the
    // content's own header block. With no parts the body is only the closing delimiter and a blank
    // line.
    const QString expected = QStringLiteral(
        "From: <s@example.org>\r\n"
        "To: <r@example.net>\r\n"
        "Subject: Hi\r\n"
        "Date: %2\r\n"
        "Message-ID: <%3>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=%1\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "--%1--\r\n"
        "\r\n").arg(boundary, m.captured(1), m.captured(2));
    QCOMPARE(text, expected);
    // Rendered again, it is the same message.
    QCOMPARE(message.renderedText(), expected);
}

void tst_MimeMessage::addressLines_data()
{
    QTest::addColumn<int>("headerEncoding");
    QTest::addColumn<Addresses>("to");
    QTest::addColumn<Addresses>("cc");
    QTest::addColumn<QString>("expectedLines");

    // Stored as int in the data columns and cast back to TransferEncoding in addressLines.
    const int plain = MimePart::Enc8Bit;
    const int b64 = MimePart::EncBase64;
    const int qp = MimePart::EncQuotedPrintable;

    // An empty To list still writes a bare "To:" line. No Cc line appears when Cc is empty, as
    // every row without Cc ends right after To.
    QTest::newRow("empty-to-still-written") << plain << Addresses{} << Addresses{}
                                            << QStringLiteral("To:\r\n");
    QTest::newRow("two-without-names") << plain << Addresses{{"a", ""}, {"b", ""}} << Addresses{}
                                       << QStringLiteral("To: <a>, <b>\r\n");
    QTest::newRow("names-as-they-stand") << plain << Addresses{{"a@x", "Ann"}, {"b@y", "Bo Li"}} << Addresses{}
                                         << QStringLiteral("To: Ann <a@x>, Bo Li <b@y>\r\n");
    QTest::newRow("cc-line") << plain << Addresses{{"a@x", ""}} << Addresses{{"c@z", ""}, {"d@z", ""}}
                             << QStringLiteral("To: <a@x>\r\nCc: <c@z>, <d@z>\r\n");
    // Under base64 header encoding a name becomes one encoded word holding the base64 of its UTF-8
    // bytes, and the address stays outside in angle brackets.
    QTest::newRow("base64-names") << b64 << Addresses{{"a@x", QStringLiteral("张三")}} << Addresses{}
                                  << QStringLiteral("To: =?utf-8?B?5byg5LiJ?= <a@x>\r\n");
    // In the Q form a space becomes an underscore and the colon becomes =3A.
    QTest::newRow("quoted-printable-name") << qp << Addresses{{"a@x", "a b:c"}} << Addresses{}
                                           << QStringLiteral("To: =?utf-8?Q?a_b=3Ac?= <a@x>\r\n");
    // "_" would read back as a space, "?" could end the word and "," would
    // split the name into two addresses.
    QTest::newRow("quoted-printable-name-specials") << qp << Addresses{{"a@x", "S_m?, J."}} << Addresses{}
                                                    << QStringLiteral("To: =?utf-8?Q?S=5Fm=3F=2C_J=2E?= <a@x>\r\n");
    // CR and LF each become one space, hence the two blanks, so the name cannot start a new header
    // line.
    QTest::newRow("line-break-in-name") << plain << Addresses{{"a@x", "A\r\nBcc: e@vil"}} << Addresses{}
                                        << QStringLiteral("To: A  Bcc: e@vil <a@x>\r\n");
}

void tst_MimeMessage::addressLines()
{
    QFETCH(int, headerEncoding);
    QFETCH(Addresses, to);
    QFETCH(Addresses, cc);
    QFETCH(QString, expectedLines);

    // The message takes EmailAddress pointers, so the objects are kept alive in this vector until
    // rendering is done.
    std::vector<std::unique_ptr<EmailAddress>> keep;
    EmailAddress sender(QStringLiteral("s@x"));
    MimeMessage message(true);
    message.setHeaderEncoding(MimePart::TransferEncoding(headerEncoding));
    message.setSender(&sender);
    for (const auto &[address, name] : to) {
        keep.push_back(std::make_unique<EmailAddress>(address, name));
        message.addRecipient(keep.back().get(), MimeMessage::To);
    }
    for (const auto &[address, name] : cc) {
        keep.push_back(std::make_unique<EmailAddress>(address, name));
        message.addRecipient(keep.back().get(), MimeMessage::Cc);
    }
    const QString text = message.renderedText();
    // The first line is From. The slice from just after it up to Subject holds exactly the To and
    // Cc lines.
    const qsizetype from = text.indexOf(QStringLiteral("\r\n")) + 2;
    const qsizetype subject = text.indexOf(QStringLiteral("Subject: "));
    QCOMPARE(text.mid(from, subject - from), expectedLines);
}

void tst_MimeMessage::subjectLine_data()
{
    QTest::addColumn<int>("headerEncoding");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("plain") << int(MimePart::Enc8Bit) << QStringLiteral("Hi there") << QStringLiteral("Subject: Hi there");
    // Under 7bit header encoding non-ASCII text is written as it stands, not as an encoded word.
    QTest::newRow("plain-7bit") << int(MimePart::Enc7Bit) << QStringLiteral("中文") << QStringLiteral("Subject: 中文");
    QTest::newRow("base64") << int(MimePart::EncBase64) << QStringLiteral("中文") << QStringLiteral("Subject: =?utf-8?B?5Lit5paH?=");
    // An empty subject still gives an empty encoded word. The literal is split so that its two
    // question marks and equals sign are not read as a trigraph.
    QTest::newRow("base64-empty") << int(MimePart::EncBase64) << QString() << QStringLiteral("Subject: =?utf-8?B?" "?=");
    QTest::newRow("qp-empty") << int(MimePart::EncQuotedPrintable) << QString() << QStringLiteral("Subject: =?utf-8?Q?" "?=");
    QTest::newRow("qp") << int(MimePart::EncQuotedPrintable) << QStringLiteral("Re: a=b 中")
                        << QStringLiteral("Subject: =?utf-8?Q?Re=3A_a=3Db_=E4=B8=AD?=");
    // Never split or folded, however long.
    QTest::newRow("base64-long") << int(MimePart::EncBase64) << QString(100, QLatin1Char('x'))
                                 << QStringLiteral("Subject: =?utf-8?B?") + QString::fromLatin1(QByteArray(100, 'x').toBase64())
                                        + QStringLiteral("?=");
    // Same rule as for names: CR and LF each become one space.
    QTest::newRow("plain-line-break") << int(MimePart::Enc8Bit) << QStringLiteral("a\r\nBcc: x")
                                      << QStringLiteral("Subject: a  Bcc: x");
}

void tst_MimeMessage::subjectLine()
{
    QFETCH(int, headerEncoding);
    QFETCH(QString, subject);
    QFETCH(QString, expectedLine);

    MimeMessage message(true);
    message.setHeaderEncoding(MimePart::TransferEncoding(headerEncoding));
    message.setSubject(subject);
    // With no sender or recipients the lines are From, To, Subject, Date, Message-ID,
    // MIME-Version, so the subject is at index 2.
    const QStringList lines = message.renderedText().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(2), expectedLine);
    QVERIFY(lines.value(3).startsWith(QStringLiteral("Date: ")));
    QVERIFY(lines.value(4).startsWith(QStringLiteral("Message-ID: <")));
    QCOMPARE(lines.value(5), QStringLiteral("MIME-Version: 1.0"));
}

void tst_MimeMessage::bccIsNeverWritten()
{
    EmailAddress sender(QStringLiteral("s@x"));
    EmailAddress to(QStringLiteral("t@x"));
    EmailAddress bcc(QStringLiteral("hidden@x"), QStringLiteral("Hidden"));
    MimeMessage message(true);
    message.setSender(&sender);
    message.addRecipient(&to);
    message.addRecipient(&bcc, MimeMessage::Bcc);
    const QString text = message.renderedText();
    QVERIFY(!text.contains(QStringLiteral("hidden")));
    // A header line, not any text: a random boundary may hold "bcc".
    QVERIFY(!text.contains(QRegularExpression(QStringLiteral("^Bcc:"), QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption)));
    // The Bcc recipient is still held by the message, just never rendered.
    QCOMPARE(message.recipients(MimeMessage::Bcc), QList<EmailAddress *>{&bcc});
}

void tst_MimeMessage::nullSenderGivesEmptyAngleBrackets()
{
    MimeMessage message(true);
    // A null sender renders as empty angle brackets, and the To line is written anyway.
    QVERIFY(message.renderedText().startsWith(QStringLiteral("From: <>\r\nTo:\r\n")));
}

void tst_MimeMessage::textParts_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Text parts always declare charset utf-8, and the encoded text is followed by one CRLF.
    QTest::newRow("text-8bit") << false << int(MimePart::Enc8Bit) << QStringLiteral("Hello 中")
                               << QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                                 "Content-Transfer-Encoding: 8bit\r\n\r\n"
                                                 "Hello 中\r\n");
    QTest::newRow("html-base64") << true << int(MimePart::EncBase64) << QStringLiteral("<b>中</b>")
                                 << QStringLiteral("Content-Type: text/html; charset=utf-8\r\n"
                                                   "Content-Transfer-Encoding: base64\r\n\r\n"
                                                   "PGI+5LitPC9iPg==\r\n");
    // Quoted-printable escapes CR and LF as well, so a line break in the text becomes =0D=0A on
    // the same line.
    QTest::newRow("html-qp") << true << int(MimePart::EncQuotedPrintable) << QStringLiteral("a=b\r\n")
                             << QStringLiteral("Content-Type: text/html; charset=utf-8\r\n"
                                               "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                               "a=3Db=0D=0A\r\n");
    QTest::newRow("text-7bit") << false << int(MimePart::Enc7Bit) << QStringLiteral("x")
                               << QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                                 "Content-Transfer-Encoding: 7bit\r\n\r\nx\r\n");
}

void tst_MimeMessage::textParts()
{
    QFETCH(bool, html);
    QFETCH(int, encoding);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    // MimeHtml is held through a MimeText pointer. In the output only the content type differs
    // from plain text.
    std::unique_ptr<MimeText> part(html ? new MimeHtml(text) : new MimeText(text));
    part->setEncoding(MimePart::TransferEncoding(encoding));
    QCOMPARE(part->renderedText(), expected);
}

void tst_MimeMessage::attachmentHeaderBlock()
{
    const QByteArray bytes("%PDF-1.4 attachment bytes");
    // The part is given a heap QFile. Content-Type names the file without its directory, and the
    // body is base64 whatever setEncoding held.
    MimeAttachment part(new QFile(writeFile(QStringLiteral("report.pdf"), bytes)));
    QCOMPARE(part.renderedText(),
             QStringLiteral("Content-Type: application/octet-stream; name=\"report.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-disposition: attachment\r\n"
                            "\r\n")
                 + QString::fromLatin1(bytes.toBase64()) + QStringLiteral("\r\n"));
}

void tst_MimeMessage::inlineFileHeaderBlock()
{
    const QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // A non-ASCII file name is written as it stands, both in the name parameter and in the
    // Content-ID brackets.
    MimeInlineFile part(new QFile(writeFile(QStringLiteral("图片.png"), bytes)));
    part.setContentId(QStringLiteral("图片.png"));
    QCOMPARE(part.renderedText(),
             QStringLiteral("Content-Type: application/octet-stream; name=\"图片.png\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-ID: <图片.png>\r\n"
                            "Content-Disposition: inline\r\n"
                            "\r\n")
                 + QString::fromLatin1(bytes.toBase64()) + QStringLiteral("\r\n"));
}

void tst_MimeMessage::renderingAgainRepeatsNoHeader()
{
    MimeAttachment attachment(new QFile(writeFile(QStringLiteral("a.bin"), "a")));
    MimeInlineFile inlined(new QFile(writeFile(QStringLiteral("b.bin"), "b")));
    // Both file part kinds run through the same checks. The casts give the initializer list a
    // single element type.
    for (MimePart *part : {static_cast<MimePart *>(&attachment), static_cast<MimePart *>(&inlined)}) {
        part->render();
        const QString first = part->renderedText();
        part->render();
        part->render();
        QCOMPARE(part->renderedText(), first);
        // The count ignores case because the two kinds spell the header differently. Exactly one
        // match means repeated renders do not append their headers again.
        QCOMPARE(first.count(QStringLiteral("disposition"), Qt::CaseInsensitive), 1);
    }
}

void tst_MimeMessage::unreadableFileGivesEmptyBody()
{
    // The file is never created, so reading fails and the body is empty: the header block, its
    // blank line, then only CRLF.
    MimeAttachment part(new QFile(m_dir.filePath(QStringLiteral("missing.txt"))));
    QCOMPARE(part.renderedText(),
             QStringLiteral("Content-Type: application/octet-stream; name=\"missing.txt\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-disposition: attachment\r\n"
                            "\r\n"
                            "\r\n"));
}

void tst_MimeMessage::base64BodyLines()
{
    QByteArray bytes;
    // 1000 bytes give 1336 base64 characters, which fold into 17 full lines of 76 and a last line
    // of 44.
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7);
    MimeAttachment part(new QFile(writeFile(QStringLiteral("data.bin"), bytes)));
    const QString text = part.renderedText();
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    // Drops everything up to the blank line after the headers, plus the final CRLF, leaving only
    // the folded base64.
    const QString body = text.mid(text.indexOf(QStringLiteral("\r\n\r\n")) + 4).chopped(2);
    const QStringList lines = body.split(QStringLiteral("\r\n"));
    for (int i = 0; i < lines.size() - 1; ++i)
        QCOMPARE(lines.at(i).size(), 76);
    // The last line may be shorter but never empty, and the joined lines decode back to the
    // original bytes.
    QVERIFY(lines.last().size() > 0 && lines.last().size() <= 76);
    QCOMPARE(QByteArray::fromBase64(lines.join(QString()).toLatin1()), bytes);
}

void tst_MimeMessage::multipartStructure()
{
    EmailAddress sender(QStringLiteral("s@x"));
    EmailAddress to(QStringLiteral("t@x"));
    MimeMessage message(true);
    // Base64 header encoding turns even the one-letter subject into an encoded word.
    message.setHeaderEncoding(MimePart::EncBase64);
    message.setSender(&sender);
    message.addRecipient(&to);
    message.setSubject(QStringLiteral("S"));

    MimeInlineFile picture(new QFile(writeFile(QStringLiteral("p.png"), "PNG")));
    picture.setContentId(QStringLiteral("p.png"));
    MimeHtml html(QStringLiteral("<img src=\"cid:p.png\">"));
    html.setEncoding(MimePart::EncBase64);
    MimeAttachment file(new QFile(writeFile(QStringLiteral("f.txt"), "F")));
    // Parts render in the order they are added, each after a delimiter line, with the closing
    // delimiter last.
    message.addPart(&picture);
    message.addPart(&html);
    message.addPart(&file);

    const QString b = message.content()->boundary();
    const QString expected =
        QStringLiteral("From: <s@x>\r\nTo: <t@x>\r\nSubject: =?utf-8?B?Uw==?=\r\nDate: %2\r\nMessage-ID: <%3>\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/related; boundary=%1\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\n"
                       "--%1\r\n"
                       "Content-Type: application/octet-stream; name=\"p.png\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-ID: <p.png>\r\n"
                       "Content-Disposition: inline\r\n\r\n"
                       "UE5H\r\n"
                       "--%1\r\n"
                       "Content-Type: text/html; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n"
                       "PGltZyBzcmM9ImNpZDpwLnBuZyI+\r\n"
                       "--%1\r\n"
                       "Content-Type: application/octet-stream; name=\"f.txt\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-disposition: attachment\r\n\r\n"
                       "Rg==\r\n"
                       "--%1--\r\n"
                       "\r\n");
    const QString text = message.renderedText();
    // The date is read back from the output, and the Message-ID comes from messageId().
    const QString date = QRegularExpression(QStringLiteral("\r\nDate: ([^\r]+)\r\n")).match(text).captured(1);
    QCOMPARE(text, expected.arg(b, date, message.messageId()));
}

void tst_MimeMessage::emptyMultipart()
{
    MimeMultiPart multi(MimeMultiPart::Mixed);
    // An empty Mixed multipart renders its header block and the closing delimiter only.
    QCOMPARE(multi.renderedText(),
             QStringLiteral("Content-Type: multipart/mixed; boundary=%1\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n\r\n--%1--\r\n\r\n").arg(multi.boundary()));
}

void tst_MimeMessage::addPartNeedsMultipartContent()
{
    MimeText body(QStringLiteral("body"));
    MimeText extra(QStringLiteral("extra"));

    // With false there is no content, so addPart has nowhere to go and the text ends right after
    // MIME-Version.
    MimeMessage message(false);
    QVERIFY(!message.content());
    message.addPart(&extra);
    QVERIFY(message.renderedText().endsWith(QStringLiteral("MIME-Version: 1.0\r\n")));

    // A single MimeText as content is not multipart, so the later addPart is ignored and only
    // "body" appears.
    message.setContent(&body);
    message.addPart(&extra);
    const QString text = message.renderedText();
    QVERIFY(text.endsWith(QStringLiteral("\r\n\r\nbody\r\n")));
    QVERIFY(!text.contains(QStringLiteral("extra")));
}

void tst_MimeMessage::partsRenderLazily()
{
    MimeText part(QStringLiteral("first"));
    QVERIFY(!part.isRendered());
    QVERIFY(part.renderedText().contains(QStringLiteral("first")));
    QVERIFY(part.isRendered());
    part.setText(QStringLiteral("second"));
    // setText alone leaves the cached text unchanged. Only render() picks up the new text.
    QVERIFY(part.renderedText().contains(QStringLiteral("first")));
    part.render();
    QVERIFY(part.renderedText().contains(QStringLiteral("second")));

    // A multipart renders its children afresh each time it renders.
    MimeMultiPart multi(MimeMultiPart::Mixed);
    multi.addPart(&part);
    part.setText(QStringLiteral("third"));
    QVERIFY(multi.renderedText().contains(QStringLiteral("third")));
}

void tst_MimeMessage::messageHeaderIsBuiltAfresh()
{
    MimeText body(QStringLiteral("one"));
    MimeMessage message(true);
    message.addPart(&body);
    message.setSubject(QStringLiteral("A"));
    const QString first = message.renderedText();
    message.setSubject(QStringLiteral("B"));
    body.setText(QStringLiteral("two"));
    const QString second = message.renderedText();
    QVERIFY(second.contains(QStringLiteral("Subject: B\r\n")));
    // The body keeps its first rendering.
    QVERIFY(second.contains(QStringLiteral("\r\none\r\n")));
    // Everything from MIME-Version on, the content included, matches the first rendering.
    QCOMPARE(first.mid(first.indexOf(QStringLiteral("MIME-Version"))),
             second.mid(second.indexOf(QStringLiteral("MIME-Version"))));
}

void tst_MimeMessage::boundaryIsMd5OfOneByte()
{
    // A boundary is the MD5 hex digest of one byte, and these two digests pin the mapping for byte
    // 0 and for 'a'.
    QCOMPARE(MimeMultiPart::boundaryFor(0), QStringLiteral("93b885adfe0da089cdf634904fd59f71"));
    QCOMPARE(MimeMultiPart::boundaryFor('a'), QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));

    QSet<QString> possible;
    for (int b = 0; b < 256; ++b)
        possible.insert(MimeMultiPart::boundaryFor(quint8(b)));
    // The 256 byte values give 256 distinct boundaries, and each freshly built multipart draws one
    // of them.
    QCOMPARE(possible.size(), 256);
    for (int i = 0; i < 50; ++i)
        QVERIFY(possible.contains(MimeMultiPart(MimeMultiPart::Mixed).boundary()));
}

void tst_MimeMessage::seededBoundariesRepeat()
{
    auto draw = [] {
        QStringList boundaries;
        for (int i = 0; i < 8; ++i)
            boundaries << MimeMultiPart(MimeMultiPart::Alternative).boundary();
        return boundaries;
    };
    // Reseeding with the same value replays the same sequence of boundaries. More than one
    // distinct value among the eight shows the generator advances for each multipart.
    MimeMultiPart::seedBoundaryGenerator(12345);
    const QStringList first = draw();
    MimeMultiPart::seedBoundaryGenerator(12345);
    QCOMPARE(draw(), first);
    QVERIFY(QSet<QString>(first.begin(), first.end()).size() > 1);
}

void tst_MimeMessage::recipientKinds()
{
    EmailAddress a(QStringLiteral("a@x")), b(QStringLiteral("b@x")), c(QStringLiteral("c@x"));
    MimeMessage message(true);
    message.addRecipient(&a, MimeMessage::To);
    message.addRecipient(&b, MimeMessage::Cc);
    message.addRecipient(&c, MimeMessage::Bcc);
    // Adding under an unknown kind changes none of the three lists, so Bcc still holds c only
    // once.
    message.addRecipient(&c, static_cast<MimeMessage::RecipientKind>(7));
    QCOMPARE(message.recipients(MimeMessage::To), QList<EmailAddress *>{&a});
    QCOMPARE(message.recipients(MimeMessage::Cc), QList<EmailAddress *>{&b});
    QCOMPARE(message.recipients(MimeMessage::Bcc), QList<EmailAddress *>{&c});
    // Reading an unknown kind returns the To list.
    QCOMPARE(message.recipients(static_cast<MimeMessage::RecipientKind>(7)), QList<EmailAddress *>{&a});
}

QTEST_APPLESS_MAIN(tst_MimeMessage)
#include "tst_MimeMessage.moc"

/*
 * Table-driven checks of the parsing helpers, with no servers involved: Autocrypt header parse and
 * format, MimeEntity boundary splitting and parameter lookup, InlineOpenPgp block finding and
 * quoted-printable decoding. Each _data slot lists inputs next to the expected result, and the
 * matching slot feeds one row into one helper and compares. Rows that must be rejected expect
 * empty outputs, so a helper has to give nothing rather than partial results.
 */
#include "mailcrypto/AutocryptHeader.h"
#include "mailcrypto/InlineOpenPgp.h"
#include "mailcrypto/MimeEntity.h"

#include <QtTest>

// The byte-level pieces of OpenPGP mail: the Autocrypt header and the
// multipart split a signature is checked over.
class tst_OpenPgpMailParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void autocrypt_data();
    void autocrypt();
    void autocryptFormatReadsBack();
    void parts_data();
    void parts();
    void parameter_data();
    void parameter();
    void inlineBlock_data();
    void inlineBlock();
    void quotedPrintable_data();
    void quotedPrintable();
};

void tst_OpenPgpMailParts::autocrypt_data()
{
    // Rejected rows expect an empty address and key and no mutual flag, so a failed parse must
    // leave every field at its empty default.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("mutual");
    // "AAEC" is base64 for the three bytes in the expected key.
    QTest::newRow("plain") << QByteArray("addr=a@x.org; keydata=AAEC") << true << "a@x.org" << QByteArray("\x00\x01\x02", 3)
                           << false;
    // The address is lowercased, and the folded keydata is joined across the CRLF and space before
    // decoding.
    QTest::newRow("folded-key-and-mutual")
        << QByteArray("addr=A@X.org; prefer-encrypt=mutual; keydata=AA\r\n EC") << true << "a@x.org"
        << QByteArray("\x00\x01\x02", 3) << true;
    // An unknown attribute starting with "_" is ignored; without the underscore, as in the next
    // row, the whole header is rejected.
    QTest::newRow("non-critical-unknown") << QByteArray("addr=a@x.org; _future=1; keydata=AAEC") << true << "a@x.org"
                                          << QByteArray("\x00\x01\x02", 3) << false;
    QTest::newRow("critical-unknown") << QByteArray("addr=a@x.org; future=1; keydata=AAEC") << false << "" << QByteArray()
                                      << false;
    QTest::newRow("no-addr") << QByteArray("keydata=AAEC") << false << "" << QByteArray() << false;
    QTest::newRow("no-key") << QByteArray("addr=a@x.org") << false << "" << QByteArray() << false;
    // A repeated addr rejects the header instead of choosing one.
    QTest::newRow("addr-twice") << QByteArray("addr=a@x.org; addr=b@x.org; keydata=AAEC") << false << ""
                                << QByteArray() << false;
    QTest::newRow("key-not-base64") << QByteArray("addr=a@x.org; keydata=AA*C") << false << "" << QByteArray() << false;
    QTest::newRow("addr-not-address") << QByteArray("addr=nobody; keydata=AAEC") << false << "" << QByteArray() << false;
    // 22 bytes of "addr=a@x.org; keydata=", the key, blanks up to the limit.
    const QByteArray key(AutocryptHeader::MaxValueBytes - 24, 'A');
    QTest::newRow("at-size-limit") << QByteArray("addr=a@x.org; keydata=" + key + "  ") << true << "a@x.org"
                                   << QByteArray(key.size() / 4 * 3, '\0') << false;
    QTest::newRow("over-size-limit") << QByteArray("addr=a@x.org; keydata=" + key + "   ") << false << ""
                                     << QByteArray() << false;
}

void tst_OpenPgpMailParts::autocrypt()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(QByteArray, key);
    QFETCH(bool, mutual);
    AutocryptHeader header;
    QCOMPARE(AutocryptHeader::parse(value, &header), valid);
    QCOMPARE(header.address, address);
    QCOMPARE(header.keyData, key);
    QCOMPARE(header.preferEncrypt, mutual);
}

void tst_OpenPgpMailParts::autocryptFormatReadsBack()
{
    // 700 bytes give a base64 value long enough to need folding.
    const QByteArray key(700, '\x5a');
    const QByteArray line = AutocryptHeader::format("a@x.org", key.toBase64());
    // Each piece between line feeds stays within 77 bytes.
    for (const QByteArray &piece : line.split('\n'))
        QVERIFY(piece.size() <= 77);
    // A blank line and body follow so split sees a full header section and unfolds the header
    // before parse.
    MimeEntity entity = MimeEntity::split(line + "\r\n\r\nbody");
    AutocryptHeader header;
    QVERIFY(AutocryptHeader::parse(entity.header("Autocrypt"), &header));
    QCOMPARE(header.keyData, key);
}

void tst_OpenPgpMailParts::parts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("expected");
    // The preamble before the first boundary is dropped; the second part has no headers and keeps
    // its leading blank line.
    QTest::newRow("two-parts-crlf") << QByteArray("pre\r\n--b\r\nA: 1\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n")
                                    << QList<QByteArray>{"A: 1\r\n\r\none", "\r\ntwo"};
    QTest::newRow("lf-only") << QByteArray("--b\nx\n--b\ny\n--b--\n") << QList<QByteArray>{"x", "y"};
    // The last line end of a part belongs to the boundary; one before it stays.
    QTest::newRow("part-ends-in-blank-line") << QByteArray("--b\r\nx\r\n\r\n--b--") << QList<QByteArray>{"x\r\n"};
    QTest::newRow("boundary-inside-a-line-is-text") << QByteArray("--b\r\nsee --b here\r\n--b--")
                                                    << QList<QByteArray>{"see --b here"};
    // A missing closing boundary gives no parts at all, not the parts seen so far.
    QTest::newRow("never-closed") << QByteArray("--b\r\nx\r\n--b\r\ny\r\n") << QList<QByteArray>{};
    QTest::newRow("no-boundary-line") << QByteArray("x\r\ny\r\n") << QList<QByteArray>{};
    QByteArray many;
    // i runs from 0 through MaxParts, writing MaxParts + 1 parts, one over the limit, so the
    // result is empty.
    for (int i = 0; i <= MimeEntity::MaxParts; ++i)
        many += "--b\r\np\r\n";
    QTest::newRow("over-part-limit") << QByteArray(many + "--b--") << QList<QByteArray>{};
}

void tst_OpenPgpMailParts::parts()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, expected);
    // The boundary is passed without its leading dashes.
    QCOMPARE(MimeEntity::parts(body, "b"), expected);
}

void tst_OpenPgpMailParts::parameter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");
    // A quoted value keeps its ";" and ends at the closing quote.
    QTest::newRow("quoted") << QByteArray("multipart/encrypted; boundary=\"a;b\"; protocol=x") << QByteArray("boundary")
                            << QByteArray("a;b");
    // Parameter names match in any case.
    QTest::newRow("token-any-case") << QByteArray("multipart/signed; PROTOCOL=application/pgp-signature")
                                    << QByteArray("protocol") << QByteArray("application/pgp-signature");
    QTest::newRow("absent") << QByteArray("text/plain") << QByteArray("boundary") << QByteArray();
    // An unclosed quote yields the rest of the value.
    QTest::newRow("unclosed-quote") << QByteArray("x/y; boundary=\"abc") << QByteArray("boundary") << QByteArray("abc");
}

void tst_OpenPgpMailParts::parameter()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(MimeEntity::parameter(value, name), expected);
}

void tst_OpenPgpMailParts::inlineBlock_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("block");
    const QByteArray message = "-----BEGIN PGP MESSAGE-----\n\nhQEM\n-----END PGP MESSAGE-----\n";
    const QByteArray signedText = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nHi\n"
                                  "-----BEGIN PGP SIGNATURE-----\n\niQ\n-----END PGP SIGNATURE-----\n";
    QTest::newRow("plain-text") << QByteArray("Hello\n") << int(InlineOpenPgp::NoBlock) << QByteArray();
    // Only the block is returned, from the BEGIN line through the END line's line end; the text
    // around it is left out.
    QTest::newRow("message-with-text-around") << "Hi,\n" + message + "bye\n" << int(InlineOpenPgp::Message) << message;
    QTest::newRow("clearsigned") << signedText << int(InlineOpenPgp::ClearSigned) << signedText;
    // An END line without a final line end still closes the block.
    QTest::newRow("end-without-line-end") << message.chopped(1) << int(InlineOpenPgp::Message) << message.chopped(1);
    // Quoted in a reply: not the sender's block.
    QTest::newRow("quoted") << "> " + message << int(InlineOpenPgp::NoBlock) << QByteArray();
    // A BEGIN line with no END finds no block and leaves found empty.
    QTest::newRow("never-ends") << QByteArray("-----BEGIN PGP MESSAGE-----\n\nhQEM\n") << int(InlineOpenPgp::NoBlock)
                                << QByteArray();
    // With two blocks, the first is returned.
    QTest::newRow("first-of-two") << signedText + message << int(InlineOpenPgp::ClearSigned) << signedText;
}

void tst_OpenPgpMailParts::inlineBlock()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, block);
    QByteArray found;
    QCOMPARE(int(InlineOpenPgp::findBlock(text, &found)), kind);
    QCOMPARE(found, block);
}

void tst_OpenPgpMailParts::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("escapes") << QByteArray("a=3Db=E4=BD=A0") << QByteArray("a=b\xe4\xbd\xa0");
    // Soft line breaks end in either CRLF or LF and are removed.
    QTest::newRow("soft-breaks") << QByteArray("one=\r\ntwo=\nthree") << QByteArray("onetwothree");
    QTest::newRow("lower-case-hex") << QByteArray("=3d") << QByteArray("=");
    // A "=" not followed by two hex digits, including one at the end, stays as it is.
    QTest::newRow("not-an-escape") << QByteArray("=G1 and =") << QByteArray("=G1 and =");
}

void tst_OpenPgpMailParts::quotedPrintable()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, decoded);
    QCOMPARE(InlineOpenPgp::quotedPrintableDecoded(encoded), decoded);
}

QTEST_GUILESS_MAIN(tst_OpenPgpMailParts)
#include "tst_OpenPgpMailParts.moc"

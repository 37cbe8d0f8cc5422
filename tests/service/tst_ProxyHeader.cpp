/*
 * Table-driven checks of ProxyHeader::parse against PROXY protocol version 1 text lines and
 * version 2 binary headers. parse_data lists each input with the expected status and, for complete
 * headers, the bytes consumed and the source address and port. The rows cover partial data that
 * must wait for more, the length limits of both versions, malformed fields, and data that is no
 * PROXY header at all, such as a TLS record or an HTTP request.
 */
#include "service/ProxyHeader.h"

#include <QtTest>

namespace {

// Builds a v2 header from the 12-byte signature, the version/command byte, the family byte and a
// big-endian 16-bit length, followed by the payload. The part before the payload is therefore
// always 16 bytes. A non-negative declaredLength replaces the payload's real size in the length
// field, so a row can claim more bytes than are present.
QByteArray v2(quint8 versionCommand, quint8 family, const QByteArray &payload, int declaredLength = -1)
{
    // The length 12 is given explicitly because the signature contains a NUL byte, which would end
    // it as a C string.
    QByteArray out = QByteArray::fromRawData("\r\n\r\n\0\r\nQUIT\n", 12);
    const int length = declaredLength < 0 ? int(payload.size()) : declaredLength;
    out += char(versionCommand);
    out += char(family);
    out += char(length >> 8);
    out += char(length & 0xff);
    return out + payload;
}

// Address payloads for the IPv4 and IPv6 families: two addresses followed by two 2-byte ports,
// giving 12 bytes and 36 bytes.
const QByteArray V2Tcp4 = QByteArray::fromHex("cb007109" "0a000001" "c822" "01bb");
const QByteArray V2Tcp6 = QByteArray::fromHex("20010db8000000000000000000000009" "20010db8000000000000000000000001"
                                              "c822" "01bb");

} // namespace

class tst_ProxyHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_ProxyHeader::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("port");

    const int In = ProxyHeader::Incomplete, Ok = ProxyHeader::Complete, Bad = ProxyHeader::Invalid;
    // Consumed counts the line through its CRLF and stops before the TLS bytes behind it:
    // 6+5+12+9+6+3+2 = 43.
    QTest::newRow("v1 tcp4, TLS behind") << QByteArray("PROXY TCP4 203.0.113.9 10.0.0.1 51234 443\r\n\x16\x03\x01") << Ok << 43 << "203.0.113.9" << 51234;
    QTest::newRow("v1 tcp6") << QByteArray("PROXY TCP6 2001:db8::9 2001:db8::1 51234 443\r\n") << Ok << 46 << "2001:db8::9" << 51234;
    QTest::newRow("v1 unknown") << QByteArray("PROXY UNKNOWN ff 1\r\nrest") << Ok << 20 << QString() << 0;
    QTest::newRow("v1 prefix only") << QByteArray("PRO") << In << 0 << QString() << 0;
    QTest::newRow("v1 without line end yet") << QByteArray("PROXY TCP4 203.0.113.9 10.0.0.1 5") << In << 0 << QString() << 0;
    // A complete 107-byte line whose fields trail off in blanks must be rejected.
    QTest::newRow("v1 padded with blanks") << QByteArray("PROXY TCP4 1.1.1.1 1.1.1.1 1 1").leftJustified(105, ' ') + "\r\n" << Bad << 0 << QString() << 0;
    // "PROXY " padded with P's and no CRLF: at 106 bytes the parser still waits, at 107 it gives
    // up.
    QTest::newRow("v1 one byte short of the limit") << QByteArray(106, 'P').replace(0, 6, "PROXY ") << In << 0 << QString() << 0;
    QTest::newRow("v1 no line end within the limit") << QByteArray(107, 'P').replace(0, 6, "PROXY ") << Bad << 0 << QString() << 0;
    QTest::newRow("v1 octet over 255") << QByteArray("PROXY TCP4 300.1.1.1 10.0.0.1 1 2\r\n") << Bad << 0 << QString() << 0;
    QTest::newRow("v1 tcp4 with v6 address") << QByteArray("PROXY TCP4 2001:db8::9 10.0.0.1 1 2\r\n") << Bad << 0 << QString() << 0;
    // The source port must fit 16 bits: 65535 passes, 65536 fails.
    QTest::newRow("v1 port 65535") << QByteArray("PROXY TCP4 1.2.3.4 10.0.0.1 65535 2\r\n") << Ok << 37 << "1.2.3.4" << 65535;
    QTest::newRow("v1 port 65536") << QByteArray("PROXY TCP4 1.2.3.4 10.0.0.1 65536 2\r\n") << Bad << 0 << QString() << 0;
    QTest::newRow("v1 missing field") << QByteArray("PROXY TCP4 1.2.3.4 10.0.0.1 1\r\n") << Bad << 0 << QString() << 0;
    QTest::newRow("v1 lower case") << QByteArray("proxy TCP4 1.2.3.4 10.0.0.1 1 2\r\n") << Bad << 0 << QString() << 0;
    // Consumed is 28 = 16 header bytes + 12 address bytes; the trailing byte is left for what
    // follows.
    QTest::newRow("v2 tcp4") << v2(0x21, 0x11, V2Tcp4) + "\x16" << Ok << 28 << "203.0.113.9" << 51234;
    QTest::newRow("v2 tcp6") << v2(0x21, 0x21, V2Tcp6) << Ok << 52 << "2001:db8::9" << 51234;
    // A 4-byte TLV counted in the length is skipped over: 16 + 12 + 4 = 32.
    QTest::newRow("v2 tcp4 with a TLV") << v2(0x21, 0x11, V2Tcp4 + QByteArray::fromHex("040001ff")) << Ok << 32 << "203.0.113.9" << 51234;
    // LOCAL carries no addresses, so only the 16 header bytes are consumed and there is no source.
    QTest::newRow("v2 local") << v2(0x20, 0x00, QByteArray()) << Ok << 16 << QString() << 0;
    // The length field claims 12 bytes but only 5 have arrived, so more is awaited.
    QTest::newRow("v2 addresses not all in") << v2(0x21, 0x11, V2Tcp4.left(5), 12) << In << 0 << QString() << 0;
    QTest::newRow("v2 signature only in part") << QByteArray("\r\n\r\n\0\r", 6) << In << 0 << QString() << 0;
    // All 8 declared bytes are present yet fewer than the IPv4 family needs, so this is invalid
    // rather than incomplete.
    QTest::newRow("v2 short for its family") << v2(0x21, 0x11, V2Tcp4.left(8)) << Bad << 0 << QString() << 0;
    QTest::newRow("v2 version 1") << v2(0x11, 0x11, V2Tcp4) << Bad << 0 << QString() << 0;
    QTest::newRow("v2 unknown command") << v2(0x22, 0x11, V2Tcp4) << Bad << 0 << QString() << 0;
    // Padding makes the whole header exactly MaxV2Length bytes: 16 + 12 + (MaxV2Length - 28).
    QTest::newRow("v2 at its size limit") << v2(0x21, 0x11, V2Tcp4 + QByteArray(ProxyHeader::MaxV2Length - 28, '\0')) << Ok << ProxyHeader::MaxV2Length << "203.0.113.9" << 51234;
    // The declared length makes the header 16 + MaxV2Length - 15 = MaxV2Length + 1 bytes, rejected
    // from the length field before any payload arrives.
    QTest::newRow("v2 over its size limit") << v2(0x21, 0x11, QByteArray(), ProxyHeader::MaxV2Length - 15) << Bad << 0 << QString() << 0;
    QTest::newRow("TLS from the first byte") << QByteArray("\x16\x03\x01\x02\x00", 5) << Bad << 0 << QString() << 0;
    QTest::newRow("HTTP request") << QByteArray("GET / HTTP/1.1\r\n") << Bad << 0 << QString() << 0;
    // Empty input is incomplete, not invalid.
    QTest::newRow("nothing yet") << QByteArray() << In << 0 << QString() << 0;
}

void tst_ProxyHeader::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(int, consumed);
    QFETCH(QString, source);
    QFETCH(int, port);
    const ProxyHeader header = ProxyHeader::parse(input);
    QCOMPARE(int(header.status), status);
    if (status != ProxyHeader::Complete)
        return;
    QCOMPARE(header.consumed, consumed);
    // An empty expected source stands for a null QHostAddress, as with UNKNOWN and LOCAL.
    QCOMPARE(header.source, source.isEmpty() ? QHostAddress() : QHostAddress(source));
    QCOMPARE(int(header.sourcePort), port);
}

QTEST_GUILESS_MAIN(tst_ProxyHeader)
#include "tst_ProxyHeader.moc"

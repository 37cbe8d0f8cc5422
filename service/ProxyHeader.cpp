/*
 * Recognises a PROXY protocol header at the start of a byte buffer that may still be growing, and
 * takes out the client address and port. parse picks the version from the leading bytes and hands
 * the buffer to parseV1 or parseV2. Each of these waits for more bytes (Incomplete), refuses
 * (Invalid), or reports how many bytes the header used.
 */
#include "service/ProxyHeader.h"

#include <QList>

namespace {

// fromRawData keeps the embedded zero byte within the 12-byte length, and parse compares this
// prefix by prefix.
const QByteArray V2Signature = QByteArray::fromRawData("\r\n\r\n\0\r\nQUIT\n", 12);
const QByteArray V1Prefix = QByteArrayLiteral("PROXY ");

ProxyHeader invalid()
{
    ProxyHeader h;
    h.status = ProxyHeader::Invalid;
    return h;
}

bool isDecimal(const QByteArray &text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool readPort(const QByteArray &text, quint16 *port)
{
    // This allows at most five digits and no leading zero: "0" and "443" pass, and "0443" and
    // "99999" fail, the last on the range check.
    if (!isDecimal(text, 5) || (text.size() > 1 && text.startsWith('0')))
        return false;
    const uint value = text.toUInt();
    if (value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

ProxyHeader ProxyHeader::parse(const QByteArray &data)
{
    // Decide by the first bytes, before the whole header is in.
    const qsizetype v2 = qMin(data.size(), V2Signature.size());
    // A buffer that matches only the start of a signature, such as "PRO", is already taken as that
    // version, so a header split across reads is not refused. Version 2 waits for its 16 fixed
    // bytes before parseV2 reads them.
    if (v2 > 0 && data.left(v2) == V2Signature.left(v2))
        return data.size() < 16 ? ProxyHeader() : parseV2(data);
    const qsizetype v1 = qMin(data.size(), V1Prefix.size());
    if (v1 > 0 && data.left(v1) == V1Prefix.left(v1))
        return parseV1(data);
    return data.isEmpty() ? ProxyHeader() : invalid();
}

ProxyHeader ProxyHeader::parseV1(const QByteArray &data)
{
    const qsizetype end = data.indexOf("\r\n");
    // With no CRLF the line may still be coming, until 107 bytes have arrived without one.
    if (end < 0)
        return data.size() >= MaxV1Length ? invalid() : ProxyHeader();
    if (end + 2 > MaxV1Length)
        return invalid();
    const QList<QByteArray> parts = data.left(end).split(' ');
    ProxyHeader h;
    h.status = Complete;
    h.consumed = int(end + 2);
    if (parts.size() >= 2 && parts.at(1) == "UNKNOWN")
        return h; // the rest of the line is to be ignored
    if (parts.size() != 6 || (parts.at(1) != "TCP4" && parts.at(1) != "TCP6"))
        return invalid();
    const bool v4 = parts.at(1) == "TCP4";
    QHostAddress source;
    QHostAddress destination;
    // Only the plain textual forms; QHostAddress alone takes more.
    for (const QByteArray &text : {parts.at(2), parts.at(3)}) {
        for (char c : text) {
            const bool ok = v4 ? (c == '.' || (c >= '0' && c <= '9'))
                               : (c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                  || (c >= 'A' && c <= 'F'));
            if (!ok)
                return invalid();
        }
    }
    if (!source.setAddress(QString::fromLatin1(parts.at(2))) || !destination.setAddress(QString::fromLatin1(parts.at(3))))
        return invalid();
    const auto protocol = v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    // A TCP4 line that carries an IPv6 address, or the reverse, is refused.
    if (source.protocol() != protocol || destination.protocol() != protocol)
        return invalid();
    quint16 destinationPort = 0;
    // The destination port is checked but not kept.
    if (!readPort(parts.at(4), &h.sourcePort) || !readPort(parts.at(5), &destinationPort))
        return invalid();
    h.source = source;
    return h;
}

ProxyHeader ProxyHeader::parseV2(const QByteArray &data)
{
    const auto byte = [&data](int i) { return quint8(data.at(i)); };
    const int version = byte(12) >> 4;
    const int command = byte(12) & 0x0f;
    if (version != 2 || command > 1)
        return invalid();
    // This is the big-endian length of what follows the 16 fixed bytes; a length of 12 gives a
    // 28-byte header. It is checked against the cap before completeness, so an oversized claim is
    // refused at once rather than waited for.
    const int length = (byte(14) << 8) | byte(15);
    if (16 + length > MaxV2Length)
        return invalid();
    if (data.size() < 16 + length)
        return ProxyHeader();
    ProxyHeader h;
    h.status = Complete;
    h.consumed = 16 + length;
    if (command == 0)
        return h; // LOCAL: the balancer's own check; the peer stands
    const int family = byte(13) >> 4;
    const int transport = byte(13) & 0x0f;
    if (family == 0 || transport == 0)
        return h; // UNSPEC: addresses are not given
    if (family == 1) {
        // The block holds two 4-byte addresses and two 2-byte ports; only the source address
        // (bytes 16 to 19) and the source port (bytes 24 and 25) are kept.
        if (length < 12)
            return invalid();
        const quint32 address = (quint32(byte(16)) << 24) | (quint32(byte(17)) << 16) | (quint32(byte(18)) << 8)
            | quint32(byte(19));
        h.source = QHostAddress(address);
        h.sourcePort = quint16((byte(24) << 8) | byte(25));
        return h;
    }
    if (family == 2) {
        // The layout is the same with 16-byte addresses: the source is at bytes 16 to 31 and its
        // port at 48 and 49.
        if (length < 36)
            return invalid();
        Q_IPV6ADDR address;
        for (int i = 0; i < 16; ++i)
            address[i] = byte(16 + i);
        h.source = QHostAddress(address);
        h.sourcePort = quint16((byte(48) << 8) | byte(49));
        return h;
    }
    // AF_UNIX and anything newer name no IP client.
    return h;
}

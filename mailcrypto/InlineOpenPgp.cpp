/*
 * Finds inline OpenPGP armor in the text of a mail and rebuilds the mail around new text. find
 * tries the mail itself, then each top-level part of a mixed or alternative multipart. For each
 * text/plain body it undoes the transfer encoding before findBlock scans it. replaced takes the
 * resulting Found and writes that entity back as 8-bit text, leaving the other parts as parts()
 * returned them.
 */
#include "mailcrypto/InlineOpenPgp.h"

namespace {

struct Armor
{
    const char *begin;
    const char *end;
    InlineOpenPgp::Kind kind;
};

// A cleartext signature ends in the signature's own armor.
const Armor Armors[] = {
    {"-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----", InlineOpenPgp::Message},
    {"-----BEGIN PGP SIGNED MESSAGE-----", "-----END PGP SIGNATURE-----", InlineOpenPgp::ClearSigned},
};

qsizetype lineStartIndexOf(const QByteArray &text, const QByteArray &needle, qsizetype from)
{
    qsizetype at = from;
    // Only a match at the start of a line counts, so armor quoted inside a sentence or after "> "
    // is passed over.
    while ((at = text.indexOf(needle, at)) >= 0) {
        if (at == 0 || text.at(at - 1) == '\n')
            return at;
        at += needle.size();
    }
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isPlainText(const MimeEntity &entity)
{
    return entity.mediaType() == "text/plain";
}

} // namespace

InlineOpenPgp::Kind InlineOpenPgp::findBlock(const QByteArray &text, QByteArray *block)
{
    qsizetype first = -1;
    const Armor *found = nullptr;
    for (const Armor &armor : Armors) {
        const qsizetype at = lineStartIndexOf(text, armor.begin, 0);
        // Of the two armors, the one beginning earliest in the text wins.
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            found = &armor;
        }
    }
    if (!found)
        return NoBlock;
    // The END line is searched only after the chosen BEGIN. Without it the text holds no block,
    // even if the other armor is complete further on.
    const qsizetype endAt = lineStartIndexOf(text, found->end, first);
    if (endAt < 0)
        return NoBlock;
    qsizetype stop = text.indexOf('\n', endAt);
    // The block runs through the END line's own line end, or to the end of the text when that line
    // has none.
    stop = stop < 0 ? text.size() : stop + 1;
    if (block)
        *block = text.mid(first, stop - first);
    return found->kind;
}

QByteArray InlineOpenPgp::quotedPrintableDecoded(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        // A soft line break joins the lines.
        if (i + 1 < text.size() && text.at(i + 1) == '\n') {
            i += 1;
            continue;
        }
        if (i + 2 < text.size() && text.at(i + 1) == '\r' && text.at(i + 2) == '\n') {
            i += 2;
            continue;
        }
        // An escape needs two hex digits. With "=G1" or a final "=4" the "=" is copied and the
        // characters after it are handled as ordinary text on the next turns.
        const int high = i + 1 < text.size() ? hexValue(text.at(i + 1)) : -1;
        const int low = i + 2 < text.size() ? hexValue(text.at(i + 2)) : -1;
        if (high < 0 || low < 0) {
            out += c; // not an escape: kept as written
            continue;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

QByteArray InlineOpenPgp::decodedBody(const MimeEntity &entity)
{
    const QByteArray encoding = entity.header("Content-Transfer-Encoding").trimmed().toLower();
    if (encoding == "base64")
        return QByteArray::fromBase64(entity.body);
    if (encoding == "quoted-printable")
        return quotedPrintableDecoded(entity.body);
    // Any other encoding, or none, leaves the body as it stands, which covers 7bit and 8bit text.
    return entity.body;
}

InlineOpenPgp::Found InlineOpenPgp::find(const MimeEntity &mail)
{
    Found found;
    auto look = [&found](const MimeEntity &entity, int index) {
        if (!isPlainText(entity))
            return false;
        QByteArray block;
        const Kind kind = findBlock(decodedBody(entity), &block);
        if (kind == NoBlock)
            return false;
        found.kind = kind;
        found.block = block;
        found.part = entity;
        found.partIndex = index;
        found.charset = MimeEntity::parameter(entity.header("Content-Type"), "charset").trimmed().toLower();
        return true;
    };
    // A single-part text/plain mail, or one without Content-Type, is checked as a whole first,
    // with index -1.
    if (look(mail, -1))
        return found;
    const QByteArray type = mail.mediaType();
    // Other multiparts, such as multipart/signed or /encrypted, are not searched, and nothing
    // below the top level is searched.
    if (type != "multipart/mixed" && type != "multipart/alternative")
        return found;
    const QList<QByteArray> parts =
        MimeEntity::parts(mail.body, MimeEntity::parameter(mail.header("Content-Type"), "boundary"));
    for (int i = 0; i < parts.size(); ++i) {
        if (look(MimeEntity::split(parts.at(i)), i))
            return found;
    }
    return Found();
}

QByteArray InlineOpenPgp::replaced(const MimeEntity &mail, const Found &found, const QByteArray &text,
                                   const QByteArray &charset)
{
    auto rewritten = [&](const MimeEntity &entity) {
        // Only the entity's Content-Type and Content-Transfer-Encoding are dropped and its other
        // headers stay. A line end is added when the block lacks one, so the new headers begin on
        // their own line.
        QByteArray head = MimeEntity::withoutHeaders(entity.headerBlock, {"content-type", "content-transfer-encoding"});
        if (!head.isEmpty() && !head.endsWith('\n'))
            head += "\r\n";
        head += "Content-Type: text/plain; charset=" + charset + "\r\nContent-Transfer-Encoding: 8bit\r\n";
        return head + "\r\n" + text;
    };
    if (found.partIndex < 0)
        return rewritten(mail);
    const QByteArray boundary = MimeEntity::parameter(mail.header("Content-Type"), "boundary");
    QList<QByteArray> parts = MimeEntity::parts(mail.body, boundary);
    // The mail no longer splits into the parts the Found was made from, so nothing is rebuilt.
    if (found.partIndex >= parts.size())
        return QByteArray();
    parts[found.partIndex] = rewritten(found.part);
    QByteArray body;
    // Each part is written between boundary lines with CR LF. Text before the first boundary and
    // after the closing one is not carried over.
    for (const QByteArray &part : parts)
        body += "--" + boundary + "\r\n" + part + "\r\n";
    body += "--" + boundary + "--\r\n";
    // The mail's own headers stay unchanged, boundary included, so the rebuilt body still matches
    // its Content-Type.
    QByteArray head = mail.headerBlock;
    if (!head.isEmpty() && !head.endsWith('\n'))
        head += "\r\n";
    return head + "\r\n" + body;
}

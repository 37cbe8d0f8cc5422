/*
 * Works on mail as raw bytes. split cuts an entity at its first empty line. The header lookups
 * unfold folded lines on demand from the untouched header block. parts cuts a multipart body at
 * its boundary lines. Nothing is re-encoded, so each part parts hands back is the exact substring
 * of the body it came from.
 */
#include "mailcrypto/MimeEntity.h"

#include <QString>

namespace {

// Lines of a header block with their folded continuations joined to them:
// each entry is the whole raw text of one header.
QList<QByteArray> rawHeaders(const QByteArray &block)
{
    QList<QByteArray> out;
    qsizetype pos = 0;
    while (pos < block.size()) {
        qsizetype end = block.indexOf('\n', pos);
        end = end < 0 ? block.size() : end + 1;
        const QByteArray line = block.mid(pos, end - pos);
        // A line starting with space or tab continues the previous header. Such a line at the very
        // start has nothing to join, so it stands as an entry of its own.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !out.isEmpty())
            out.last() += line;
        else
            out << line;
        pos = end;
    }
    return out;
}

QByteArray nameOf(const QByteArray &rawHeader)
{
    const qsizetype colon = rawHeader.indexOf(':');
    // A line with no colon, or one starting with it, gets an empty name and so never matches a
    // header asked for by name.
    return colon <= 0 ? QByteArray() : rawHeader.left(colon).trimmed().toLower();
}

QByteArray unfoldedValue(const QByteArray &rawHeader)
{
    QByteArray value = rawHeader.mid(rawHeader.indexOf(':') + 1);
    // Only line breaks are removed, so the continuation's leading whitespace stays: "a\r\n b"
    // unfolds to "a b".
    value.replace("\r\n", "");
    value.replace('\n', "");
    return value.trimmed();
}

} // namespace

MimeEntity MimeEntity::split(const QByteArray &raw)
{
    MimeEntity out;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        qsizetype end = raw.indexOf('\n', pos);
        // A last line with no line end is never taken as the empty line, so such a text is all
        // header.
        if (end < 0)
            break;
        const QByteArray line = raw.mid(pos, end - pos);
        // A line holding only CR, from CR LF text, also ends the headers. headerBlock keeps the
        // last header's line end, and body starts after the empty line.
        if (line.isEmpty() || line == "\r") {
            out.headerBlock = raw.left(pos);
            out.body = raw.mid(end + 1);
            return out;
        }
        pos = end + 1;
    }
    out.headerBlock = raw;
    return out;
}

QList<QByteArray> MimeEntity::headers(const QByteArray &name) const
{
    QList<QByteArray> out;
    const QByteArray wanted = name.toLower();
    for (const QByteArray &raw : rawHeaders(headerBlock)) {
        if (nameOf(raw) == wanted)
            out << unfoldedValue(raw);
    }
    return out;
}

QByteArray MimeEntity::header(const QByteArray &name) const
{
    return headers(name).value(0);
}

QByteArray MimeEntity::mediaType() const
{
    const QByteArray type = header("Content-Type");
    if (type.isEmpty())
        return "text/plain";
    const qsizetype semicolon = type.indexOf(';');
    // Example: "Multipart/Mixed; boundary=x" gives "multipart/mixed".
    return (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower();
}

QByteArray MimeEntity::parameter(const QByteArray &value, const QByteArray &name)
{
    const QByteArray wanted = name.toLower();
    // Parameters are read only after the first ";", so the media type itself is never taken for
    // one.
    qsizetype pos = value.indexOf(';');
    while (pos >= 0 && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value.at(pos) == ' ' || value.at(pos) == '\t'))
            ++pos;
        const qsizetype eq = value.indexOf('=', pos);
        // A piece with no "=" after it ends the search with nothing, even if the parameter comes
        // later.
        if (eq < 0)
            return QByteArray();
        const QByteArray key = value.mid(pos, eq - pos).trimmed().toLower();
        qsizetype start = eq + 1;
        while (start < value.size() && (value.at(start) == ' ' || value.at(start) == '\t'))
            ++start;
        QByteArray data;
        qsizetype next;
        if (start < value.size() && value.at(start) == '"') {
            qsizetype i = start + 1;
            while (i < value.size() && value.at(i) != '"') {
                // Inside quotes a backslash takes the next character as it is, and ";" is part of
                // the value. The ";" after the closing quote starts the next parameter.
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                data += value.at(i);
                ++i;
            }
            next = value.indexOf(';', i);
        } else {
            next = value.indexOf(';', start);
            // An unquoted value runs to the next ";" and is trimmed.
            data = value.mid(start, next < 0 ? -1 : next - start).trimmed();
        }
        if (key == wanted)
            return data;
        pos = next;
    }
    return QByteArray();
}

QList<QByteArray> MimeEntity::parts(const QByteArray &body, const QByteArray &boundary)
{
    QList<QByteArray> out;
    if (boundary.isEmpty())
        return out;
    const QByteArray delimiter = "--" + boundary;
    // Start of each delimiter line.
    auto findDelimiter = [&](qsizetype from) -> qsizetype {
        qsizetype at = from;
        while ((at = body.indexOf(delimiter, at)) >= 0) {
            // A delimiter counts only at a line start; the rest of its line is skipped below.
            if (at == 0 || body.at(at - 1) == '\n')
                return at;
            at += delimiter.size();
        }
        return -1;
    };
    qsizetype at = findDelimiter(0);
    while (at >= 0) {
        const qsizetype afterDelimiter = at + delimiter.size();
        // Meeting "--boundary--" is the only way the parts are returned; every other exit falls
        // through to the empty list.
        if (body.mid(afterDelimiter, 2) == "--")
            return out;
        const qsizetype lineEnd = body.indexOf('\n', afterDelimiter);
        if (lineEnd < 0)
            break;
        const qsizetype next = findDelimiter(lineEnd + 1);
        if (next < 0)
            break;
        // The line end before a delimiter belongs to the delimiter.
        qsizetype end = next - 1;
        // Example: in "--b\r\nX\r\n--b--" the delimiter line ends at 4 and the next delimiter is
        // at 8. end moves from 7 to 6 past the CR, and the part is the single byte "X". With
        // nothing between two delimiter lines the length is clamped to 0, giving an empty part.
        if (end > lineEnd && body.at(end - 1) == '\r')
            --end;
        out << body.mid(lineEnd + 1, qMax<qsizetype>(0, end - lineEnd - 1));
        // Breaking here reaches the empty return, so a body with more than MaxParts parts yields
        // none.
        if (out.size() > MaxParts)
            break;
        at = next;
    }
    return {};
}

QByteArray MimeEntity::withoutHeaders(const QByteArray &headerBlock, const QList<QByteArray> &names)
{
    QByteArray out;
    for (const QByteArray &raw : rawHeaders(headerBlock)) {
        if (!names.contains(nameOf(raw)))
            out += raw;
    }
    return out;
}

QByteArray MimeEntity::canonicalLineEnds(const QByteArray &text)
{
    QByteArray out;
    // The extra reserve allows one added CR per 32 bytes; a lone CR is left as it is.
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Example: "a\nb\r\n" becomes "a\r\nb\r\n", and the CR LF already there is not doubled.
        if (c == '\n' && (i == 0 || text.at(i - 1) != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

QString MimeEntity::addressOf(const QByteArray &fromValue)
{
    const qsizetype lt = fromValue.lastIndexOf('<');
    const qsizetype gt = fromValue.lastIndexOf('>');
    // The last "<" and ">" are used, and without such a pair the whole value is the address.
    QByteArray address = lt >= 0 && gt > lt ? fromValue.mid(lt + 1, gt - lt - 1) : fromValue;
    return QString::fromUtf8(address.trimmed()).toLower();
}

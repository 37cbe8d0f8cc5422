#include "retrieval/RawMimeRepair.h"

#include "component/ComponentHeaders.h"
#include "component/MailCharset.h"
#include "component/MailHeaderCodec.h"
#include "component/MimePartWalker.h"
#include "compose/QuotedPrintable.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

const QChar ReplacementChar(0xFFFD);
const QString WrongGbkMark = QStringLiteral("\u951B");        // "锛"
const QString ByteOrderMarkAsGbk = QStringLiteral("\u9518?");  // "锘?"

QStringList splitLines(const QString &text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'));
}

// "Name: value" with a field name of printable ASCII and no blanks.
bool isHeaderLine(const QString &line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t u = line.at(i).unicode();
        if (u == u':')
            return i > 0;
        if (u < u'!' || u > u'~')
            return false;
    }
    return false;
}

QString withoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Bytes of a text that came from ASCII or Latin-1 content, such as a
// Base64 or quoted-printable body.
bool isLatin1(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

// Decodes bytes in the labelled charset; when that shows garbling marks and
// the bytes read cleanly as UTF-8 or GB18030, the label was wrong.
QString decodeRepairing(const QByteArray &bytes, const QByteArray &label)
{
    const QString labelled = MailCharset::decode(bytes, label);
    if (!RawMimeRepair::hasGarblingMarks(labelled))
        return labelled;
    const QString unlabelled = MailCharset::decodeUnlabelled(bytes);
    return RawMimeRepair::hasGarblingMarks(unlabelled) ? labelled : unlabelled;
}

QByteArray quotedPrintableBytes(const QString &text)
{
    QString joined = text;
    joined.replace(QLatin1String("=\r\n"), QString());
    joined.replace(QLatin1String("=\n"), QString());
    return QuotedPrintable::decode(joined);
}

bool looksLikeHtml(const QString &text)
{
    QString start = text.trimmed().left(64).toLower();
    while (start.startsWith(QChar(0xFEFF)))
        start.remove(0, 1);
    return start.startsWith(QLatin1String("<html")) || start.startsWith(QLatin1String("<table"))
        || start.startsWith(QLatin1String("<!doctype html")) || text.contains(QLatin1String("!DOCTYPE html"), Qt::CaseInsensitive);
}

// One piece of a raw MIME text: its header lines and its body. The root is
// the whole text, headers unknown.
struct RawPart
{
    QString headers;  // header lines joined with CR LF, empty when none
    QString body;
    ComponentHeaders fields;
    bool isRoot = false;

    QString header(const char *name) const
    {
        return QString::fromUtf8(fields.rawValue(QByteArray(name), ComponentHeaders::Occurrence::Last)).trimmed();
    }
    QString mimeType() const
    {
        const QString type = header("Content-Type");
        return type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    }
};

RawPart splitPart(const QString &text)
{
    RawPart part;
    QStringList lines = splitLines(text);
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty() || !isHeaderLine(lines.first())) {
        part.body = lines.join(QLatin1String("\r\n"));
        return part;
    }
    qsizetype i = 0;
    QStringList header;
    for (; i < lines.size() && !lines.at(i).isEmpty(); ++i)
        header << lines.at(i);
    part.headers = header.join(QLatin1String("\r\n"));
    part.fields.setBlock(part.headers.toUtf8());
    part.body = lines.mid(i + 1).join(QLatin1String("\r\n"));
    return part;
}

// The boundary that actually separates the text: a declared one that
// occurs as a delimiter line, else a "--" line that occurs more than once
// (headers carrying the declaration may be the ones that got lost).
QString findBoundary(const QString &text)
{
    const QStringList lines = splitLines(text);
    auto delimits = [&lines](const QString &boundary) {
        const QString open = QLatin1String("--") + boundary;
        for (const QString &line : lines)
            if (line.trimmed() == open || line.trimmed() == open + QLatin1String("--"))
                return true;
        return false;
    };
    static const QRegularExpression declared(QStringLiteral("boundary\\s*=\\s*(\"([^\"]+)\"|([^\\s;\"]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
    auto it = declared.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString boundary = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
        if (!boundary.isEmpty() && delimits(boundary))
            return boundary;
    }
    // A delimiter line is followed by the part's headers at least once;
    // that tells it from a "---" rule in running text.
    QHash<QString, int> seen;
    QSet<QString> openers;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString t = lines.at(i).trimmed();
        if (!t.startsWith(QLatin1String("--")) || t.size() < 3 || t.size() > 76 || t.contains(QLatin1Char(' ')))
            continue;
        t = t.mid(2);
        if (i + 1 < lines.size() && isHeaderLine(lines.at(i + 1)))
            openers.insert(t);
        if (t.endsWith(QLatin1String("--")))
            t.chop(2);
        if (++seen[t] >= 2 && openers.contains(t))
            return t;
    }
    return QString();
}

QList<RawPart> splitAtBoundary(const QString &text, const QString &boundary)
{
    QList<RawPart> parts;
    const QString open = QLatin1String("--") + boundary;
    const QString close = open + QLatin1String("--");
    QStringList current;
    bool inPart = false;
    for (const QString &line : splitLines(text)) {
        const QString t = line.trimmed();
        if (t == open || t == close) {
            if (inPart)
                parts << splitPart(current.join(QLatin1String("\r\n")));
            current.clear();
            inPart = t == open;
            continue;
        }
        if (inPart)
            current << line;
    }
    if (inPart && !current.isEmpty())
        parts << splitPart(current.join(QLatin1String("\r\n")));
    return parts;
}

// The charset of a part: its "charset" parameter, else the first known
// family named anywhere in its headers.
QByteArray charsetOf(const RawPart &part)
{
    const QString declared = MailHeaderCodec::parameter(
        part.fields.rawValue("Content-Type", ComponentHeaders::Occurrence::Last), QByteArrayLiteral("charset"));
    if (!declared.isEmpty())
        return declared.toLatin1();
    const QString lower = part.headers.toLower();
    for (const char *name : {"gb2312", "gb18030", "gbk", "utf-8"})
        if (lower.contains(QLatin1String(name)))
            return QByteArray(name);
    return QByteArray();
}

QString decodePartBody(const RawPart &part)
{
    const QString encoding = part.header("Content-Transfer-Encoding").toLower();
    const QByteArray charset = charsetOf(part);
    if (encoding == QLatin1String("base64") && isLatin1(part.body))
        return decodeRepairing(QByteArray::fromBase64(part.body.toLatin1()), charset);
    if (encoding == QLatin1String("quoted-printable") && isLatin1(part.body))
        return decodeRepairing(quotedPrintableBytes(part.body), charset);
    // 7bit, 8bit or nothing said: the text was read from the message bytes
    // already.
    return part.body;
}

struct FoundBody
{
    QString text;
    bool isHtml = false;
    bool found = false;
};

// The parts of a multipart for the walker: the root by the boundary found
// in the whole text, a part by the one its own text shows. A part without
// a type whose body is split by a boundary lost its headers.
bool rawChildren(const RawPart &node, QList<RawPart> *parts, const QString &rootBoundary)
{
    if (node.isRoot) {
        *parts = splitAtBoundary(node.body, rootBoundary);
        return true;
    }
    const QString type = node.mimeType();
    if (!type.startsWith(QLatin1String("multipart/")) && !(type.isEmpty() && !findBoundary(node.body).isEmpty()))
        return false;
    const QString text = node.headers + QLatin1String("\r\n\r\n") + node.body;
    const QString boundary = findBoundary(text);
    if (!boundary.isEmpty())
        *parts = splitAtBoundary(text, boundary);
    return true;
}

// The first HTML part that is no attachment, and the first plain one.
void searchBody(const QString &text, const QString &boundary, FoundBody *html, FoundBody *plain)
{
    RawPart root;
    root.body = text;
    root.isRoot = true;
    MimePartWalker::walk(
        root, [&boundary](const RawPart &node, QList<RawPart> *parts) { return rawChildren(node, parts, boundary); },
        [html, plain](const RawPart &part, const RawPart *) {
            const QString type = part.mimeType();
            if (part.header("Content-Disposition").toLower().startsWith(QLatin1String("attachment")))
                return true;
            if (type == QLatin1String("text/html")) {
                *html = {decodePartBody(part), true, true};
                return false;
            }
            if ((type == QLatin1String("text/plain") || type.isEmpty()) && !plain->found) {
                const QString body = decodePartBody(part);
                *plain = {body, looksLikeHtml(body), true};
            }
            return true;
        });
}

// Binary data (a picture, a document) has control bytes that text lacks.
bool looksLikeText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != '\f' && b != 0x1b)
            return false;
    }
    return true;
}

// A body without MIME structure: Base64 or quoted-printable text whose
// charset label was wrong, or 8-bit text as read from the message.
QString decodeUnstructured(const QString &input)
{
    // A byte order mark says nothing here and would hide an HTML start.
    QString text = input;
    while (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QString compact = withoutWhitespace(text);
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    if (compact.size() >= 8 && compact.size() % 4 == 0 && base64.match(compact).hasMatch()) {
        const QByteArray bytes = QByteArray::fromBase64(compact.toLatin1());
        const QString decoded = MailCharset::decodeUnlabelled(bytes);
        if (looksLikeText(bytes) && !RawMimeRepair::hasGarblingMarks(decoded))
            return decoded;
    }
    static const QRegularExpression qpEscape(QStringLiteral("=[0-9A-F]{2}"));
    if (isLatin1(text) && qpEscape.match(text).hasMatch())
        return MailCharset::decodeUnlabelled(quotedPrintableBytes(text));
    return text;
}

} // namespace

bool RawMimeRepair::hasGarblingMarks(const QString &text)
{
    return text.contains(ReplacementChar) || text.contains(WrongGbkMark) || text.contains(ByteOrderMarkAsGbk);
}

QString RawMimeRepair::plainTextToHtml(const QString &text)
{
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    html.replace(QLatin1Char('\r'), QLatin1String("<br>"));
    return html;
}

QString RawMimeRepair::extractBody(const QString &text, ReceiveWorkerKind kind)
{
    if (text.trimmed().isEmpty())
        return QString();

    QString result;
    const QString boundary = findBoundary(text);
    if (!boundary.isEmpty()) {
        FoundBody html;
        FoundBody plain;
        searchBody(text, boundary, &html, &plain);
        if (html.found)
            result = html.text;
        else if (plain.found)
            result = plain.isHtml ? plain.text : plainTextToHtml(plain.text);
        else
            return QString();  // parts, but none of them text: attachments only
    } else {
        const QString body = decodeUnstructured(text);
        result = looksLikeHtml(body) ? body : plainTextToHtml(body);
    }
    result.replace(QLatin1String("=\r\n"), QString());

    // Decoding that made things worse is undone.
    if (kind == ReceiveWorkerKind::ThreadSSL
        && (result.contains(ReplacementChar) || result.contains(ByteOrderMarkAsGbk))
        && !text.contains(ReplacementChar) && !text.contains(ByteOrderMarkAsGbk))
        return text;
    return result;
}

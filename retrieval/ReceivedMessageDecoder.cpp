#include "retrieval/ReceivedMessageDecoder.h"

#include "accounts/MailRecordTable.h"
#include "app/Language.h"
#include "component/ComponentMessage.h"
#include "component/MailCharset.h"
#include "component/MailHeaderCodec.h"
#include "compose/QuotedPrintable.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailRecordStore.h"
#include "secure/MailEncryption.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace {

// Multiparts nested deeper than this are not searched for a body; real mail
// nests three or four levels.
constexpr int MaxMimeDepth = 16;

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

bool startsWithBlank(const QString &line)
{
    return !line.isEmpty() && (line.at(0) == QLatin1Char(' ') || line.at(0) == QLatin1Char('\t'));
}

// "Name: value" with a field name of printable ASCII and no blanks.
bool isHeaderLine(const QString &line)
{
    static const QRegularExpression field(QStringLiteral("^[!-9;-~]+:"));
    return field.match(line).hasMatch();
}

// The header block of a raw message: everything before the first empty line.
QString headerBlockOf(const QString &raw)
{
    const QStringList lines = splitLines(raw);
    QStringList header;
    for (const QString &line : lines) {
        if (line.isEmpty())
            break;
        header << line;
    }
    return header.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

QString withoutWhitespace(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Splits an address list at "," and ";" outside quotes, angle brackets and
// comments.
QStringList splitAddressEntries(const QString &value)
{
    QStringList entries;
    QString current;
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            current += c;
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                current += value.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char('<'))
            ++angle;
        else if (c == QLatin1Char('>') && angle > 0)
            --angle;
        else if (c == QLatin1Char('(') && angle == 0)
            ++comment;
        else if (c == QLatin1Char(')') && comment > 0)
            --comment;
        if ((c == QLatin1Char(',') || c == QLatin1Char(';')) && angle == 0 && comment == 0) {
            entries << current;
            current.clear();
            continue;
        }
        current += c;
    }
    entries << current;
    return entries;
}

// "Team: a@x" (an address group) gives "a@x"; a colon inside a quoted name
// or an address stays.
QString withoutGroupName(const QString &entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return entry;
    const QString head = entry.left(colon);
    if (head.contains(QLatin1Char('"')) || head.contains(QLatin1Char('<')) || head.contains(QLatin1Char('@')))
        return entry;
    return entry.mid(colon + 1);
}

QString noSubjectText()
{
    return Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject");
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
    if (!ReceivedMessageDecoder::hasGarblingMarks(labelled))
        return labelled;
    const QString unlabelled = MailCharset::decodeUnlabelled(bytes);
    return ReceivedMessageDecoder::hasGarblingMarks(unlabelled) ? labelled : unlabelled;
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

// One piece of a raw MIME text: its header lines and its body.
struct RawPart
{
    QString headers;  // header lines joined with CR LF, empty when none
    QString body;

    QString header(const char *name) const
    {
        return ReceivedMessageDecoder::extractHeaderValue(headers, QStringLiteral("\r\n%1:").arg(QLatin1String(name)));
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
    const QString declared
        = MailHeaderCodec::parameter(part.header("Content-Type").toUtf8(), QByteArrayLiteral("charset"));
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
    const QString encoding = part.header("Content-Transfer-Encoding").trimmed().toLower();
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

void searchBody(const QString &text, int depth, FoundBody *html, FoundBody *plain)
{
    if (depth > MaxMimeDepth || html->found)
        return;
    const QString boundary = findBoundary(text);
    if (boundary.isEmpty())
        return;
    for (const RawPart &part : splitAtBoundary(text, boundary)) {
        const QString type = part.mimeType();
        const QString disposition = part.header("Content-Disposition").toLower();
        if (type.startsWith(QLatin1String("multipart/"))
            || (type.isEmpty() && !findBoundary(part.body).isEmpty())) {
            searchBody(part.headers + QLatin1String("\r\n\r\n") + part.body, depth + 1, html, plain);
        } else if (disposition.startsWith(QLatin1String("attachment"))) {
            continue;
        } else if (type == QLatin1String("text/html") && !html->found) {
            *html = {decodePartBody(part), true, true};
        } else if ((type == QLatin1String("text/plain") || type.isEmpty()) && !plain->found) {
            const QString body = decodePartBody(part);
            *plain = {body, looksLikeHtml(body), true};
        }
        if (html->found)
            return;
    }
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
        if (looksLikeText(bytes) && !ReceivedMessageDecoder::hasGarblingMarks(decoded))
            return decoded;
    }
    static const QRegularExpression qpEscape(QStringLiteral("=[0-9A-F]{2}"));
    if (isLatin1(text) && qpEscape.match(text).hasMatch())
        return MailCharset::decodeUnlabelled(quotedPrintableBytes(text));
    return text;
}

// Lines that start with "Content-Type:" are MIME structure the component
// did not take apart; the words inside running text are not.
bool hasRawMimeHeader(const QString &text)
{
    static const QRegularExpression header(QStringLiteral("(^|\\n|<br>)[ \\t]*Content-Type:"));
    return header.match(text).hasMatch();
}

QString withExtensionFixed(const QString &name)
{
    if (name.contains(QLatin1Char('.')))
        return name;
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String("bmp")))
        return QStringLiteral("11.bmp");
    for (const char *ending : {"jpeg", "jpg", "png"}) {
        const QLatin1String e(ending);
        if (lower.endsWith(e))
            return name.left(name.size() - e.size()) + QLatin1Char('.') + name.right(e.size());
    }
    return name;
}

void setParseProperties(ComponentMessage &message)
{
    message.setCharset(QStringLiteral("utf-8"));
    message.setEncoding(QStringLiteral("base64"));
    message.setContentTransferEncoding(QStringLiteral("base64"));
    message.setISOEncodeHeaders(true);
}

// Steps shared by outer and inner messages: choose the body, repair it,
// classify it.
void chooseBody(const ComponentMessage &message, ReceivedMailRecord &record, ReceiveWorkerKind kind)
{
    const bool componentWorker = kind == ReceiveWorkerKind::ThreadReceive;
    QString source;
    QString content;
    if (!message.HTMLBody().isEmpty()) {
        source = message.HTMLBody();
        content = source;
    } else if (!message.Body().isEmpty() && message.Body() != QLatin1String("-")) {
        source = message.Body();
        content = ReceivedMessageDecoder::plainTextToHtml(source);
    }
    if (componentWorker)
        qDebug() << "orign codestream---" << message.BodyText().size() << "characters";

    // An empty body with text behind the headers means the component found
    // no part it could read (a boundary that does not match, for one).
    const bool nothingRead = message.HTMLBody().isEmpty() && message.Body().isEmpty()
        && message.Attachments().Count() == 0 && !message.BodyText().trimmed().isEmpty();
    if (nothingRead || source.contains(ReplacementChar) || hasRawMimeHeader(source)
        || source.contains(WrongGbkMark)) {
        const QString repaired = ReceivedMessageDecoder::extractMimeBody(message.BodyText(), kind);
        if (!repaired.isEmpty())
            content = repaired;
    }

    if (content.contains(ReplacementChar) || content.contains(ByteOrderMarkAsGbk)) {
        record.isnormalmail = false;
        // The HTML as the component read it; a plain-text mail keeps its
        // partly readable text rather than nothing.
        if (!message.HTMLBody().isEmpty())
            content = message.HTMLBody();
    } else {
        record.isnormalmail = true;
    }
    if (componentWorker)
        content.replace(QString(ReplacementChar) + QLatin1Char('?'), QStringLiteral("<"));
    content.replace(QLatin1String("font-family:Helvetica"), QLatin1String("font-family:Microsoft Yahei"));
    record.content = content;
}

void saveOrdinary(AttachmentStore &store, const QString &name, const ComponentAttachment &attachment,
                  ReceivedMailRecord &record, QList<ReceivedMessageDecoder::SavedAttachment> &saved)
{
    const QString path = store.save(name, attachment.Data());
    if (path.isEmpty())
        return;
    record.attachmark = true;
    record.attachment += path + QLatin1String("\r\n");
    saved.append({path, attachment.Name(), attachment.ContentID()});
}

QString subjectOf(const ComponentMessage &message, ReceiveWorkerKind kind)
{
    QString raw = ReceivedMessageDecoder::extractSubjectLine(message.Headers().Text());
    if (raw.isEmpty() && kind == ReceiveWorkerKind::ThreadReceive)
        raw = message.Headers().GetHeader(QStringLiteral("Subject"));
    const QString subject = ReceivedMessageDecoder::decodeEncodedWords(raw).trimmed();
    return subject.isEmpty() ? noSubjectText() : subject;
}

void splitSender(const QString &from, ReceivedMailRecord &record)
{
    const qsizetype lt = from.indexOf(QLatin1Char('<'));
    if (lt >= 0) {
        QString nick = from.left(lt);
        if (nick.isEmpty()) {
            nick = from;
            nick.remove(QLatin1Char('<'));
            nick.remove(QLatin1Char('>'));
        }
        const qsizetype at = nick.indexOf(QLatin1Char('@'));
        if (at >= 0)
            nick = nick.left(at);
        record.sendernick = nick;
        record.sendercomplete = nick + from.mid(lt);
    } else {
        record.sendernick.clear();
        record.sendercomplete = from.section(QLatin1Char('@'), 0, 0) + QLatin1Char('<') + from + QLatin1Char('>');
    }
}

QString withoutTrailingSemicolon(QString text)
{
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

} // namespace

bool ReceivedMessageDecoder::hasGarblingMarks(const QString &text)
{
    return text.contains(ReplacementChar) || text.contains(WrongGbkMark) || text.contains(ByteOrderMarkAsGbk);
}

QString ReceivedMessageDecoder::plainTextToHtml(const QString &text)
{
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    html.replace(QLatin1Char('\r'), QLatin1String("<br>"));
    return html;
}

QString ReceivedMessageDecoder::extractHeaderValue(const QString &block, const QString &key)
{
    if (block.isEmpty())
        return QString();
    QString name = key.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    if (name.isEmpty())
        return QString();
    const QString prefix = name + QLatin1Char(':');
    const QStringList lines = splitLines(block);
    QString value;
    bool found = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            break;
        if (!lines.at(i).startsWith(prefix, Qt::CaseInsensitive))
            continue;
        found = true;
        value = lines.at(i).mid(prefix.size());
        // Folded lines start with a blank; broken mailers also fold without
        // one, which shows as a line that is no header.
        while (i + 1 < lines.size() && !lines.at(i + 1).isEmpty()
               && (startsWithBlank(lines.at(i + 1)) || !isHeaderLine(lines.at(i + 1)))) {
            value += QLatin1String("\r\n") + lines.at(++i);
        }
    }
    return found ? value.trimmed() : QString();
}

QString ReceivedMessageDecoder::decodeAddressList(const QString &value)
{
    QStringList out;
    for (const QString &rawEntry : splitAddressEntries(value)) {
        const QString entry = withoutGroupName(rawEntry).trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype lt = entry.indexOf(QLatin1Char('<'));
        if (lt < 0) {
            out << (entry.contains(QLatin1Char('@')) ? withoutWhitespace(entry) : entry.simplified());
            continue;
        }
        const QString namePart = entry.left(lt);
        const qsizetype gt = entry.indexOf(QLatin1Char('>'), lt);
        const QString address = withoutWhitespace(entry.mid(lt + 1, gt < 0 ? -1 : gt - lt - 1));
        QString name = MailHeaderCodec::decodePhrase(namePart.trimmed().toUtf8());
        if (name.contains(QLatin1Char('@')))
            name = address.section(QLatin1Char('@'), 0, 0);
        const bool blankBeforeBracket = !name.isEmpty() && !namePart.isEmpty() && namePart.back().isSpace();
        out << name + (blankBeforeBracket ? QStringLiteral(" ") : QString()) + QLatin1Char('<') + address
                + QLatin1Char('>');
    }
    return out.join(QLatin1Char(';'));
}

QString ReceivedMessageDecoder::extractSubjectLine(const QString &block)
{
    const QStringList lines = splitLines(block);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            break;
        if (!lines.at(i).startsWith(QLatin1String("Subject:"), Qt::CaseInsensitive))
            continue;
        QString subject = lines.at(i).mid(8).trimmed();
        // Folded lines keep their leading blank, which separates words of
        // plain text and vanishes between encoded words. Some mailers put
        // further encoded words at the start of a line without a blank.
        while (i + 1 < lines.size()) {
            const QString &next = lines.at(i + 1);
            if (startsWithBlank(next))
                subject += QLatin1String("\r\n") + next;
            else if (next.startsWith(QLatin1String("=?")))
                subject += QLatin1String("\r\n ") + next;
            else
                break;
            ++i;
        }
        return subject.trimmed();
    }
    return QString();
}

QString ReceivedMessageDecoder::decodeEncodedWords(const QString &text)
{
    if (text.isEmpty())
        return text;
    return MailHeaderCodec::decodeText(text.toUtf8());
}

QString ReceivedMessageDecoder::extractMimeBody(const QString &text, ReceiveWorkerKind kind)
{
    if (kind == ReceiveWorkerKind::ThreadReceive)
        qDebug() << "原始码流-BodyText--" << text.size() << "characters";
    if (text.trimmed().isEmpty())
        return QString();

    FoundBody html;
    FoundBody plain;
    searchBody(text, 0, &html, &plain);
    QString result;
    if (html.found) {
        result = html.text;
    } else if (plain.found) {
        result = plain.isHtml ? plain.text : plainTextToHtml(plain.text);
    } else if (!findBoundary(text).isEmpty()) {
        // Parts, but none of them text: attachments only.
        return QString();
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

void ReceivedMessageDecoder::rewriteInlineImages(ReceivedMailRecord &record, const QList<SavedAttachment> &saved)
{
    if (record.content.isEmpty() || saved.isEmpty())
        return;
    auto find = [&saved](const QString &reference) -> QString {
        if (reference.isEmpty())
            return QString();
        for (const SavedAttachment &s : saved)
            if (!s.contentId.isEmpty() && s.contentId.compare(reference, Qt::CaseInsensitive) == 0)
                return s.path;
        for (const SavedAttachment &s : saved)
            if (s.name == reference)
                return s.path;
        for (const SavedAttachment &s : saved)
            if (s.path.endsWith(QLatin1Char('/') + reference))
                return s.path;
        return QString();
    };

    static const QRegularExpression source(
        QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)(\"([^\"]*)\"|'([^']*)')"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = source.globalMatch(record.content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString reference = m.capturedStart(3) >= 0 ? m.captured(3) : m.captured(4);
        if (reference.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            continue;
        if (reference.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive))
            reference = reference.mid(4);
        reference = QUrl::fromPercentEncoding(reference.toUtf8()).trimmed();
        if (reference.startsWith(QLatin1Char('<')) && reference.endsWith(QLatin1Char('>')))
            reference = reference.mid(1, reference.size() - 2);
        const QString path = find(reference);
        if (path.isEmpty())
            continue;
        out += record.content.mid(last, m.capturedStart(2) - last);
        out += QLatin1Char('"') + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QLatin1Char('"');
        last = m.capturedEnd(2);
    }
    if (last == 0)
        return;
    out += record.content.mid(last);
    record.content = out;
}

void ReceivedMessageDecoder::decodeInnerMessage(const QString &decrypted, ReceivedMailRecord &record,
                                                QList<SavedAttachment> &saved, ReceiveWorkerKind kind)
{
    ComponentMessage inner;
    setParseProperties(inner);
    inner.ParseMessage(decrypted);
    chooseBody(inner, record, kind);

    AttachmentStore store(record.mailid);
    qint64 total = 0;
    for (const ComponentAttachment &attachment : inner.Attachments().items()) {
        const QString name = kind == ReceiveWorkerKind::ThreadReceive ? withExtensionFixed(attachment.Name())
                                                                      : attachment.Name();
        saveOrdinary(store, name, attachment, record, saved);
        total += attachment.Size();
    }
    if (total > 0)
        record.size = MailRecordTable::formatSizeText(QString::number(total));
    if (kind == ReceiveWorkerKind::ThreadReceive)
        record.subject = subjectOf(inner, kind);
}

void ReceivedMessageDecoder::decodeReceivedMessage(ComponentMessage &message, const QString &rawText,
                                                   ReceivedMailRecord &record, ReceiveWorkerKind kind)
{
    const bool componentWorker = kind == ReceiveWorkerKind::ThreadReceive;

    const QDateTime sent = message.Date();
    QString date = sent.isValid() ? MailRecordTable::dateText(sent) : QString();
    if (date.isEmpty() || sent.date().year() == 1899)
        date = MailRecordTable::dateText(QDateTime::currentDateTime());
    record.date = date;

    chooseBody(message, record, kind);

    QString block = message.Headers().Text();
    if (!componentWorker && block.size() < 5)
        block = headerBlockOf(rawText);
    QString from;
    if (componentWorker) {
        from = decodeAddressList(message.Headers().GetHeader(QStringLiteral("From")));
        if (from.size() < 5)
            from = message.From();
    } else {
        from = decodeAddressList(extractHeaderValue(block, QStringLiteral("\r\nFrom:")));
    }
    from.remove(QLatin1Char('"'));
    splitSender(from, record);

    QString receiver = decodeAddressList(extractHeaderValue(block, QStringLiteral("\r\nTo:")));
    receiver.remove(QLatin1Char(','));
    record.receiver = withoutTrailingSemicolon(receiver);
    const QString ccValue = componentWorker ? message.Headers().GetHeader(QStringLiteral("CC"))
                                            : extractHeaderValue(block, QStringLiteral("\r\nCc:"));
    record.cc = withoutTrailingSemicolon(decodeAddressList(ccValue));

    record.subject = subjectOf(message, kind);

    if (componentWorker || record.size.isEmpty())
        record.size = MailRecordTable::formatSizeText(QString::number(message.Size()));

    AttachmentStore store(record.mailid);
    QList<SavedAttachment> saved;
    record.attachmark = false;
    for (const ComponentAttachment &attachment : message.Attachments().items()) {
        const QString name = componentWorker ? withExtensionFixed(attachment.Name()) : attachment.Name();
        if (name.contains(QLatin1String(".tervalin"), Qt::CaseInsensitive)) {
            record.isencrypt = 0;
            record.encryptedattachname = AttachmentStore::safeFileName(name).section(QLatin1Char('.'), 0, 0);
            const QString inner = MailEncryption::decryptMailBody(QString::fromLatin1(attachment.Data()),
                                                                  record.sendercomplete, record.receiver, record.cc);
            // A mail that does not open, or is too short to be one, stays
            // an ordinary attachment so the user still has the file.
            if (!inner.isEmpty() && inner != QLatin1String(MailEncryption::DecryptFailed)) {
                record.isencrypt = 1;
                decodeInnerMessage(inner, record, saved, kind);
                continue;
            }
        }
        saveOrdinary(store, name, attachment, record, saved);
    }
    record.attachment = record.attachment.trimmed();

    record.contenttype = message.ContentType().isEmpty() ? QStringLiteral("text/html") : message.ContentType();
    static const QStringList withPictures{QStringLiteral("text/html"), QStringLiteral("multipart/related"),
                                          QStringLiteral("multipart/mixed"), QStringLiteral("multipart/alternative")};
    if (withPictures.contains(record.contenttype))
        rewriteInlineImages(record, saved);
}

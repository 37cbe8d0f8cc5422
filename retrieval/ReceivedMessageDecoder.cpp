/*
 * Turns one parsed received message into a ReceivedMailRecord. decodeReceivedMessage sets the
 * date, lets chooseBody pick and repair the body, and reads sender, recipients, subject and thread
 * ids through storedHeaders. It then saves each attachment through one AttachmentStore. An
 * attachment whose name contains ".tervalin" and decrypts is handed to decodeInnerMessage instead,
 * which reparses the decrypted text and overwrites the body. The SavedAttachment list filled along
 * the way is used last by rewriteInlineImages, so img sources are pointed at files only after
 * every attachment has been saved.
 */
#include "retrieval/ReceivedMessageDecoder.h"
#include "accounts/MailThreadIds.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "app/Language.h"
#include "component/ComponentHeaders.h"
#include "component/ComponentMessage.h"
#include "component/MailCharset.h"
#include "component/MailHeaderCodec.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/RawMimeRepair.h"
#include "secure/MailEncryption.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// Marks of text decoded with a wrong charset; chooseBody looks for them both in the body it picked
// and in the body it ends up with.
const QChar ReplacementChar(0xFFFD);
const QString WrongGbkMark = QStringLiteral("\u951B");        // "锛"
const QString ByteOrderMarkAsGbk = QStringLiteral("\u9518?");  // "锘?"

QString noSubjectText()
{
    return Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject");
}

// An address list as stored: entries "display name<address>" joined with
// ";", decoded from the header's bytes. A blank before "<" is kept; a name
// that is itself an address becomes the address's part before "@"; a bare
// address stays bare.
QString addressListText(const QByteArray &raw)
{
    QStringList out;
    for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(raw)) {
        if (!box.bracketed && box.name.isEmpty()) {
            out << box.address;
            continue;
        }
        QString name = box.name;
        if (name.contains(QLatin1Char('@')))
            name = box.address.section(QLatin1Char('@'), 0, 0);
        // "addr (Name)" has its name in a comment; it is stored like "Name <addr>".
        const bool blank = !name.isEmpty() && (box.blankBeforeBracket || !box.bracketed);
        out << name + (blank ? QStringLiteral(" ") : QString()) + QLatin1Char('<') + box.address + QLatin1Char('>');
    }
    // The entries are joined without a trailing separator; an empty header gives an empty string.
    return out.join(QLatin1Char(';'));
}

ComponentHeaders headersOf(const QString &block)
{
    ComponentHeaders headers;
    // The header parser works on bytes, so QString text is encoded as UTF-8 before parsing.
    headers.setBlock(block.toUtf8());
    return headers;
}

QByteArray headerName(const QString &key)
{
    // Example: the key "\r\nFrom:" is trimmed to "From:" and then loses its colon, which gives
    // "From".
    QString name = key.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.toUtf8();
}

// What is stored from the header block, all from its bytes: the first
// Subject; From, To and Cc from their last occurrence.
struct StoredHeaders
{
    QString from;
    QString receiver;
    QString cc;
    QString subject;  // empty when there is none
    QString messageId;
    QStringList references;
};

StoredHeaders storedHeaders(const ComponentHeaders &headers)
{
    constexpr auto Last = ComponentHeaders::Occurrence::Last;
    StoredHeaders out;
    out.from = addressListText(headers.rawValue("From", Last));
    out.receiver = addressListText(headers.rawValue("To", Last));
    out.cc = addressListText(headers.rawValue("Cc", Last));
    // Subject takes rawValue's default occurrence. Its encoded words are decoded and the result is
    // trimmed, so a blank subject ends up empty.
    out.subject = MailHeaderCodec::decodeText(headers.rawValue("Subject")).trimmed();
    // Only the first id of Message-ID is kept; value(0) gives an empty string when there is none.
    out.messageId = MailThreadIds::idsIn(headers.rawValue("Message-ID")).value(0);
    out.references = MailThreadIds::idsIn(headers.rawValue("References"));
    // A mail with In-Reply-To but no References still names its parent.
    if (out.references.isEmpty())
        out.references = MailThreadIds::idsIn(headers.rawValue("In-Reply-To")).mid(0, 1);
    return out;
}

// Lines that start with "Content-Type:" are MIME structure the component
// did not take apart; the words inside running text are not.
bool hasRawMimeHeader(const QString &text)
{
    // A cheap substring test comes first, so most bodies never reach the regular expression.
    if (!text.contains(QLatin1String("Content-Type:")))
        return false;
    // The match counts only at the start of the text, after a line feed, or after "<br>", with
    // nothing but blanks or tabs before it. The "<br>" case catches plain text that
    // plainTextToHtml has already turned into HTML.
    static const QRegularExpression header(QStringLiteral("(^|\\n|<br>)[ \\t]*Content-Type:"));
    return header.match(text).hasMatch();
}

QString withExtensionFixed(const QString &name)
{
    // A name that already has a dot is returned unchanged.
    if (name.contains(QLatin1Char('.')))
        return name;
    const QString lower = name.toLower();
    // Any dotless name ending in "bmp" is replaced whole by "11.bmp", and the rest of the name is
    // dropped.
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
    // These are set before ParseMessage, which decodeInnerMessage calls right after.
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
    // The HTML body wins. A plain body counts only when it is not empty and not a single "-", and
    // it is converted to HTML. With neither, both strings stay empty.
    if (!message.HTMLBody().isEmpty()) {
        source = message.HTMLBody();
        content = source;
    } else if (!message.Body().isEmpty() && message.Body() != QLatin1String("-")) {
        source = message.Body();
        content = RawMimeRepair::plainTextToHtml(source);
    }
    if (componentWorker)
        qCDebug(lcRetrieval) << "orign codestream---" << message.bodySize() << "bytes";

    // An empty body with text behind the headers means the component found
    // no part it could read (a boundary that does not match, for one).
    const bool nothingRead = message.HTMLBody().isEmpty() && message.Body().isEmpty()
        && message.Attachments().Count() == 0 && message.bodySize() > 0 && !message.BodyText().trimmed().isEmpty();
    if (nothingRead || source.contains(ReplacementChar) || hasRawMimeHeader(source)
        || source.contains(WrongGbkMark)) {
        // Repair starts from the component's raw body text. An empty result keeps the content
        // chosen above, so a repair that finds nothing never blanks the body.
        const QString repaired = ReceivedMessageDecoder::extractMimeBody(message.BodyText(), kind);
        if (!repaired.isEmpty())
            content = repaired;
    }

    // A body still marked after repair flags the mail as not normal. When an HTML body exists it
    // replaces the repaired content.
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
    // Only this exact spelling is renamed; "font-family: Helvetica" with a blank stays as it is.
    content.replace(QLatin1String("font-family:Helvetica"), QLatin1String("font-family:Microsoft Yahei"));
    record.content = content;
}

void saveOrdinary(AttachmentStore &store, const QString &name, const ComponentAttachment &attachment,
                  ReceivedMailRecord &record, QList<ReceivedMessageDecoder::SavedAttachment> &saved)
{
    const QString path = store.save(name, attachment.Data());
    // An empty path means the save failed. The mail counts it, and the attachment gets no list
    // entry and no mark.
    if (path.isEmpty()) {
        ++record.unsavedAttachments;
        return;
    }
    record.attachmark = true;
    // Every path ends with CR LF; decodeReceivedMessage trims the trailing one after the last
    // save.
    record.attachment += path + QLatin1String("\r\n");
    // Name and content id are kept so that rewriteInlineImages can match "cid:" and file-name
    // references.
    saved.append({path, attachment.Name(), attachment.ContentID()});
}

QString subjectOf(const ComponentMessage &message)
{
    // Used for the decrypted inner message, whose own Subject replaces the outer one for
    // ThreadReceive.
    const QString subject = storedHeaders(message.Headers()).subject;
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
    // Every trailing ";" goes, so "a;b;;" becomes "a;b".
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

} // namespace

bool ReceivedMessageDecoder::hasGarblingMarks(const QString &text)
{
    return RawMimeRepair::hasGarblingMarks(text);
}

QString ReceivedMessageDecoder::plainTextToHtml(const QString &text)
{
    return RawMimeRepair::plainTextToHtml(text);
}

QString ReceivedMessageDecoder::extractHeaderValue(const QString &block, const QString &key)
{
    // An empty block returns at once. Otherwise the last occurrence's folded value is turned back
    // from UTF-8 bytes into text.
    if (block.isEmpty())
        return QString();
    return QString::fromUtf8(headersOf(block).foldedValue(headerName(key), ComponentHeaders::Occurrence::Last));
}

QString ReceivedMessageDecoder::decodeAddressList(const QString &value)
{
    return addressListText(value.toUtf8());
}

QString ReceivedMessageDecoder::extractSubjectLine(const QString &block)
{
    // Without an occurrence argument, the parser's default occurrence of Subject is taken, still
    // encoded.
    return QString::fromUtf8(headersOf(block).foldedValue("Subject"));
}

QString ReceivedMessageDecoder::decodeEncodedWords(const QString &text)
{
    // Empty text is returned as it is, without reaching the codec.
    if (text.isEmpty())
        return text;
    return MailHeaderCodec::decodeText(text.toUtf8());
}

QString ReceivedMessageDecoder::extractMimeBody(const QString &text, ReceiveWorkerKind kind)
{
    // Only the component worker logs the size of the text it repairs.
    if (kind == ReceiveWorkerKind::ThreadReceive)
        qCDebug(lcRetrieval) << "原始码流-BodyText--" << text.size() << "characters";
    return RawMimeRepair::extractBody(text, kind);
}

void ReceivedMessageDecoder::rewriteInlineImages(ReceivedMailRecord &record, const QList<SavedAttachment> &saved)
{
    if (record.content.isEmpty() || saved.isEmpty())
        return;
    // Three passes in order of priority: content id in any letter case, then exact name, then a
    // path ending in "/" plus the reference. A content id therefore beats a file name even when
    // another attachment carries that name.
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

    // Group 1 is the tag up to "=", group 2 the quoted value with its quotes, and group 3 or 4 the
    // value inside double or single quotes. Unquoted sources never match.
    static const QRegularExpression source(
        QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)(\"([^\"]*)\"|'([^']*)')"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = source.globalMatch(record.content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Group 3 only took part when the value was double-quoted; otherwise group 4 holds it.
        QString reference = m.capturedStart(3) >= 0 ? m.captured(3) : m.captured(4);
        // Any source starting with "http" in any case, "https" included, is skipped.
        if (reference.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            continue;
        if (reference.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive))
            reference = reference.mid(4);
        // Example: "cid:%3Cimg1@x%3E" loses "cid:", is percent-decoded to "<img1@x>", and is then
        // unbracketed to "img1@x".
        reference = QUrl::fromPercentEncoding(reference.toUtf8()).trimmed();
        if (reference.startsWith(QLatin1Char('<')) && reference.endsWith(QLatin1Char('>')))
            reference = reference.mid(1, reference.size() - 2);
        const QString path = find(reference);
        if (path.isEmpty())
            continue;
        // The text between the previous replacement and this opening quote is copied first. The
        // file URL is then written in double quotes, whatever quote the mail used.
        out += record.content.mid(last, m.capturedStart(2) - last);
        out += QLatin1Char('"') + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QLatin1Char('"');
        last = m.capturedEnd(2);
    }
    // When nothing was replaced, last is still zero, because every replacement ends after position
    // zero. The content is then left untouched.
    if (last == 0)
        return;
    out += record.content.mid(last);
    record.content = out;
}

void ReceivedMessageDecoder::decodeInnerMessage(const QString &decrypted, ReceivedMailRecord &record,
                                                QList<SavedAttachment> &saved, ReceiveWorkerKind kind,
                                                const QString &attachmentRoot)
{
    ComponentMessage inner;
    setParseProperties(inner);
    inner.ParseMessage(decrypted);
    // This overwrites the outer message's content and isnormalmail with the inner message's.
    chooseBody(inner, record, kind);

    // The store uses the same mailid, so inner attachments go beside the outer mail's. They are
    // appended to record.attachment and to saved.
    AttachmentStore store(record.mailid, attachmentRoot);
    qint64 total = 0;
    for (const ComponentAttachment &attachment : inner.Attachments().items()) {
        const QString name = kind == ReceiveWorkerKind::ThreadReceive ? withExtensionFixed(attachment.Name())
                                                                      : attachment.Name();
        saveOrdinary(store, name, attachment, record, saved);
        // Sizes are summed even for attachments that failed to save.
        total += attachment.Size();
    }
    // A positive total replaces the record size; an inner message without attachment bytes keeps
    // the outer size.
    if (total > 0)
        record.size = MailRecordTable::formatSizeText(QString::number(total));
    if (kind == ReceiveWorkerKind::ThreadReceive)
        record.subject = subjectOf(inner);
}

void ReceivedMessageDecoder::decodeReceivedMessage(ComponentMessage &message, const QString &rawText,
                                                   ReceivedMailRecord &record, ReceiveWorkerKind kind,
                                                   const QString &attachmentRoot)
{
    const bool componentWorker = kind == ReceiveWorkerKind::ThreadReceive;

    const QDateTime sent = message.Date();
    QString date = sent.isValid() ? MailRecordTable::dateText(sent) : QString();
    // An invalid date, an empty formatted date, or a year of 1899 falls back to the current time.
    if (date.isEmpty() || sent.date().year() == 1899)
        date = MailRecordTable::dateText(QDateTime::currentDateTime());
    record.date = date;

    chooseBody(message, record, kind);

    // A component that read no header block at all was handed other text
    // than the fetched one; the fetched text's own block is used then.
    const ComponentHeaders fromRaw = !componentWorker && message.Headers().isEmpty()
        ? headersOf(rawText)
        : ComponentHeaders();
    const StoredHeaders stored = storedHeaders(fromRaw.isEmpty() ? message.Headers() : fromRaw);
    QString from = stored.from;
    // Quotes are removed before splitting, so a quoted display name keeps no quote marks in the
    // nick.
    from.remove(QLatin1Char('"'));
    splitSender(from, record);

    QString receiver = stored.receiver;
    // Commas are removed from the receiver list only, not from cc.
    receiver.remove(QLatin1Char(','));
    record.receiver = withoutTrailingSemicolon(receiver);
    record.cc = withoutTrailingSemicolon(stored.cc);
    record.subject = stored.subject.isEmpty() ? noSubjectText() : stored.subject;
    record.messageId = stored.messageId;
    record.references = stored.references;

    // ThreadReceive always takes the component's size. ThreadSSL keeps the size the caller set
    // unless it is empty.
    if (componentWorker || record.size.isEmpty())
        record.size = MailRecordTable::formatSizeText(QString::number(message.Size()));

    AttachmentStore store(record.mailid, attachmentRoot);
    QList<SavedAttachment> saved;
    record.attachmark = false;
    // Sender, receiver and cc are already filled here, which decryption below needs.
    for (const ComponentAttachment &attachment : message.Attachments().items()) {
        const QString name = componentWorker ? withExtensionFixed(attachment.Name()) : attachment.Name();
        if (name.contains(QLatin1String(".tervalin"), Qt::CaseInsensitive)) {
            record.isencrypt = 0;
            // The stored name is the safe file name up to its first dot, so a safe name
            // "a.b.tervalin" gives "a".
            record.encryptedattachname = AttachmentStore::safeFileName(name).section(QLatin1Char('.'), 0, 0);
            // The attachment bytes are read as Latin-1, one character per byte, before decryption.
            const QString inner = MailEncryption::decryptMailBody(QString::fromLatin1(attachment.Data()),
                                                                  record.sendercomplete, record.receiver, record.cc);
            // A mail that does not open, or is too short to be one, stays
            // an ordinary attachment so the user still has the file.
            if (!inner.isEmpty() && inner != QLatin1String(MailEncryption::DecryptFailed)) {
                record.isencrypt = 1;
                decodeInnerMessage(inner, record, saved, kind, attachmentRoot);
                // A decrypted attachment is not itself saved; only the inner message's attachments
                // are.
                continue;
            }
        }
        saveOrdinary(store, name, attachment, record, saved);
    }
    // This drops the CR LF left after the last saved path.
    record.attachment = record.attachment.trimmed();

    // A message without a content type is treated as "text/html".
    record.contenttype = message.ContentType().isEmpty() ? QStringLiteral("text/html") : message.ContentType();
    static const QStringList withPictures{QStringLiteral("text/html"), QStringLiteral("multipart/related"),
                                          QStringLiteral("multipart/mixed"), QStringLiteral("multipart/alternative")};
    // Other types, such as "text/plain", keep their img sources as they are. saved already holds
    // the inner message's attachments too.
    if (withPictures.contains(record.contenttype))
        rewriteInlineImages(record, saved);
}

#include "component/GMimeSupport_p.h"
#include "app/LogCategories.h"

#include "component/ComponentMessage.h"

#include "component/MailCharset.h"
#include "component/MailHeaderCodec.h"
#include "component/MimePartWalker.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include <iconv.h>

#include <mutex>
#include <vector>

namespace {

// A crafted message of thousands of tiny parts must not make the receiver
// write thousands of files; real mail stays far below this.
constexpr int MaxAttachments = 500;

GMimeParserOptions *parserOptions()
{
    static GMimeParserOptions *options = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        gmime::ensureInitialised();
        options = g_mime_parser_options_new();
        // Header text is decoded here from the raw values; GMime's own
        // fallback only matters for what it decodes internally.
        static const char *fallback[] = {"utf-8", "gb18030", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
        g_mime_parser_options_set_allow_addresses_without_domain(options, TRUE);
        // GMime opens and closes an iconv descriptor for every header it
        // converts, and glibc unloads a conversion module when its last
        // descriptor closes: without these, every message pays for loading
        // the module again. Held for the life of the process.
        for (const char *charset : {"GB2312", "GBK", "GB18030", "EUC-CN", "BIG5", "BIG5-HKSCS", "ISO-8859-1",
                                    "ISO-8859-2", "ISO-8859-15", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252",
                                    "KOI8-R", "SHIFT_JIS", "EUC-JP", "ISO-2022-JP", "EUC-KR", "UTF-7", "UTF-16"}) {
            static_cast<void>(iconv_open("UTF-8", charset));
        }
    });
    return options;
}

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Where the header block ends (the first empty line) and the body starts.
void splitAtHeaderEnd(const QByteArray &raw, qsizetype *headerEnd, qsizetype *bodyStart)
{
    qsizetype pos = 0;
    while (pos < raw.size()) {
        const qsizetype nl = raw.indexOf('\n', pos);
        const qsizetype lineEnd = nl < 0 ? raw.size() : nl;
        const qsizetype len = lineEnd - pos;
        if (len == 0 || (len == 1 && raw.at(pos) == '\r')) {
            *headerEnd = pos;
            *bodyStart = nl < 0 ? raw.size() : nl + 1;
            return;
        }
        if (nl < 0)
            break;
        pos = nl + 1;
    }
    *headerEnd = raw.size();
    *bodyStart = raw.size();
}

// The raw value of a header of one MIME object, as received.
QByteArray rawHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *list = object ? g_mime_object_get_header_list(object) : nullptr;
    GMimeHeader *header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    return header ? gmime::toBytes(g_mime_header_get_raw_value(header)) : QByteArray();
}

void addMailboxes(const QByteArray &raw, ComponentRecipients::Kind kind, ComponentRecipients *out)
{
    for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(raw))
        if (!box.address.isEmpty())
            out->add(box.address, box.name, kind);
}

// A part's file name: the disposition's "filename", else the type's "name".
QString fileNameOf(GMimeObject *object)
{
    QString name = MailHeaderCodec::parameter(rawHeader(object, "Content-Disposition"), "filename");
    if (name.isEmpty())
        name = MailHeaderCodec::parameter(rawHeader(object, "Content-Type"), "name");
    return name.trimmed();
}

QString mimeTypeOf(GMimeObject *object)
{
    GMimeContentType *type = object ? g_mime_object_get_content_type(object) : nullptr;
    if (!type)
        return QString();
    char *text = g_mime_content_type_get_mime_type(type);
    const QString result = fromUtf8(text).toLower();
    g_free(text);
    return result;
}

QString suffixFor(const QString &mimeType)
{
    const QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

QString withoutAngleBrackets(QString id)
{
    id = id.trimmed();
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    return id;
}

// Collects the bodies and attachments of a parsed message.
struct PartWalk
{
    QString html;
    QString plain;
    bool haveHtml = false;
    bool havePlain = false;
    QList<ComponentAttachment> attachments;
    bool truncated = false;

    void visit(GMimeObject *object, GMimeObject *parent);
    void addAttachment(GMimeObject *object, QString name, const QString &type, const QByteArray &data);
    void addBodyText(bool isHtml, const QString &text, GMimeObject *parent);
};

void PartWalk::addAttachment(GMimeObject *object, QString name, const QString &type,
                             const QByteArray &data)
{
    if (attachments.size() >= MaxAttachments) {
        truncated = true;
        return;
    }
    const QString disposition = fromUtf8(g_mime_object_get_disposition(object)).toLower();
    const QString contentId = withoutAngleBrackets(fromUtf8(g_mime_object_get_content_id(object)));
    const bool isInline = disposition == QLatin1String("inline")
        || (disposition.isEmpty() && !contentId.isEmpty());
    if (name.isEmpty()) {
        // A picture without a file name is known by its content id; naming
        // it so keeps "cid:" references findable among the saved files.
        QString base = contentId;
        base.replace(QLatin1Char('/'), QLatin1Char('_'));
        base.replace(QLatin1Char('\\'), QLatin1Char('_'));
        if (base.isEmpty())
            base = QStringLiteral("attachment%1").arg(attachments.size() + 1);
        name = base + suffixFor(type);
    }
    attachments.append(ComponentAttachment(name, type, data, contentId, isInline));
}

void PartWalk::addBodyText(bool isHtml, const QString &text, GMimeObject *parent)
{
    // The first text of each kind is the body; later inline pieces of the
    // same kind (mailers that split a body around pictures) are joined to
    // it, except inside an alternative, where they are other renderings.
    const bool joinable = parent && GMIME_IS_MULTIPART(parent)
        && mimeTypeOf(parent) != QLatin1String("multipart/alternative");
    if (isHtml) {
        if (!haveHtml)
            html = text;
        else if (joinable)
            html += text;
        haveHtml = true;
    } else {
        if (!havePlain)
            plain = text;
        else if (joinable)
            plain += QStringLiteral("\r\n") + text;
        havePlain = true;
    }
}

// A multipart's parts for the walker; every other object is a leaf.
bool multipartChildren(GMimeObject *const &object, QList<GMimeObject *> *parts)
{
    if (!object || !GMIME_IS_MULTIPART(object))
        return false;
    auto *multipart = GMIME_MULTIPART(object);
    const int n = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < n; ++i)
        parts->append(g_mime_multipart_get_part(multipart, i));
    return true;
}

void PartWalk::visit(GMimeObject *object, GMimeObject *parent)
{
    if (!object) {
        truncated = true;
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        // A forwarded message stays one attachment; its bodies are not ours.
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        QByteArray data;
        QString subject;
        if (inner) {
            char *text = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
            data = gmime::toBytes(text);
            g_free(text);
            subject = MailHeaderCodec::decodeText(rawHeader(GMIME_OBJECT(inner), "Subject")).trimmed();
        }
        QString name = fileNameOf(object);
        if (name.isEmpty())
            name = (subject.isEmpty() ? QStringLiteral("message") : subject) + QStringLiteral(".eml");
        addAttachment(object, name, mimeTypeOf(object), data);
        return;
    }
    if (!GMIME_IS_PART(object))
        return;

    auto *part = GMIME_PART(object);
    const QString type = mimeTypeOf(object);
    const QString disposition = fromUtf8(g_mime_object_get_disposition(object)).toLower();
    const QString filename = fileNameOf(object);
    const bool isText = type == QLatin1String("text/html") || type == QLatin1String("text/plain");
    if (isText && filename.isEmpty() && disposition != QLatin1String("attachment")) {
        const QByteArray bytes = gmime::decodedContent(part);
        const QByteArray charset = gmime::toBytes(g_mime_object_get_content_type_parameter(object, "charset"));
        addBodyText(type == QLatin1String("text/html"), MailCharset::decode(bytes, charset), parent);
        return;
    }
    addAttachment(object, filename, type, gmime::decodedContent(part));
}

QByteArray transferEncodingFor(const QString &setting)
{
    return setting.trimmed().toLower().toLatin1();
}

} // namespace

ComponentMessage::ComponentMessage() = default;
ComponentMessage::~ComponentMessage() = default;

QString ComponentMessage::BodyText() const
{
    // Decoded only when asked for: most messages never need it, and it can
    // be the size of every attachment together.
    if (!m_bodyTextReady) {
        m_bodyText = MailCharset::decodeUnlabelled(m_raw.mid(m_bodyStart));
        m_bodyTextReady = true;
    }
    return m_bodyText;
}

QDateTime ComponentMessage::noDate()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

void ComponentMessage::resetParsed()
{
    m_date = noDate();
    m_htmlBody.clear();
    m_body.clear();
    m_raw.clear();
    m_bodyStart = 0;
    m_bodyText.clear();
    m_bodyTextReady = false;
    m_from.clear();
    m_fromName.clear();
    m_subject.clear();
    m_contentType.clear();
    m_size = 0;
    m_headers.clear();
    m_attachments.clear();
    m_recipients.Clear();
    m_composedDate = QDateTime();
    m_messageId.clear();
}

qint64 ComponentMessage::Size() const
{
    return m_parsed ? m_size : MailDataBytes().size();
}

bool ComponentMessage::ParseMessage(const QString &raw)
{
    return ParseMessage(raw.toUtf8());
}

bool ComponentMessage::ParseMessage(const QByteArray &raw)
{
    resetParsed();
    m_parsed = true;
    m_size = raw.size();
    if (raw.isEmpty())
        return false;

    qsizetype headerEnd = 0;
    qsizetype bodyStart = 0;
    splitAtHeaderEnd(raw, &headerEnd, &bodyStart);
    m_headers.setBlock(raw.left(headerEnd));
    m_raw = raw;
    m_bodyStart = bodyStart;

    GMimeParserOptions *options = parserOptions();
    // The parser reads `raw` in place (m_raw holds it) rather than a copy:
    // for a large mail that copy was as big as the mail. The array only
    // lends the bytes and lets go of them last, after every GMime object.
    struct Lent
    {
        GByteArray *array;
        ~Lent() { g_byte_array_free(array, FALSE); }
    } lent{g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(m_raw.constData())),
                                 gsize(m_raw.size()))};
    gmime::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(lent.array));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    gmime::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    gmime::Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message)
        return false;

    const QByteArray rawDate = m_headers.rawValue("Date");
    if (!rawDate.isEmpty()) {
        if (GDateTime *date = g_mime_utils_header_decode_date(rawDate.constData())) {
            m_date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date)).toLocalTime();
            g_date_time_unref(date);
        }
    }

    ComponentRecipients senders;
    addMailboxes(m_headers.rawValue("From"), ComponentRecipients::To, &senders);
    if (senders.Count() > 0) {
        m_from = senders.Item(0).address;
        m_fromName = senders.Item(0).name;
    }
    m_subject = MailHeaderCodec::decodeText(m_headers.rawValue("Subject")).trimmed();
    addMailboxes(m_headers.rawValue("To"), ComponentRecipients::To, &m_recipients);
    addMailboxes(m_headers.rawValue("Cc"), ComponentRecipients::Cc, &m_recipients);
    addMailboxes(m_headers.rawValue("Bcc"), ComponentRecipients::Bcc, &m_recipients);

    GMimeObject *root = g_mime_message_get_mime_part(message.get());
    if (!m_headers.rawValue("Content-Type").isEmpty())
        m_contentType = mimeTypeOf(root);

    PartWalk walk;
    const bool complete = MimePartWalker::walk(root, multipartChildren,
                                               [&walk](GMimeObject *const &object, GMimeObject *const *parent) {
                                                   walk.visit(object, parent ? *parent : nullptr);
                                                   return true;
                                               });
    if (!complete || walk.truncated)
        qCDebug(lcComponent) << "message structure cut short: too deep or too many parts";
    m_htmlBody = walk.html;
    m_body = walk.plain;
    for (const ComponentAttachment &a : std::as_const(walk.attachments))
        m_attachments.append(a);
    return true;
}

void ComponentMessage::AddRecipient(const QString &address, const QString &name)
{
    m_recipients.add(address.trimmed(), name, ComponentRecipients::To);
}

void ComponentMessage::AddRecipientCC(const QString &address, const QString &name)
{
    m_recipients.add(address.trimmed(), name, ComponentRecipients::Cc);
}

void ComponentMessage::AddRecipientBCC(const QString &address, const QString &name)
{
    m_recipients.add(address.trimmed(), name, ComponentRecipients::Bcc);
}

void ComponentMessage::ClearAttachments()
{
    m_attachments.clear();
}

QString ComponentMessage::AddAttachment(const QString &path, bool isInline, const QString &contentType)
{
    QString localPath = path;
    localPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcComponent) << "attachment not added, cannot read:" << localPath << file.errorString();
        return QString();
    }
    const QByteArray data = file.readAll();
    QString name = QFileInfo(localPath).fileName();
    const QString type = contentType.isEmpty()
        ? QMimeDatabase().mimeTypeForFile(localPath, QMimeDatabase::MatchExtension).name()
        : contentType;

    QString contentId;
    if (isInline) {
        // The id is the file name so that the receiving side, which finds a
        // "cid:" picture among its saved files by name, finds it; a second
        // picture of the same name gets a numbered name and id.
        QSet<QString> used;
        for (const ComponentAttachment &a : m_attachments.items())
            used.insert(a.ContentID());
        contentId = name;
        for (int n = 2; used.contains(contentId); ++n)
            contentId = QStringLiteral("%1_%2").arg(n).arg(name);
        name = contentId;
    }
    m_attachments.append(ComponentAttachment(name, type, data, contentId, isInline));
    return isInline ? contentId : name;
}

namespace {

// An HTML body declares its charset in a meta tag (the editor writes
// "utf-8"); some readers trust that over the MIME header, so the tag is made
// to name the charset the body is really written in.
QString withMetaCharset(const QString &html, const QByteArray &charset)
{
    static const QRegularExpression meta(
        QStringLiteral("(<meta\\b[^>]*?charset\\s*=\\s*[\"']?)([A-Za-z0-9_.:-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    qsizetype offset = 0;
    QRegularExpressionMatch m;
    while ((m = meta.match(out, offset)).hasMatch()) {
        out.replace(m.capturedStart(2), m.capturedLength(2), QString::fromLatin1(charset));
        offset = m.capturedStart(2) + charset.size();
    }
    return out;
}

struct Composer
{
    QByteArray charset;       // wanted for text
    QByteArray transfer;      // body transfer encoding setting
    bool translate = true;
    QByteArray boundarySeed;
    int multiparts = 0;

    // Boundaries follow from the message id, so composing the same message
    // twice gives the same text; the id's randomness keeps them unique.
    GMimeMultipart *multipart(const char *subtype)
    {
        GMimeMultipart *m = g_mime_multipart_new_with_subtype(subtype);
        const QByteArray digest = QCryptographicHash::hash(boundarySeed + '/' + QByteArray::number(++multiparts),
                                                           QCryptographicHash::Sha1).toHex();
        g_mime_multipart_set_boundary(m, ("=_" + digest.left(28)).constData());
        return m;
    }

    QByteArray charsetFor(const QString &text) const
    {
        return translate ? MailCharset::chooseForWriting(text, charset) : QByteArrayLiteral("utf-8");
    }

    GMimeObject *textPart(const char *subtype, const QString &text) const
    {
        // Text goes out in its canonical form, lines ended by CR LF, so every
        // transfer encoding carries the same line ends.
        QString canonical = text;
        canonical.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        canonical.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        canonical.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const QByteArray cs = charsetFor(canonical);
        if (qstrcmp(subtype, "html") == 0)
            canonical = withMetaCharset(canonical, cs);
        const QByteArray bytes = MailCharset::encode(canonical, cs);
        GMimePart *part = g_mime_part_new_with_type("text", subtype);
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", cs.constData());
        setContent(part, bytes);
        GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
        if (transfer == "quoted-printable")
            encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
        else if (transfer != "base64")
            encoding = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
        g_mime_part_set_content_encoding(part, encoding);
        return GMIME_OBJECT(part);
    }

    // A forwarded mail (an .eml) goes as a message/rfc822 part holding the
    // mail as it is: RFC 2046 allows it no transfer encoding but 7bit,
    // 8bit or binary, and readers show such a part as a mail, not a file.
    GMimeObject *messagePart(const ComponentAttachment &a) const
    {
        gmime::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(a.Data().constData(), size_t(a.Data().size())));
        gmime::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        gmime::Ref<GMimeMessage> inner(g_mime_parser_construct_message(parser.get(), parserOptions()));
        if (!inner)
            return nullptr;
        GMimeMessagePart *part = g_mime_message_part_new_with_message("rfc822", inner.get());
        GMimeObject *object = GMIME_OBJECT(part);
        gmime::Ref<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
        g_mime_content_disposition_set_disposition(disposition.get(), "attachment");
        const QByteArray name = a.Name().toUtf8();
        g_mime_param_list_set_parameter(g_mime_content_disposition_get_parameters(disposition.get()), "filename",
                                        name.constData());
        if (GMimeParam *p = g_mime_param_list_get_parameter(g_mime_content_disposition_get_parameters(disposition.get()),
                                                            "filename")) {
            g_mime_param_set_charset(p, charsetFor(a.Name()).constData());
            g_mime_param_set_encoding_method(p, GMIME_PARAM_ENCODING_METHOD_RFC2231);
        }
        g_mime_object_set_content_disposition(object, disposition.get());
        return object;
    }

    GMimeObject *filePart(const ComponentAttachment &a) const
    {
        QString type = a.ContentType();
        if (!type.contains(QLatin1Char('/')))
            type = QStringLiteral("application/octet-stream");
        if (!a.isInline() && type.compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0)
            if (GMimeObject *message = messagePart(a))
                return message;
        const QByteArray major = type.section(QLatin1Char('/'), 0, 0).toLatin1();
        const QByteArray minor = type.section(QLatin1Char('/'), 1).toLatin1();
        GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
        GMimeObject *object = GMIME_OBJECT(part);
        const QByteArray cs = charsetFor(a.Name());
        const QByteArray name = a.Name().toUtf8();

        // Old readers look for an encoded word in "name", standard ones for
        // RFC 2231's "filename*"; both are written.
        GMimeContentType *contentType = g_mime_object_get_content_type(object);
        GMimeParamList *typeParams = g_mime_content_type_get_parameters(contentType);
        g_mime_param_list_set_parameter(typeParams, "name", name.constData());
        if (GMimeParam *p = g_mime_param_list_get_parameter(typeParams, "name")) {
            g_mime_param_set_charset(p, cs.constData());
            g_mime_param_set_encoding_method(p, GMIME_PARAM_ENCODING_METHOD_RFC2047);
        }
        gmime::Ref<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
        g_mime_content_disposition_set_disposition(disposition.get(), a.isInline() ? "inline" : "attachment");
        GMimeParamList *dispParams = g_mime_content_disposition_get_parameters(disposition.get());
        g_mime_param_list_set_parameter(dispParams, "filename", name.constData());
        if (GMimeParam *p = g_mime_param_list_get_parameter(dispParams, "filename")) {
            g_mime_param_set_charset(p, cs.constData());
            g_mime_param_set_encoding_method(p, GMIME_PARAM_ENCODING_METHOD_RFC2231);
        }
        g_mime_object_set_content_disposition(object, disposition.get());
        if (!a.ContentID().isEmpty())
            g_mime_part_set_content_id(part, a.ContentID().toUtf8().constData());
        setContent(part, a.Data());
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        return object;
    }

    static void setContent(GMimePart *part, const QByteArray &bytes)
    {
        gmime::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
        gmime::Ref<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(part, wrapper.get());
    }
};

// "Name <address>" or the bare address, ready for a header. An address
// cannot carry line breaks or brackets into the header.
QByteArray mailboxText(const QString &name, const QString &address, const QByteArray &charset,
                       int column)
{
    QString clean = address;
    for (const QChar c : {QLatin1Char('\r'), QLatin1Char('\n'), QLatin1Char('<'), QLatin1Char('>')})
        clean.remove(c);
    clean = clean.trimmed();
    if (name.trimmed().isEmpty())
        return clean.toUtf8();
    return MailHeaderCodec::encodePhrase(name, charset, 'B', column) + " <" + clean.toUtf8() + '>';
}

// "<id>" of a message id given with or without its brackets; empty when it
// is not one printable token with an "@".
QByteArray messageIdToken(const QString &id)
{
    QString bare = id.trimmed();
    if (bare.startsWith(QLatin1Char('<')) && bare.endsWith(QLatin1Char('>')))
        bare = bare.mid(1, bare.size() - 2);
    if (bare.isEmpty() || !bare.contains(QLatin1Char('@')))
        return QByteArray();
    for (const QChar c : std::as_const(bare)) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return QByteArray();
    }
    return '<' + bare.toLatin1() + '>';
}

} // namespace

QString ComponentMessage::MailData() const
{
    return QString::fromUtf8(MailDataBytes());
}

QByteArray ComponentMessage::MailDataBytes() const
{
    gmime::ensureInitialised();
    Composer composer;
    composer.charset = m_charset.trimmed().toLatin1();
    composer.transfer = transferEncodingFor(m_transferEncoding);
    composer.translate = m_charsetTranslation;
    const char wordEncoding = m_encoding.trimmed().compare(QLatin1String("quoted-printable"), Qt::CaseInsensitive) == 0 ? 'Q' : 'B';

    if (!m_composedDate.isValid()) {
        m_composedDate = QDateTime::currentDateTime();
        const QString domain = m_from.section(QLatin1Char('@'), 1).trimmed();
        char *id = g_mime_utils_generate_message_id(domain.isEmpty() ? "localhost" : domain.toUtf8().constData());
        m_messageId = fromUtf8(id);
        g_free(id);
    }

    composer.boundarySeed = m_messageId.toUtf8();

    // The message's own header block is written here, so that every word
    // carries the charset chosen for it; GMime writes the body tree.
    QByteArray head;
    GDateTime *date = g_date_time_new_from_unix_local(m_composedDate.toSecsSinceEpoch());
    char *dateText = g_mime_utils_header_format_date(date);
    g_date_time_unref(date);
    head += "Date: " + gmime::toBytes(dateText) + "\r\n";
    g_free(dateText);
    head += "From: " + mailboxText(m_fromName, m_from, composer.charsetFor(m_fromName), 6) + "\r\n";
    for (const auto kind : {ComponentRecipients::To, ComponentRecipients::Cc}) {
        // Bcc recipients are for the envelope; they never reach a header.
        QList<QByteArray> entries;
        for (const auto &r : m_recipients.ofKind(kind))
            if (!r.address.trimmed().isEmpty())
                entries << mailboxText(r.name, r.address, composer.charsetFor(r.name), 1);
        if (!entries.isEmpty())
            head += (kind == ComponentRecipients::To ? "To: " : "Cc: ") + entries.join(",\r\n ") + "\r\n";
    }
    head += "Subject: " + MailHeaderCodec::encodeText(m_subject, composer.charsetFor(m_subject), wordEncoding, 9)
        + "\r\n";
    head += "Message-ID: <" + m_messageId.toUtf8() + ">\r\n";
    const QByteArray inReplyTo = messageIdToken(m_inReplyTo);
    if (!inReplyTo.isEmpty())
        head += "In-Reply-To: " + inReplyTo + "\r\n";
    QList<QByteArray> chain;
    for (const QString &id : m_references) {
        const QByteArray token = messageIdToken(id);
        if (!token.isEmpty() && !chain.contains(token))
            chain << token;
    }
    if (!inReplyTo.isEmpty() && !chain.contains(inReplyTo))
        chain << inReplyTo;
    if (chain.size() > MaxReferences)
        chain = QList<QByteArray>{chain.first()} + chain.mid(chain.size() - (MaxReferences - 1));
    if (!chain.isEmpty())
        head += "References: " + chain.join("\r\n ") + "\r\n";
    head += "MIME-Version: 1.0\r\n";

    // Body: the HTML and/or plain text, then the pictures it shows, then the
    // attachments, each level wrapped only when it has company.
    std::vector<gmime::Ref<GMimeObject>> texts;
    if (!m_body.isEmpty())
        texts.emplace_back(composer.textPart("plain", m_body));
    if (!m_htmlBody.isEmpty() || m_body.isEmpty())
        texts.emplace_back(composer.textPart("html", m_htmlBody));
    gmime::Ref<GMimeObject> body;
    if (texts.size() == 1) {
        body.reset(GMIME_OBJECT(g_object_ref(texts.front().get())));
    } else {
        GMimeMultipart *alternative = composer.multipart("alternative");
        for (const auto &t : texts)
            g_mime_multipart_add(alternative, t.get());
        body.reset(GMIME_OBJECT(alternative));
    }

    QList<const ComponentAttachment *> inlines;
    QList<const ComponentAttachment *> files;
    for (const ComponentAttachment &a : m_attachments.items())
        (a.isInline() ? inlines : files).append(&a);
    if (!inlines.isEmpty()) {
        GMimeMultipart *related = composer.multipart("related");
        g_mime_multipart_add(related, body.get());
        for (const ComponentAttachment *a : std::as_const(inlines)) {
            gmime::Ref<GMimeObject> part(composer.filePart(*a));
            g_mime_multipart_add(related, part.get());
        }
        body.reset(GMIME_OBJECT(related));
    }
    if (!files.isEmpty()) {
        GMimeMultipart *mixed = composer.multipart("mixed");
        g_mime_multipart_add(mixed, body.get());
        for (const ComponentAttachment *a : std::as_const(files)) {
            gmime::Ref<GMimeObject> part(composer.filePart(*a));
            g_mime_multipart_add(mixed, part.get());
        }
        body.reset(GMIME_OBJECT(mixed));
    }

    GMimeFormatOptions *format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    char *text = g_mime_object_to_string(body.get(), format);
    g_mime_format_options_free(format);
    const QByteArray result = head + gmime::toBytes(text);
    g_free(text);
    return result;
}

#pragma once

#include "component/ComponentAttachments.h"
#include "component/ComponentHeaders.h"
#include "component/ComponentRecipients.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The mail component's message object: parses a received message into its
// date, sender, recipients, bodies, headers and attachments, and composes an
// outgoing message from the same properties into its complete MIME text.
// Operations keep the component's names. A failed operation leaves the
// affected properties empty; nothing throws.
//
// Outgoing text is written in "Charset" when every character fits it and in
// UTF-8 otherwise (per piece: subject, each display name, each body, each
// file name), so nothing is lost in transcoding. Bodies are always written
// 7-bit clean (Base64 or quoted-printable when needed), headers as encoded
// words, so "MailData" is plain ASCII.
//
// Objects are independent: different threads may use different objects at
// the same time; one object is used by one thread at a time.
class ComponentMessage
{
public:
    ComponentMessage();
    ~ComponentMessage();
    ComponentMessage(const ComponentMessage &) = delete;
    ComponentMessage &operator=(const ComponentMessage &) = delete;

    // Settings. Parsing reads every charset label itself; "Charset" is the
    // one outgoing text is written in when it fits, "ContentTransferEncoding"
    // the body encoding ("base64", "quoted-printable"; "7bit" and "8bit" mean
    // as plain as the text allows). Header words are encoded whatever
    // "ISOEncodeHeaders" says, and GMime picks B or Q per word.
    void setCharset(const QString &charset) { m_charset = charset; }
    QString Charset() const { return m_charset; }
    void setEncoding(const QString &encoding) { m_encoding = encoding; }
    QString Encoding() const { return m_encoding; }
    void setContentTransferEncoding(const QString &encoding) { m_transferEncoding = encoding; }
    QString ContentTransferEncoding() const { return m_transferEncoding; }
    void setISOEncodeHeaders(bool on) { m_isoEncodeHeaders = on; }
    bool ISOEncodeHeaders() const { return m_isoEncodeHeaders; }
    void setEnableCharsetTranslation(bool on) { m_charsetTranslation = on; }
    bool EnableCharsetTranslation() const { return m_charsetTranslation; }

    // Parsing. The bytes form keeps 8-bit text exactly; the text form takes
    // the message as UTF-8. Returns false for an empty or unreadable message.
    bool ParseMessage(const QByteArray &raw);
    bool ParseMessage(const QString &raw);

    // Local time of the Date header; 1899-12-30 00:00 when there is none.
    QDateTime Date() const { return m_date; }
    static QDateTime noDate();
    QString HTMLBody() const { return m_htmlBody; }
    QString Body() const { return m_body; }
    // Everything after the header block, not decoded.
    QString BodyText() const;
    // Its length in bytes, as received.
    qsizetype bodySize() const { return m_raw.size() - m_bodyStart; }
    QString From() const { return m_from; }
    QString FromName() const { return m_fromName; }
    QString Subject() const { return m_subject; }
    // "type/subtype" of the message as a whole.
    QString ContentType() const { return m_contentType; }
    // Every recipient address, separated by ";".
    QString RecipientsString() const { return m_recipients.joinedAddresses(); }
    // The parsed message's size in bytes, or the composed one's.
    qint64 Size() const;
    const ComponentHeaders &Headers() const { return m_headers; }
    const ComponentAttachments &Attachments() const { return m_attachments; }
    ComponentRecipients &Recipients() { return m_recipients; }
    const ComponentRecipients &Recipients() const { return m_recipients; }

    // Building.
    void setFrom(const QString &address) { m_from = address; }
    void setFromName(const QString &name) { m_fromName = name; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setHTMLBody(const QString &html) { m_htmlBody = html; }
    void setBody(const QString &text) { m_body = text; }
    // The answered mail's Message-ID and its chain, written as In-Reply-To
    // and References (RFC 5322 3.6.4). Ids are taken with or without angle
    // brackets; one that is not a plain printable token is dropped, so a
    // received header cannot add lines to ours.
    void setInReplyTo(const QString &messageId) { m_inReplyTo = messageId; }
    void setReferences(const QStringList &messageIds) { m_references = messageIds; }
    // References keep the chain's first id and its newest ones: long threads
    // would otherwise grow the header without bound.
    static constexpr int MaxReferences = 20;
    // Kept for the sender's login; never written into the message.
    void setMailServerUserName(const QString &user) { m_serverUser = user; }
    QString MailServerUserName() const { return m_serverUser; }
    void setMailServerPassWord(const QString &password) { m_serverPassword = password; }
    QString MailServerPassWord() const { return m_serverPassword; }

    void AddRecipient(const QString &address, const QString &name = QString());
    void AddRecipientCC(const QString &address, const QString &name = QString());
    void AddRecipientBCC(const QString &address, const QString &name = QString());

    void ClearAttachments();
    // Reads the file now ("\" separators are read as "/"). An inline part
    // gets a content id, returned so the HTML can say "cid:" + id; it is the
    // file name, made unique within the message. Other attachments return
    // their file name. Empty when the file cannot be read (nothing is added).
    QString AddAttachment(const QString &path, bool isInline = false,
                          const QString &contentType = QString());

    // The complete MIME text: header block, empty line, body tree, CR LF
    // line ends. The Date and Message-ID are fixed on first use.
    QString MailData() const;
    QByteArray MailDataBytes() const;

private:
    void resetParsed();

    QString m_charset = QStringLiteral("utf-8");
    QString m_encoding = QStringLiteral("base64");
    QString m_transferEncoding = QStringLiteral("base64");
    bool m_isoEncodeHeaders = true;
    bool m_charsetTranslation = false;

    QDateTime m_date;
    QString m_htmlBody;
    QString m_body;
    QByteArray m_raw;  // the parsed message as given
    qsizetype m_bodyStart = 0;
    mutable QString m_bodyText;
    mutable bool m_bodyTextReady = false;
    QString m_from;
    QString m_fromName;
    QString m_subject;
    QString m_inReplyTo;
    QStringList m_references;
    QString m_contentType;
    qint64 m_size = 0;
    bool m_parsed = false;
    ComponentHeaders m_headers;
    ComponentAttachments m_attachments;
    ComponentRecipients m_recipients;

    QString m_serverUser;
    QString m_serverPassword;

    mutable QDateTime m_composedDate;
    mutable QString m_messageId;
};

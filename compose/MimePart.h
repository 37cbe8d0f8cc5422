#pragma once

#include "compose/MimeContentFormatter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// One node of an outgoing message's body tree. render() writes the part's
// header block (Content-Type with its name, charset and boundary parameters,
// Content-Transfer-Encoding, Content-ID, extra header lines), an empty line
// and the transfer-encoded body into a cache that renderedText() returns;
// the cache is filled once, on first use, and refilled only by render().
class MimePart : public QObject
{
    Q_OBJECT

public:
    // Also the header encoding of a MimeMessage.
    enum TransferEncoding { Enc7Bit = 0, Enc8Bit = 1, EncBase64 = 2, EncQuotedPrintable = 3 };
    Q_ENUM(TransferEncoding)

    explicit MimePart(QObject *parent = nullptr);
    ~MimePart() override;

    virtual QString renderedText();
    virtual void render();

    void setContent(const QByteArray &content) { m_content = content; }
    QByteArray content() const { return m_content; }
    void setContentId(const QString &id) { m_contentId = id; }
    QString contentId() const { return m_contentId; }
    void setContentName(const QString &name) { m_contentName = name; }
    QString contentName() const { return m_contentName; }
    void setContentType(const QString &type) { m_contentType = type; }
    QString contentType() const { return m_contentType; }
    void setCharset(const QString &charset) { m_charset = charset; }
    QString charset() const { return m_charset; }
    void setBoundary(const QString &boundary) { m_boundary = boundary; }
    QString boundary() const { return m_boundary; }
    void setEncoding(TransferEncoding encoding) { m_encoding = encoding; }
    TransferEncoding encoding() const { return m_encoding; }
    // Each line must end in CR LF; written after the standard header lines.
    void setExtraHeaders(const QString &lines) { m_extraHeaders = lines; }
    QString extraHeaders() const { return m_extraHeaders; }
    bool isRendered() const { return m_isRendered; }
    MimeContentFormatter &formatter() { return m_formatter; }

protected:
    // For subclasses that add a header line of their own on every render:
    // the line is added once, so rendering again never repeats it.
    void addExtraHeaderOnce(const QString &line);

    QString m_extraHeaders;
    QByteArray m_content;
    QString m_contentId;
    QString m_contentName;
    QString m_contentType;
    QString m_charset;
    QString m_boundary;
    TransferEncoding m_encoding = Enc7Bit;
    QString m_renderCache;
    bool m_isRendered = false;
    MimeContentFormatter m_formatter{76};
};

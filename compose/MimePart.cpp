#include "compose/MimePart.h"

#include "compose/QuotedPrintable.h"

namespace {

// A header value must stay on its line: a CR or LF inside a name would end
// the header early and let the rest pass for header lines of its own.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The file name goes out inside double quotes as it stands; only a quote or
// backslash in it is escaped, which keeps the parameter readable to parsers.
QString quotedParameter(const QString &value)
{
    QString out = oneLine(value);
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return out;
}

} // namespace

MimePart::MimePart(QObject *parent) : QObject(parent)
{
}

MimePart::~MimePart() = default;

QString MimePart::renderedText()
{
    if (!m_isRendered)
        render();
    return m_renderCache;
}

void MimePart::addExtraHeaderOnce(const QString &line)
{
    if (!m_extraHeaders.contains(line))
        m_extraHeaders += line;
}

void MimePart::render()
{
    static const QString crlf = QStringLiteral("\r\n");

    m_renderCache.clear();
    m_renderCache += QStringLiteral("Content-Type: ") + oneLine(m_contentType);
    if (!m_contentName.isEmpty())
        m_renderCache += QStringLiteral("; name=\"") + quotedParameter(m_contentName) + QLatin1Char('"');
    if (!m_charset.isEmpty())
        m_renderCache += QStringLiteral("; charset=") + oneLine(m_charset);
    if (!m_boundary.isEmpty())
        m_renderCache += QStringLiteral("; boundary=") + oneLine(m_boundary);
    m_renderCache += crlf;

    m_renderCache += QStringLiteral("Content-Transfer-Encoding: ");
    switch (m_encoding) {
    case Enc7Bit:
        m_renderCache += QStringLiteral("7bit\r\n");
        break;
    case Enc8Bit:
        m_renderCache += QStringLiteral("8bit\r\n");
        break;
    case EncBase64:
        m_renderCache += QStringLiteral("base64\r\n");
        break;
    case EncQuotedPrintable:
        m_renderCache += QStringLiteral("quoted-printable\r\n");
        break;
    }

    if (!m_contentId.isEmpty())
        m_renderCache += QStringLiteral("Content-ID: <") + oneLine(m_contentId) + QStringLiteral(">\r\n");

    m_renderCache += m_extraHeaders + crlf;

    switch (m_encoding) {
    case Enc7Bit:
    case Enc8Bit:
        m_renderCache += QString::fromUtf8(m_content);
        break;
    case EncBase64:
        m_renderCache += m_formatter.format(QString::fromLatin1(m_content.toBase64()), false);
        break;
    case EncQuotedPrintable:
        m_renderCache += m_formatter.format(QuotedPrintable::encode(m_content), true);
        break;
    }
    m_renderCache += crlf;
    m_isRendered = true;
}

#include "component/ComponentHeaders.h"

#include "component/MailCharset.h"

namespace {

// "Name: value" with a field name of printable ASCII and no blanks.
bool isHeaderLine(const QByteArray &line, qsizetype *colon)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        if (c == ':') {
            *colon = i;
            return i > 0;
        }
        if (c < '!' || c > '~')
            return false;
    }
    return false;
}

QByteArray unfolded(const QByteArray &folded)
{
    QByteArray out;
    out.reserve(folded.size());
    for (const char c : folded)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

} // namespace

void ComponentHeaders::clear()
{
    m_block.clear();
    m_text.clear();
    m_textReady = false;
    m_fields.clear();
}

void ComponentHeaders::setBlock(const QByteArray &block)
{
    clear();
    m_block.reserve(qMin(block.size(), MaxBlockBytes) + 64);
    QByteArray name;
    QByteArray value;
    auto flush = [&] {
        if (!name.isEmpty())
            m_fields.append({name.trimmed(), value.trimmed()});
        name.clear();
        value.clear();
    };
    qsizetype pos = 0;
    while (pos < block.size()) {
        qsizetype nl = block.indexOf('\n', pos);
        if (nl < 0)
            nl = block.size();
        QByteArray line = block.mid(pos, nl - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || m_block.size() + line.size() + 2 > MaxBlockBytes)
            break;
        pos = nl + 1;
        // Lines may end in LF alone (a message read from a file); the block
        // is handed out with CR LF throughout.
        m_block += line + "\r\n";
        qsizetype colon = -1;
        if (line.at(0) == ' ' || line.at(0) == '\t') {
            value += "\r\n" + line;
        } else if (line.startsWith("=?")) {
            // Mailers that continue a subject of encoded words without the
            // folding blank; the blank keeps the words apart.
            value += "\r\n " + line;
        } else if (isHeaderLine(line, &colon)) {
            flush();
            name = line.left(colon);
            value = line.mid(colon + 1);
        } else if (!name.isEmpty()) {
            // Broken mailers also fold without a blank, which shows as a
            // line that is no header (an address cut after ".co").
            value += "\r\n" + line;
        }
    }
    flush();
}

QString ComponentHeaders::Text() const
{
    if (!m_textReady) {
        m_text = MailCharset::decodeUnlabelled(m_block);
        m_textReady = true;
    }
    return m_text;
}

QByteArray ComponentHeaders::foldedValue(const QByteArray &name, Occurrence which) const
{
    const QByteArray wanted = name.trimmed();
    QByteArray found;
    for (const auto &[fieldName, fieldValue] : m_fields) {
        if (fieldName.compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (which == Occurrence::First)
            return fieldValue;
        found = fieldValue;
    }
    return found;
}

QByteArray ComponentHeaders::rawValue(const QByteArray &name, Occurrence which) const
{
    return unfolded(foldedValue(name, which));
}

QString ComponentHeaders::GetHeader(const QString &name) const
{
    return MailCharset::decodeUnlabelled(rawValue(name.toUtf8()));
}

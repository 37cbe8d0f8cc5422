#include "component/ComponentHeaders.h"

#include "component/MailCharset.h"

#include <QByteArrayList>

void ComponentHeaders::clear()
{
    m_text.clear();
    m_fields.clear();
}

void ComponentHeaders::setBlock(const QByteArray &block)
{
    clear();
    // Lines may end in LF alone (a message read from a file); callers search
    // for "\r\n" + name, so the block is handed out with CR LF throughout.
    QByteArrayList lines = block.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray normalised;
    QByteArray name;
    QByteArray value;
    auto flush = [&] {
        if (!name.isEmpty())
            m_fields.append({name.trimmed(), value.trimmed()});
        name.clear();
        value.clear();
    };
    for (QByteArray line : std::as_const(lines)) {
        if (line.endsWith('\r'))
            line.chop(1);
        normalised += line + "\r\n";
        if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            // Unfolding removes only the line break; the blank stays.
            value += line;
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            name = line.left(colon);
            value = line.mid(colon + 1);
        }
    }
    flush();
    m_text = MailCharset::decodeUnlabelled(normalised);
}

QByteArray ComponentHeaders::rawValue(const QByteArray &name) const
{
    const QByteArray wanted = name.trimmed().toLower();
    for (const auto &[fieldName, fieldValue] : m_fields)
        if (fieldName.toLower() == wanted)
            return fieldValue;
    return QByteArray();
}

QString ComponentHeaders::GetHeader(const QString &name) const
{
    return MailCharset::decodeUnlabelled(rawValue(name.toUtf8()));
}

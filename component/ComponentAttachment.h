#pragma once

#include <QByteArray>
#include <QString>

// One attachment of a message, or one picture shown inside its body: the
// file name, MIME type, decoded bytes and, for inline pictures, the content
// id the HTML refers to as "cid:".
class ComponentAttachment
{
public:
    ComponentAttachment() = default;
    ComponentAttachment(const QString &name, const QString &contentType, const QByteArray &data,
                        const QString &contentId = QString(), bool isInline = false);

    QString Name() const { return m_name; }
    QString ContentType() const { return m_contentType; }
    QByteArray Data() const { return m_data; }
    qint64 Size() const { return m_data.size(); }
    QString ContentID() const { return m_contentId; }
    bool isInline() const { return m_inline; }

    // Writes the decoded bytes to the file, replacing it. The path is used
    // as given; "\" separators are read as "/".
    bool SaveToFile(const QString &path) const;

private:
    QString m_name;
    QString m_contentType;
    QByteArray m_data;
    QString m_contentId;
    bool m_inline = false;
};

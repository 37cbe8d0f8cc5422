/*
 * Holds one mail attachment, its name, content type, bytes, content id and inline flag, and saves
 * its bytes to a file.
 */
#include "component/ComponentAttachment.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QSaveFile>

ComponentAttachment::ComponentAttachment(const QString &name, const QString &contentType,
                                         const QByteArray &data, const QString &contentId,
                                         bool isInline)
    : m_name(name), m_contentType(contentType), m_data(data), m_contentId(contentId),
      m_inline(isInline)
{
}

bool ComponentAttachment::SaveToFile(const QString &path) const
{
    QString target = path;
    // Backslashes become forward slashes first. QSaveFile then replaces the target only on commit,
    // so a failed save leaves no partial file and returns false with a debug line.
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_data) != m_data.size() || !file.commit()) {
        qCDebug(lcComponent) << "attachment not saved:" << target << file.errorString();
        return false;
    }
    return true;
}

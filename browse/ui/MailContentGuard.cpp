/*
 * Decides, for every request a shown mail's page makes, whether it may leave the machine. `data:`
 * URLs pass, and so do `file:` URLs whose resolved path lies under the canonical allowed folder.
 * Remote pictures and style sheets pass only while the remote flag is set. Everything else is
 * blocked and counted. The folder is kept under the mutex; the flag and the counters are atomics,
 * so no lock is needed for them.
 */
#include "browse/ui/MailContentGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>

MailContentGuard::MailContentGuard(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void MailContentGuard::setAllowedFolder(const QString &folder)
{
    // canonicalFilePath() gives an empty string for a folder that does not exist, so a missing
    // folder counts as "no file at all", just as an empty argument does.
    QString canonical;
    if (!folder.isEmpty())
        canonical = QFileInfo(folder).canonicalFilePath();
    QMutexLocker lock(&m_mutex);
    m_allowedFolder = canonical;
}

QString MailContentGuard::allowedFolder() const
{
    QMutexLocker lock(&m_mutex);
    return m_allowedFolder;
}

bool MailContentGuard::mayOpenLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // An invalid URL is refused before its scheme is looked at.
    if (!url.isValid())
        return false;
    if (scheme == QLatin1String("mailto"))
        return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool MailContentGuard::isAllowed(const QUrl &url, const QString &allowedFolder)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data"))
        return true;
    if (scheme != QLatin1String("file") || allowedFolder.isEmpty() || !url.host().isEmpty())
        return false;
    // Links and "..": the real file must lie inside the folder.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    // The added '/' keeps a sibling out: with folder /m/42, the path /m/42b/x.png fails the test.
    // The folder itself also fails, and so does a link or missing file, whose canonical path is
    // empty.
    return !path.isEmpty() && path.startsWith(allowedFolder + QLatin1Char('/'));
}

void MailContentGuard::setRemoteAllowed(bool allowed)
{
    m_remoteAllowed.storeRelaxed(allowed ? 1 : 0);
    // A new choice starts the remote count again from zero.
    m_remoteBlocked.storeRelaxed(0);
}

bool MailContentGuard::isRemoteContent(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()
        && (type == QWebEngineUrlRequestInfo::ResourceTypeImage
            || type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet);
}

void MailContentGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (isAllowed(info.requestUrl(), allowedFolder()))
        return;
    if (isRemoteContent(info.requestUrl(), info.resourceType())) {
        if (m_remoteAllowed.loadRelaxed())
            return;
        // A refused remote request is counted twice: once here and once in the total below.
        m_remoteBlocked.fetchAndAddRelaxed(1);
    }
    m_blocked.fetchAndAddRelaxed(1);
    info.block(true);
}

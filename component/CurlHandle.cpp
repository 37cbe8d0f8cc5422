#include "component/CurlHandle.h"
#include "app/LogCategories.h"


#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

constexpr const char *FallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char *FallbackSystemDirectory = "/etc/ssl/certs";

void ensureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

QString systemBundlePath(CURL *curl)
{
    char *path = nullptr;
    if (curl && curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path && *path)
        return QString::fromLocal8Bit(path);
    return QString::fromLatin1(FallbackSystemBundle);
}

// The system's CAs as a hashed directory, which OpenSSL reads lazily (only
// the issuer a peer needs), instead of the bundle file, which it parses
// whole for every connection: some 150 certificates, a fifth of a second.
// Empty when the system has no such directory.
QByteArray systemCaDirectory()
{
    static const QByteArray dir = [] {
        QByteArray path;
        CURL *probe = curl_easy_init();
        char *value = nullptr;
        if (probe && curl_easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value && *value)
            path = value;
        if (probe)
            curl_easy_cleanup(probe);
        if (path.isEmpty())
            path = FallbackSystemDirectory;
        const QDir hashed(QString::fromLocal8Bit(path));
        if (hashed.entryList({QStringLiteral("*.0")}, QDir::Files | QDir::System).isEmpty())
            return QByteArray();
        return path;
    }();
    return dir;
}

QString curlHost(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// The parsed redirections, so malformed entries are skipped here exactly as
// they are for the program's own sockets.
curl_slist *connectToList(const QList<ConnectTo::Entry> &entries)
{
    curl_slist *list = nullptr;
    for (const ConnectTo::Entry &e : entries) {
        const QString entry = QStringLiteral("%1:%2:%3:%4")
                                  .arg(curlHost(e.host), e.port ? QString::number(e.port) : QString(),
                                       curlHost(e.connectHost),
                                       e.connectPort ? QString::number(e.connectPort) : QString());
        list = curl_slist_append(list, entry.toUtf8().constData());
    }
    return list;
}

} // namespace

CurlHandle::CurlHandle(const TransportPolicy &policy)
{
    ensureCurlGlobalInit();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);

    const QByteArray caDir = systemCaDirectory();
    const QString extra = policy.extraCaFile.trimmed();
    if (!caDir.isEmpty()) {
        curl_easy_setopt(m_curl, CURLOPT_CAPATH, caDir.constData());
        // The extra file, when there is one, is the only file read whole.
        if (!extra.isEmpty() && QFileInfo(extra).isReadable()) {
            const QByteArray file = QFile::encodeName(QFileInfo(extra).absoluteFilePath());
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, file.constData()); // libcurl copies it
        } else {
            if (!extra.isEmpty())
                qCDebug(lcComponent) << "extra CA file not readable, using the system CAs only:" << extra;
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
        }
    } else if (const QByteArray bundle = trustedCaBundle(extra); !bundle.isEmpty()) {
        curl_blob blob;
        blob.data = const_cast<char *>(bundle.constData());
        blob.len = size_t(bundle.size());
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(m_curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    m_connectTo = connectToList(policy.redirections);
    if (m_connectTo)
        curl_easy_setopt(m_curl, CURLOPT_CONNECT_TO, m_connectTo);
}

CurlHandle::~CurlHandle()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_connectTo);
}

CURLcode CurlHandle::perform()
{
    m_errorBuffer[0] = '\0';
    m_errorText.clear();
    if (!m_curl) {
        m_errorText = QStringLiteral("no libcurl handle");
        return CURLE_FAILED_INIT;
    }
    const CURLcode code = curl_easy_perform(m_curl);
    if (code != CURLE_OK) {
        m_errorText = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code));
        m_errorText = m_errorText.trimmed();
    }
    return code;
}

QByteArray CurlHandle::trustedCaBundle(const QString &extraCaFile)
{
    // libcurl reads one CA file. Rather than writing a merged bundle to a
    // temporary file (which would need cleaning up, and could be swapped by
    // another local user between writing and reading), the merged bundle is
    // handed over in memory. It is built once per version of the extra file.
    struct Cache
    {
        QString extraPath;
        QDateTime modified;
        qint64 size = -1;
        QByteArray bundle;
    };
    static std::mutex mutex;
    static Cache cache;

    ensureCurlGlobalInit();
    const QString extra = extraCaFile.trimmed();
    if (extra.isEmpty())
        return QByteArray();
    const QFileInfo info(extra);

    std::lock_guard<std::mutex> lock(mutex);
    if (cache.extraPath == info.absoluteFilePath() && cache.modified == info.lastModified()
        && cache.size == info.size())
        return cache.bundle;

    QFile extraFile(extra);
    if (!extraFile.open(QIODevice::ReadOnly)) {
        qCDebug(lcComponent) << "extra CA file not readable, using the system CAs only:" << extra;
        return QByteArray();
    }
    const QByteArray extraPem = extraFile.readAll();

    CURL *probe = curl_easy_init();
    const QString systemPath = systemBundlePath(probe);
    if (probe)
        curl_easy_cleanup(probe);
    QByteArray bundle;
    QFile systemFile(systemPath);
    if (systemFile.open(QIODevice::ReadOnly))
        bundle = systemFile.readAll();
    else
        qCDebug(lcComponent) << "system CA bundle not readable:" << systemPath;
    if (!bundle.isEmpty() && !bundle.endsWith('\n'))
        bundle += '\n';
    bundle += extraPem;

    cache.extraPath = info.absoluteFilePath();
    cache.modified = info.lastModified();
    cache.size = info.size();
    cache.bundle = bundle;
    return bundle;
}

#include "retrieval/Pop3Retrieval.h"

#include "app/ConfigSettings.h"
#include "component/ComponentPop3.h"
#include "component/CurlHandle.h"
#include "component/MailCharset.h"

#include <QDebug>
#include <QTextCodec>

#include <cstdio>
#include <mutex>

const qint64 Pop3Retrieval::MaxMessageBytes = ComponentPop3::MaxMessageBytes;

namespace {

struct Sink
{
    QByteArray *buffer = nullptr;
};

size_t appendChunk(char *data, size_t size, size_t count, void *userdata)
{
    auto *sink = static_cast<Sink *>(userdata);
    const size_t bytes = size * count;
    if (sink->buffer->size() + qint64(bytes) > Pop3Retrieval::MaxMessageBytes) {
        std::fputs("not enough memory (realloc returned NULL)\n", stdout);
        return 0; // libcurl aborts the transfer
    }
    sink->buffer->append(data, qsizetype(bytes));
    return bytes;
}

int abortWhenAsked(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abort = static_cast<const std::atomic<bool> *>(userdata);
    return abort && abort->load() ? 1 : 0;
}

// One DNS cache for every libcurl worker of the process. Handles on several
// threads use it at once, so libcurl's lock callbacks guard it, one mutex per
// kind of shared data. It is never freed: a handle may still use it while the
// process ends.
struct DnsShare
{
    CURLSH *share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShare(CURL *, curl_lock_data data, curl_lock_access, void *userptr)
{
    static_cast<DnsShare *>(userptr)->locks[data].lock();
}

void unlockShare(CURL *, curl_lock_data data, void *userptr)
{
    static_cast<DnsShare *>(userptr)->locks[data].unlock();
}

CURLSH *dnsShare()
{
    static DnsShare *const shared = [] {
        // Callers hold a valid CurlHandle, so libcurl's global set-up ran.
        auto *s = new DnsShare;
        s->share = curl_share_init();
        if (s->share) {
            curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, lockShare);
            curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
            curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
            curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        return s;
    }();
    return shared->share;
}

// Letters, digits, "-" and "." only: the domain becomes the URL's host.
bool isPlainDomain(const QString &domain)
{
    if (domain.isEmpty() || domain.size() > 253 || domain.startsWith(QLatin1Char('.'))
        || domain.endsWith(QLatin1Char('.')) || domain.contains(QLatin1String("..")))
        return false;
    for (const QChar c : domain) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
              || u == u'.'))
            return false;
    }
    return true;
}

void setCredentials(CURL *curl, const QByteArray &user, const QByteArray &password)
{
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
}

// Limits every transfer of this way shares: POP3 only, TLS upgrade on a
// plain URL when offered, bounded waits.
void setTransferLimits(CURL *curl)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Pop3Retrieval::ConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Pop3Retrieval::StallSeconds);
}

void setAbort(CURL *curl, const std::atomic<bool> *abort)
{
    if (!abort)
        return;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

} // namespace

std::unique_ptr<ComponentPop3> Pop3Retrieval::openComponentPop3(const QString &address, const QString &password,
                                                                const QString &server, const QString &port,
                                                                bool implicitTls)
{
    auto pop3 = std::make_unique<ComponentPop3>();
    pop3->setTimeout(3);
    if (implicitTls)
        pop3->setTlsMode(ComponentPop3::TlsMode::Implicit);
    if (address.contains(QLatin1Char('@')))
        pop3->Connect(address, password, server, port.trimmed().toInt());
    return pop3;
}

QString Pop3Retrieval::baseUrl(const QString &address)
{
    return baseUrl(address, ConfigSettings::tlsProviderDomain());
}

QString Pop3Retrieval::baseUrl(const QString &address, const QString &providerDomain)
{
    const int at = address.indexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    if (!isPlainDomain(domain))
        return QString();
    const bool special = !providerDomain.isEmpty() && address.contains(providerDomain);
    return (special ? QStringLiteral("pop3s://pop.") : QStringLiteral("pop3://pop.")) + domain;
}

QString Pop3Retrieval::listUniqueIds(const QString &address, const QString &password, const QString &baseUrl,
                                     QString *error, const std::atomic<bool> *abort)
{
    if (baseUrl.isEmpty()) {
        if (error)
            *error = QStringLiteral("no server address for %1").arg(address);
        return QString();
    }
    CurlHandle handle;
    QByteArray buffer;
    if (!handle.isValid()) {
        if (error)
            *error = QStringLiteral("no libcurl handle");
        return QString();
    }
    CURL *curl = handle.get();
    const QByteArray user = address.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray url = baseUrl.toUtf8();
    Sink sink{&buffer};
    setCredentials(curl, user, pass);
    setTransferLimits(curl);
    setAbort(curl, abort);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "UIDL");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (handle.perform() == CURLE_OK) {
        qDebug().noquote() << QStringLiteral("get UIDL %1 bytes retrieved success!").arg(buffer.size());
    } else {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", qPrintable(handle.errorText()));
        if (error)
            *error = handle.errorText();
    }
    // An empty mailbox comes back as a bare line break.
    if (buffer.trimmed().isEmpty())
        return QString();
    return QString::fromUtf8(buffer);
}

bool Pop3Retrieval::prepareFetchHandle(CurlHandle &handle, const std::atomic<bool> *abort)
{
    if (!handle.isValid())
        return false;
    CURL *curl = handle.get();
    if (CURLSH *share = dnsShare())
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, DnsCacheSeconds);
    setTransferLimits(curl);
    setAbort(curl, abort);
    return true;
}

Pop3Retrieval::Fetched Pop3Retrieval::fetchMessage(CurlHandle &handle, const QString &address,
                                                   const QString &password, const QString &baseUrl, int number)
{
    Fetched fetched;
    if (!handle.isValid() || baseUrl.isEmpty() || number < 1)
        return fetched;
    CURL *curl = handle.get();
    const QByteArray user = address.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray url = baseUrl.toUtf8() + '/' + QByteArray::number(number);
    Sink sink{&fetched.bytes};
    setCredentials(curl, user, pass);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    fetched.ok = handle.perform() == CURLE_OK;
    if (fetched.ok)
        qDebug().noquote() << QStringLiteral("download mail %1 bytes retrieved success!").arg(fetched.bytes.size());
    else
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", qPrintable(handle.errorText()));
    fetched.size = fetched.bytes.size();
    fetched.text = decodeFetchedText(fetched.bytes);
    return fetched;
}

bool Pop3Retrieval::isNewMessage(const QString &uid, const QSet<QString> &knownIds)
{
    return !knownIds.contains(uid);
}

QString Pop3Retrieval::decodeFetchedText(const QByteArray &bytes)
{
    if (MailCharset::isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (!codec || codec->mibEnum() == 106) // UTF-8 locale: read what a Chinese 8-bit locale reads
        return MailCharset::decode(bytes, "gb18030");
    return codec->toUnicode(bytes);
}

int Pop3Retrieval::listingMessageCount(const QString &listing)
{
    return int(listing.split(QStringLiteral("\r\n")).size()) - 1;
}

QList<Pop3Retrieval::ListingEntry> Pop3Retrieval::listingNewestFirst(const QString &listing)
{
    QList<ListingEntry> entries;
    const QStringList elements = listing.split(QStringLiteral("\r\n"));
    for (qsizetype k = elements.size(); k >= 1; --k) {
        const QString &element = elements.at(k - 1);
        if (element.isEmpty())
            continue;
        const QStringList fields = element.split(QLatin1Char(' '));
        bool isNumber = false;
        const int number = fields.value(0).toInt(&isNumber);
        // A line without a number and an id cannot be fetched or recognised.
        if (!isNumber || number < 1 || fields.size() < 2 || fields.at(1).isEmpty())
            continue;
        entries << ListingEntry{number, fields.at(1)};
    }
    return entries;
}

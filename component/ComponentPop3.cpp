#include "component/ComponentPop3.h"

#include "component/CurlHandle.h"

#include <QDebug>
#include <QStringList>

namespace {

struct Sink
{
    QByteArray *out = nullptr;
    bool tooBig = false;
};

size_t collect(char *data, size_t size, size_t count, void *userdata)
{
    auto *sink = static_cast<Sink *>(userdata);
    const size_t bytes = size * count;
    if (sink->out->size() + qint64(bytes) > ComponentPop3::MaxMessageBytes) {
        sink->tooBig = true;
        return 0; // makes libcurl abort the transfer
    }
    sink->out->append(data, qsizetype(bytes));
    return bytes;
}

// A server name becomes part of a URL: only host-name characters or an
// IPv6 literal are let through, so it cannot add a path, user or query.
bool isPlainHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    const bool ipv6 = host.contains(QLatin1Char(':'));
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'.' || (!ipv6 && (u == u'-' || u == u'_')) || (ipv6 && u == u':');
        if (!ok)
            return false;
    }
    return true;
}

QStringList listingLines(const QByteArray &listing)
{
    QStringList lines;
    for (const QByteArray &line : listing.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.isEmpty())
            lines << QString::fromLatin1(l);
    }
    return lines;
}

} // namespace

ComponentPop3::ComponentPop3() = default;

ComponentPop3::~ComponentPop3()
{
    Disconnect();
}

void ComponentPop3::fail(const QString &operation, const QString &detail)
{
    m_lastError = QStringLiteral("POP3 %1 failed: %2").arg(operation, detail);
    qDebug().noquote() << m_lastError;
}

void ComponentPop3::Disconnect()
{
    // Closing the handle sends QUIT on a live connection.
    m_handle.reset();
    m_connected = false;
    m_encrypted = false;
    m_count = 0;
    m_uidsLoaded = false;
    m_uids.clear();
}

bool ComponentPop3::transfer(const QByteArray &path, const char *command, QByteArray *out)
{
    out->clear();
    if (!m_handle || !m_handle->isValid())
        return false;
    CURL *curl = m_handle->get();
    const QByteArray url = m_baseUrl + path;
    Sink sink{out, false};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = m_handle->perform();
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr));
    if (code != CURLE_OK) {
        out->clear();
        m_lastCode = code;
        return false;
    }
    m_lastCode = CURLE_OK;
    return !sink.tooBig;
}

bool ComponentPop3::Connect(const QString &user, const QString &password, const QString &server, int port)
{
    Disconnect();
    m_lastError.clear();
    const QString host = server.trimmed();
    if (!isPlainHost(host)) {
        fail(QStringLiteral("connect"), QStringLiteral("not a server name: \"%1\"").arg(host));
        return false;
    }
    // USER and PASS are command lines: a line break in either would let the
    // text after it run as a command of its own.
    for (const QString *credential : {&user, &password}) {
        if (credential->contains(QLatin1Char('\r')) || credential->contains(QLatin1Char('\n'))
            || credential->contains(QChar(0))) {
            fail(QStringLiteral("connect"), QStringLiteral("user name or password contains a line break"));
            return false;
        }
    }
    if (port < 1 || port > 65535) {
        fail(QStringLiteral("connect"), QStringLiteral("no such port: %1").arg(port));
        return false;
    }

    TlsMode mode = m_tlsMode;
    if (mode == TlsMode::Auto)
        mode = port == 995 ? TlsMode::Implicit : TlsMode::StartTlsWhenOffered;
    const QString urlHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    m_baseUrl = (mode == TlsMode::Implicit ? QByteArrayLiteral("pop3s://") : QByteArrayLiteral("pop3://"))
        + urlHost.toUtf8() + ':' + QByteArray::number(port) + '/';
    m_user = user.toUtf8();
    m_password = password.toUtf8();

    QByteArray listing;
    auto open = [&](long useSsl) {
        m_handle = std::make_unique<CurlHandle>();
        if (!m_handle->isValid())
            return false;
        CURL *curl = m_handle->get();
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
        curl_easy_setopt(curl, CURLOPT_USE_SSL, useSsl);
        if (m_timeout > 0)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(m_timeout));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallSeconds);
        // The plain LIST: signs in and numbers the messages.
        return transfer(QByteArray(), nullptr, &listing);
    };

    bool ok = false;
    bool encrypted = true;
    if (mode == TlsMode::StartTlsWhenOffered) {
        // Libcurl's own "try" level would fall back silently and keep doing
        // so on every later reconnect of the session. Asking for TLS first
        // makes the one fallback explicit, limits it to a server that does
        // not offer STLS, and leaves a TLS session requiring TLS from then on.
        ok = open(CURLUSESSL_ALL);
        if (!ok && m_lastCode == CURLE_USE_SSL_FAILED) {
            qDebug().noquote() << "POP3 server" << host << "offers no STLS; signing in without TLS";
            encrypted = false;
            ok = open(CURLUSESSL_NONE);
        }
    } else {
        ok = open(CURLUSESSL_ALL);
    }
    if (!ok) {
        fail(QStringLiteral("connect to %1:%2").arg(host).arg(port),
             m_handle ? m_handle->errorText() : QStringLiteral("no libcurl handle"));
        m_handle.reset();
        return false;
    }
    m_connected = true;
    m_encrypted = encrypted;
    m_count = int(listingLines(listing).size());
    return true;
}

bool ComponentPop3::loadUids()
{
    if (m_uidsLoaded)
        return true;
    QByteArray listing;
    if (!transfer(QByteArray(), "UIDL", &listing)) {
        fail(QStringLiteral("UIDL"), m_handle ? m_handle->errorText() : QStringLiteral("not connected"));
        return false;
    }
    for (const QString &line : listingLines(listing)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool isNumber = false;
        const int number = fields.value(0).toInt(&isNumber);
        if (isNumber && fields.size() >= 2)
            m_uids.insert(number, fields.at(1));
    }
    m_uidsLoaded = true;
    return true;
}

QString ComponentPop3::GetMessageUID(int index)
{
    if (!m_connected || !loadUids())
        return QString();
    return m_uids.value(index);
}

QByteArray ComponentPop3::messageData(int index)
{
    QByteArray data;
    if (!m_connected || index < 1 || index > m_count)
        return data;
    if (!transfer(QByteArray::number(index), nullptr, &data)) {
        fail(QStringLiteral("RETR %1").arg(index),
             m_lastCode == CURLE_OK || m_lastCode == CURLE_WRITE_ERROR
                 ? QStringLiteral("message larger than %1 bytes").arg(MaxMessageBytes)
                 : m_handle->errorText());
        data.clear();
    }
    return data;
}

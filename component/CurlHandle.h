#pragma once

#include "app/TransportPolicy.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>

// A libcurl easy handle set up the way every transfer of this program needs:
// the peer's certificate and host name verified against the system's CAs
// (their hashed directory, read lazily) plus the policy's extra CA file, the policy's redirections applied
// (certificates are still checked against the host name of the URL), and no
// signals, so it is safe on worker threads. The caller hands the policy in;
// the handle reads no settings.
// The handle may move between threads but serves one at a time.
class CurlHandle
{
public:
    explicit CurlHandle(const TransportPolicy &policy);
    ~CurlHandle();
    CurlHandle(const CurlHandle &) = delete;
    CurlHandle &operator=(const CurlHandle &) = delete;

    bool isValid() const { return m_curl != nullptr; }
    CURL *get() const { return m_curl; }

    // Performs the transfer set up on the handle; errorText() then holds
    // libcurl's message for a failure.
    CURLcode perform();
    QString errorText() const { return m_errorText; }

    // Where the system has no hashed CA directory: the CA certificates a
    // handle trusts when an extra CA file is given, the system bundle
    // followed by that file. Empty when there is none (libcurl's
    // own default applies then) or when it cannot be read.
    static QByteArray trustedCaBundle(const QString &extraCaFile);

private:
    CURL *m_curl = nullptr;
    curl_slist *m_connectTo = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    QString m_errorText;
};

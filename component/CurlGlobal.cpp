/*
 * Pairs libcurl's global init with cleanup, which runs only when init succeeded.
 */
#include "component/CurlGlobal.h"

#include <curl/curl.h>

CurlGlobal::CurlGlobal()
    : m_ready(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK)
{
}

CurlGlobal::~CurlGlobal()
{
    if (m_ready)
        curl_global_cleanup();
}

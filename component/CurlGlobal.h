#pragma once

// libcurl's process-wide set-up for the life of a program: made first in
// main(), before any thread may start a transfer, and gone last, after every
// worker was joined. curl_global_init is not safe to race with other threads
// that use the TLS library, so it does not wait for the first transfer.
class CurlGlobal
{
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal &) = delete;
    CurlGlobal &operator=(const CurlGlobal &) = delete;

    bool isReady() const { return m_ready; }

private:
    bool m_ready = false;
};

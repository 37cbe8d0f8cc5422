/*
 * Counts open connections under one mutex, in all and per client address; every admit that returns
 * true must be paired with one release, and a refused connection is only tallied.
 */
#include "service/ConnectionLimits.h"

ConnectionLimits::ConnectionLimits(int total, int perClient)
    : m_total(total)
    , m_perClient(perClient)
{
}

bool ConnectionLimits::admit(const QHostAddress &client)
{
    QMutexLocker locker(&m_mutex);
    // A new address gets a zero entry here, which is removed again on refusal, so the table holds
    // only addresses that have open connections.
    int &count = m_perAddress[client];
    if (m_open >= m_total || count >= m_perClient) {
        if (count == 0)
            m_perAddress.remove(client);
        ++m_refused;
        return false;
    }
    ++count;
    ++m_open;
    return true;
}

void ConnectionLimits::release(const QHostAddress &client)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_perAddress.find(client);
    if (it == m_perAddress.end())
        return;
    if (--it.value() <= 0)
        m_perAddress.erase(it);
    --m_open;
}

int ConnectionLimits::open() const
{
    QMutexLocker locker(&m_mutex);
    return m_open;
}

qint64 ConnectionLimits::refused() const
{
    QMutexLocker locker(&m_mutex);
    return m_refused;
}

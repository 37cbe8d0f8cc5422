/*
 * Runs one account's periodic receive trigger on its own thread. run waits the first delay, then
 * emits the account address and waits one period, over and over. Every wait goes through sleepFor
 * on a condition variable that stop() wakes, so a stop ends the current wait at once.
 */
#include "retrieval/ThreadAuto.h"

#include <algorithm>

ThreadAuto::ThreadAuto(const QString &address, int periodMinutes, int firstDelaySeconds, QObject *parent)
    : ThreadAuto(address, std::chrono::minutes(std::max(periodMinutes, 1)),
                 std::chrono::seconds(std::max(firstDelaySeconds, 0)), parent)
{
}

ThreadAuto::ThreadAuto(const QString &address, std::chrono::milliseconds period,
                       std::chrono::milliseconds firstDelay, QObject *parent)
    : QThread(parent)
    , m_address(address)
    , m_period(std::max(period, std::chrono::milliseconds(1)))
    , m_firstDelay(std::max(firstDelay, std::chrono::milliseconds(0)))
{
}

ThreadAuto::~ThreadAuto()
{
    // stop comes before wait; otherwise the join would block until the current period ran out.
    stop();
    wait();
}

void ThreadAuto::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool ThreadAuto::sleepFor(std::chrono::milliseconds span)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for returns true once m_stopping is set, and it also checks the flag before waiting, so
    // a zero span returns at once.
    return !m_wake.wait_for(lock, span, [this] { return m_stopping; });
}

void ThreadAuto::run()
{
    if (!sleepFor(m_firstDelay))
        return;
    for (;;) {
        Q_EMIT signalGetDataFromServer(m_address);
        if (!sleepFor(m_period))
            return;
    }
}

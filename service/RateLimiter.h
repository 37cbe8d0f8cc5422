#pragma once

#include <QString>

class ServiceStore;

// Limits kept in the store, so that every instance on one store enforces
// the same ones: how often a verification code may be sent to one target,
// and how many wrong security codes a user may try.
class RateLimiter
{
public:
    static constexpr int DefaultSendInterval = 60;   // one code a minute per target
    static constexpr int DefaultSendsPerDay = 10;    // and ten a day
    static constexpr int SafeCodeFailures = 5;       // wrong security codes before a block
    // The first block lasts 15 minutes; each further one without a right
    // code in between lasts four times the one before, up to a day. Five
    // tries a day leave a four-digit code years of guessing.
    static constexpr int SafeCodeBlockSeconds = 15 * 60;
    static constexpr int SafeCodeBlockGrowth = 4;
    static constexpr int SafeCodeMaxBlockSeconds = 24 * 3600;

    explicit RateLimiter(ServiceStore *store, int sendInterval = DefaultSendInterval,
                         int sendsPerDay = DefaultSendsPerDay)
        : m_store(store), m_sendInterval(sendInterval), m_sendsPerDay(sendsPerDay)
    {
    }

    // 0 when a code may go to `target` now (and counts it), otherwise the
    // seconds until one may; -1 on a store failure.
    int allowSend(const QString &target, qint64 now);
    // Counts one hit of `key` in a fixed window of `window` seconds: 0 while
    // at most `maxHits` fell in the window, otherwise the seconds until it
    // ends; -1 on a store failure.
    int allowInWindow(const QString &key, int window, int maxHits, qint64 now);

    // Starts a security-code check. Counts it before the slow hash runs, so
    // parallel tries on several instances cannot pass the limit. Returns 0
    // when the check may run, the seconds of the block otherwise, -1 on a
    // store failure.
    int beginSafeCodeCheck(const QString &address, qint64 now);
    // A right code clears the count.
    bool safeCodeRight(const QString &address);
    // After a wrong code: the tries left (0: now blocked), -1 on failure.
    // `newBlock` is set when this wrong code started a block.
    int safeCodeWrong(const QString &address, qint64 now, int *retryAfter, bool *newBlock = nullptr);
    // How long the next block of the user lasts.
    int nextBlockSeconds(const QString &address, bool *ok);

private:
    // Starts a block unless one runs; its length, 0 when one ran, -1 on a
    // store failure.
    int block(const QString &address, qint64 now);

    ServiceStore *m_store;
    int m_sendInterval;
    int m_sendsPerDay;
};

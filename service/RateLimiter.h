#pragma once

#include <QString>

class ServiceStore;

// Limits kept in the store, so that every instance on one store enforces
// the same ones: how often a verification code may be sent to one target,
// and how many wrong security codes a user may try.
class RateLimiter
{
public:
    static constexpr int SendInterval = 60;          // one code a minute per target
    static constexpr int SendsPerDay = 10;           // and ten a day
    static constexpr int SafeCodeFailures = 5;       // wrong security codes before a block
    static constexpr int SafeCodeBlockSeconds = 15 * 60;

    explicit RateLimiter(ServiceStore *store) : m_store(store) {}

    // 0 when a code may go to `target` now (and counts it), otherwise the
    // seconds until one may; -1 on a store failure.
    int allowSend(const QString &target, qint64 now);

    // Starts a security-code check. Counts it before the slow hash runs, so
    // parallel tries on several instances cannot pass the limit. Returns 0
    // when the check may run, the seconds of the block otherwise, -1 on a
    // store failure.
    int beginSafeCodeCheck(const QString &address, qint64 now);
    // A right code clears the count.
    bool safeCodeRight(const QString &address);
    // After a wrong code: the tries left (0: now blocked), -1 on failure.
    int safeCodeWrong(const QString &address, qint64 now, int *retryAfter);

private:
    ServiceStore *m_store;
};

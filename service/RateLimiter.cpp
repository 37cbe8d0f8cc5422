#include "service/RateLimiter.h"

#include "service/ServiceStore.h"

#include <QSqlQuery>

int RateLimiter::allowSend(const QString &target, qint64 now)
{
    const QString minuteKey = QStringLiteral("send-last:") + target;
    const QString dayKey = QStringLiteral("send-day:") + target;
    bool ok = false;
    // The minute slot is taken only when the last send is a minute old.
    const QVariant taken = m_store->scalar(
        QStringLiteral("INSERT INTO rate_limits (limit_key, window_start, hits) VALUES (?, ?, 1) "
                       "ON CONFLICT (limit_key) DO UPDATE SET window_start = excluded.window_start, hits = 1 "
                       "WHERE rate_limits.window_start <= ? RETURNING hits"),
        {minuteKey, now, now - SendInterval}, &ok);
    if (!ok)
        return -1;
    if (taken.isNull()) {
        const qint64 last = m_store->scalar(QStringLiteral("SELECT window_start FROM rate_limits WHERE limit_key = ?"),
                                            {minuteKey}, &ok)
                                .toLongLong();
        return ok ? int(qMax<qint64>(1, last + SendInterval - now)) : -1;
    }
    QSqlQuery *q = nullptr;
    if (!m_store->run(QStringLiteral("INSERT INTO rate_limits (limit_key, window_start, hits) VALUES (?, ?, 1) "
                                     "ON CONFLICT (limit_key) DO UPDATE SET "
                                     "hits = CASE WHEN rate_limits.window_start <= ? THEN 1 ELSE rate_limits.hits + 1 END, "
                                     "window_start = CASE WHEN rate_limits.window_start <= ? THEN excluded.window_start "
                                     "ELSE rate_limits.window_start END "
                                     "RETURNING hits, window_start"),
                      {dayKey, now, now - 86400, now - 86400}, &q))
        return -1;
    int hits = 0;
    qint64 start = now;
    if (q->next()) {
        hits = q->value(0).toInt();
        start = q->value(1).toLongLong();
    }
    q->finish();
    if (hits > SendsPerDay)
        return int(qMax<qint64>(1, start + 86400 - now));
    return 0;
}

int RateLimiter::beginSafeCodeCheck(const QString &address, qint64 now)
{
    // window_start holds the end of a block (0: none), hits the failures
    // counted so far, this try included. An expired block starts afresh.
    QSqlQuery *q = nullptr;
    if (!m_store->run(
            QStringLiteral("INSERT INTO rate_limits (limit_key, window_start, hits) VALUES (?, 0, 1) "
                           "ON CONFLICT (limit_key) DO UPDATE SET "
                           "hits = CASE WHEN rate_limits.window_start > 0 AND rate_limits.window_start <= ? THEN 1 "
                           "WHEN rate_limits.window_start > ? THEN rate_limits.hits ELSE rate_limits.hits + 1 END, "
                           "window_start = CASE WHEN rate_limits.window_start > 0 AND rate_limits.window_start <= ? "
                           "THEN 0 ELSE rate_limits.window_start END "
                           "RETURNING hits, window_start"),
            {QStringLiteral("safe-code:") + address, now, now, now}, &q))
        return -1;
    int hits = 0;
    qint64 blockedUntil = 0;
    if (q->next()) {
        hits = q->value(0).toInt();
        blockedUntil = q->value(1).toLongLong();
    }
    q->finish();
    if (blockedUntil > now)
        return int(blockedUntil - now);
    if (hits > SafeCodeFailures) {
        // More tries in flight than the limit allows: block now.
        const qint64 until = now + SafeCodeBlockSeconds;
        if (!m_store->run(QStringLiteral("UPDATE rate_limits SET window_start = ? WHERE limit_key = ? AND window_start <= ?"),
                          {until, QStringLiteral("safe-code:") + address, now}))
            return -1;
        return SafeCodeBlockSeconds;
    }
    return 0;
}

bool RateLimiter::safeCodeRight(const QString &address)
{
    return m_store->run(QStringLiteral("UPDATE rate_limits SET hits = 0 WHERE limit_key = ? AND window_start = 0"),
                        {QStringLiteral("safe-code:") + address});
}

int RateLimiter::safeCodeWrong(const QString &address, qint64 now, int *retryAfter)
{
    bool ok = false;
    const int hits = m_store->scalar(QStringLiteral("SELECT hits FROM rate_limits WHERE limit_key = ?"),
                                     {QStringLiteral("safe-code:") + address}, &ok)
                         .toInt();
    if (!ok)
        return -1;
    if (hits < SafeCodeFailures)
        return SafeCodeFailures - hits;
    const qint64 until = now + SafeCodeBlockSeconds;
    if (!m_store->run(QStringLiteral("UPDATE rate_limits SET window_start = ? WHERE limit_key = ? AND window_start <= ?"),
                      {until, QStringLiteral("safe-code:") + address, now}))
        return -1;
    *retryAfter = SafeCodeBlockSeconds;
    return 0;
}

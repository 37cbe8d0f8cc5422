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
        {minuteKey, now, now - m_sendInterval}, &ok);
    if (!ok)
        return -1;
    if (taken.isNull()) {
        const qint64 last = m_store->scalar(QStringLiteral("SELECT window_start FROM rate_limits WHERE limit_key = ?"),
                                            {minuteKey}, &ok)
                                .toLongLong();
        return ok ? int(qMax<qint64>(1, last + m_sendInterval - now)) : -1;
    }
    return allowInWindow(dayKey, 86400, m_sendsPerDay, now);
}

int RateLimiter::allowInWindow(const QString &key, int window, int maxHits, qint64 now)
{
    QSqlQuery *q = nullptr;
    if (!m_store->run(QStringLiteral("INSERT INTO rate_limits (limit_key, window_start, hits) VALUES (?, ?, 1) "
                                     "ON CONFLICT (limit_key) DO UPDATE SET "
                                     "hits = CASE WHEN rate_limits.window_start <= ? THEN 1 ELSE rate_limits.hits + 1 END, "
                                     "window_start = CASE WHEN rate_limits.window_start <= ? THEN excluded.window_start "
                                     "ELSE rate_limits.window_start END "
                                     "RETURNING hits, window_start"),
                      {key, now, now - window, now - window}, &q))
        return -1;
    int hits = 0;
    qint64 start = now;
    if (q->next()) {
        hits = q->value(0).toInt();
        start = q->value(1).toLongLong();
    }
    q->finish();
    if (hits > maxHits)
        return int(qMax<qint64>(1, start + window - now));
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
        const int seconds = block(address, now);
        if (seconds < 0)
            return -1;
        if (seconds > 0)
            return seconds;
        bool ok = false;
        const qint64 until = m_store->scalar(QStringLiteral("SELECT window_start FROM rate_limits WHERE limit_key = ?"),
                                             {QStringLiteral("safe-code:") + address}, &ok)
                                 .toLongLong();
        return ok ? int(qMax<qint64>(1, until - now)) : -1;
    }
    return 0;
}

bool RateLimiter::safeCodeRight(const QString &address)
{
    return m_store->run(QStringLiteral("UPDATE rate_limits SET hits = 0 WHERE limit_key = ? AND window_start = 0"),
                        {QStringLiteral("safe-code:") + address})
        && m_store->run(QStringLiteral("DELETE FROM rate_limits WHERE limit_key = ?"),
                        {QStringLiteral("safe-code-blocks:") + address});
}

int RateLimiter::nextBlockSeconds(const QString &address, bool *ok)
{
    const int blocks = m_store->scalar(QStringLiteral("SELECT hits FROM rate_limits WHERE limit_key = ?"),
                                       {QStringLiteral("safe-code-blocks:") + address}, ok)
                           .toInt();
    qint64 seconds = SafeCodeBlockSeconds;
    for (int i = 0; i < blocks && seconds < SafeCodeMaxBlockSeconds; ++i)
        seconds *= SafeCodeBlockGrowth;
    return int(qMin<qint64>(seconds, SafeCodeMaxBlockSeconds));
}

int RateLimiter::block(const QString &address, qint64 now)
{
    bool ok = false;
    const int seconds = nextBlockSeconds(address, &ok);
    if (!ok)
        return -1;
    const QVariant started =
        m_store->scalar(QStringLiteral("UPDATE rate_limits SET window_start = ? WHERE limit_key = ? AND window_start <= ? "
                                       "RETURNING 1"),
                        {now + seconds, QStringLiteral("safe-code:") + address, now}, &ok);
    if (!ok)
        return -1;
    if (started.isNull())
        return 0;
    // The count of blocks outlives each block; only a right code clears it.
    if (!m_store->run(QStringLiteral("INSERT INTO rate_limits (limit_key, window_start, hits) VALUES (?, ?, 1) "
                                     "ON CONFLICT (limit_key) DO UPDATE SET hits = rate_limits.hits + 1, "
                                     "window_start = excluded.window_start"),
                      {QStringLiteral("safe-code-blocks:") + address, now}))
        return -1;
    return seconds;
}

int RateLimiter::safeCodeWrong(const QString &address, qint64 now, int *retryAfter, bool *newBlock)
{
    if (newBlock)
        *newBlock = false;
    bool ok = false;
    const int hits = m_store->scalar(QStringLiteral("SELECT hits FROM rate_limits WHERE limit_key = ?"),
                                     {QStringLiteral("safe-code:") + address}, &ok)
                         .toInt();
    if (!ok)
        return -1;
    if (hits < SafeCodeFailures)
        return SafeCodeFailures - hits;
    const int seconds = block(address, now);
    if (seconds < 0)
        return -1;
    if (seconds == 0) {
        // Another instance started the block a moment ago.
        const qint64 until = m_store->scalar(QStringLiteral("SELECT window_start FROM rate_limits WHERE limit_key = ?"),
                                             {QStringLiteral("safe-code:") + address}, &ok)
                                 .toLongLong();
        if (!ok)
            return -1;
        *retryAfter = int(qMax<qint64>(1, until - now));
        return 0;
    }
    if (newBlock)
        *newBlock = true;
    *retryAfter = seconds;
    return 0;
}

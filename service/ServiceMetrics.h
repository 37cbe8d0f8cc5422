#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <tuple>

// Counters of the whole service, shared by the worker threads, written out
// in the Prometheus text exposition format. Labels carry only fixed words
// (known paths, known ops, status numbers, limit names): never a value a
// client chose.
class ServiceMetrics
{
public:
    // Latency buckets in seconds: a store call on loopback takes well under
    // a millisecond, a slow PostgreSQL failover several seconds.
    static constexpr std::array<double, 13> Buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                    0.1,    0.25,  0.5,    1.0,   2.5,   10.0};

    void recordRequest(const QString &path, const QString &op, int status, double seconds);
    void storeError() { m_storeErrors.fetch_add(1, std::memory_order_relaxed); }
    void storeReconnect() { m_storeReconnects.fetch_add(1, std::memory_order_relaxed); }
    void codeSent(const QString &kind);
    void limitHit(const QString &limit);

    // A value kept elsewhere, read at scrape time; `type` is "gauge" or
    // "counter".
    void addReading(const QString &name, const QString &type, const QString &help, std::function<qint64()> read);

    QByteArray exposition() const;

private:
    struct RequestKey
    {
        QString path;
        QString op;
        int status;
        bool operator==(const RequestKey &other) const
        {
            return status == other.status && path == other.path && op == other.op;
        }
    };
    friend size_t qHash(const RequestKey &key, size_t seed) { return qHashMulti(seed, key.path, key.op, key.status); }
    struct Reading
    {
        QString name;
        QString type;
        QString help;
        std::function<qint64()> read;
    };

    mutable QMutex m_mutex;
    QHash<RequestKey, quint64> m_requests;
    std::array<quint64, Buckets.size()> m_bucketCounts{};
    quint64 m_durationCount = 0;
    double m_durationSum = 0;
    QHash<QString, quint64> m_codes;
    QHash<QString, quint64> m_limits;
    QList<Reading> m_readings;
    std::atomic<quint64> m_storeErrors{0};
    std::atomic<quint64> m_storeReconnects{0};
};

/*
 * Counts requests, latencies, sent codes and limit refusals under one mutex, and writes them out
 * as Prometheus text together with two lock-free store counters and caller-registered readings.
 * The writers (recordRequest, codeSent, limitHit) only bump map or array entries. exposition()
 * takes the same mutex, so one scrape sees a consistent snapshot of the locked counters. Labelled
 * series are sorted before output, so successive scrapes list them in the same order. Readings
 * come out in the order they were added.
 */
#include "service/ServiceMetrics.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// Label values are fixed words already; this keeps the format sound should
// one ever hold a quote or a backslash.
QByteArray label(const QString &value)
{
    QByteArray out = value.toUtf8();
    // Backslashes are escaped first; if this ran after the quote step, the backslash added before
    // each quote would itself be doubled.
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return out;
}

// Ten significant digits in 'g' form, so bucket bounds print as written: 0.0025 as "0.0025" and
// 10.0 as "10".
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 10);
}

// Copies the keys and sorts them by the key type's operator<, giving a fixed order to label series
// whose hash order can change between runs.
template<typename Map>
QList<typename Map::key_type> sortedKeys(const Map &map)
{
    QList<typename Map::key_type> keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// One call per answered request: it counts the (path, op, status) triple and adds the duration to
// the histogram.
void ServiceMetrics::recordRequest(const QString &path, const QString &op, int status, double seconds)
{
    QMutexLocker lock(&m_mutex);
    ++m_requests[RequestKey{path, op, status}];
    // Buckets are cumulative, as the format requires: a request of 0.003 s is left out of the
    // first three buckets and counted in all ten from 0.005 up.
    for (size_t i = 0; i < Buckets.size(); ++i) {
        if (seconds <= Buckets[i])
            ++m_bucketCounts[i];
    }
    // Count and sum cover every request, including those above the last bound of 10 s, which only
    // the +Inf line shows.
    ++m_durationCount;
    m_durationSum += seconds;
}

void ServiceMetrics::codeSent(const QString &kind)
{
    QMutexLocker lock(&m_mutex);
    ++m_codes[kind];
}

void ServiceMetrics::limitHit(const QString &limit)
{
    QMutexLocker lock(&m_mutex);
    ++m_limits[limit];
}

// The callback later runs inside exposition() while m_mutex is held, so it must not call back into
// this object, because QMutex is not recursive.
void ServiceMetrics::addReading(const QString &name, const QString &type, const QString &help,
                                std::function<qint64()> read)
{
    QMutexLocker lock(&m_mutex);
    m_readings.append(Reading{name, type, help, std::move(read)});
}

// Builds the whole scrape body in one pass under the lock. Each family gets its HELP and TYPE
// lines even when it has no samples yet.
QByteArray ServiceMetrics::exposition() const
{
    QMutexLocker lock(&m_mutex);
    QByteArray out;
    out += "# HELP securemaild_requests_total Requests answered, by path, op and status.\n"
           "# TYPE securemaild_requests_total counter\n";
    QList<RequestKey> keys = m_requests.keys();
    // Sorted by path, then op, then status, e.g. ("/healthz","-",200) before ("/readyz","-",503).
    std::sort(keys.begin(), keys.end(), [](const RequestKey &a, const RequestKey &b) {
        return std::tie(a.path, a.op, a.status) < std::tie(b.path, b.op, b.status);
    });
    for (const RequestKey &key : keys) {
        out += "securemaild_requests_total{path=\"" + label(key.path) + "\",op=\"" + label(key.op) + "\",status=\""
            + QByteArray::number(key.status) + "\"} " + QByteArray::number(m_requests.value(key)) + '\n';
    }
    out += "# HELP securemaild_request_duration_seconds Time from a whole request to its answer.\n"
           "# TYPE securemaild_request_duration_seconds histogram\n";
    for (size_t i = 0; i < Buckets.size(); ++i) {
        out += "securemaild_request_duration_seconds_bucket{le=\"" + number(Buckets[i]) + "\"} "
            + QByteArray::number(m_bucketCounts[i]) + '\n';
    }
    // +Inf equals the total count, so it is never below the last finite bucket.
    out += "securemaild_request_duration_seconds_bucket{le=\"+Inf\"} " + QByteArray::number(m_durationCount) + '\n';
    out += "securemaild_request_duration_seconds_sum " + number(m_durationSum) + '\n';
    out += "securemaild_request_duration_seconds_count " + QByteArray::number(m_durationCount) + '\n';
    // These two are atomics bumped without the mutex, so they can include errors newer than the
    // request counts printed beside them.
    out += "# HELP securemaild_store_errors_total Store statements that failed.\n"
           "# TYPE securemaild_store_errors_total counter\n"
           "securemaild_store_errors_total "
        + QByteArray::number(m_storeErrors.load()) + '\n';
    out += "# HELP securemaild_store_reconnects_total Store connections opened again after a loss.\n"
           "# TYPE securemaild_store_reconnects_total counter\n"
           "securemaild_store_reconnects_total "
        + QByteArray::number(m_storeReconnects.load()) + '\n';
    out += "# HELP securemaild_codes_sent_total Verification codes handed to the sender, by kind.\n"
           "# TYPE securemaild_codes_sent_total counter\n";
    for (const QString &kind : sortedKeys(m_codes))
        out += "securemaild_codes_sent_total{kind=\"" + label(kind) + "\"} " + QByteArray::number(m_codes.value(kind)) + '\n';
    out += "# HELP securemaild_limits_hit_total Requests or connections refused by a limit, by limit.\n"
           "# TYPE securemaild_limits_hit_total counter\n";
    for (const QString &limit : sortedKeys(m_limits))
        out += "securemaild_limits_hit_total{limit=\"" + label(limit) + "\"} " + QByteArray::number(m_limits.value(limit))
            + '\n';
    // Readings are not sorted; each is read fresh at scrape time and printed as an integer.
    for (const Reading &reading : m_readings) {
        const QByteArray name = reading.name.toUtf8();
        out += "# HELP " + name + ' ' + reading.help.toUtf8() + "\n# TYPE " + name + ' ' + reading.type.toUtf8() + '\n'
            + name + ' ' + QByteArray::number(reading.read()) + '\n';
    }
    return out;
}

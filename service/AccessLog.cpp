/*
 * Buffers JSON lines for requests and writes them to one descriptor in batches. expect() posts a
 * single queued flush() for the current turn of the event loop. append() adds a line and writes it
 * straight away when no flush is queued or the buffer reaches MaxPending. line() builds each
 * object by hand with its keys in sorted order, and timestamp() caches the text of the current
 * second.
 */
#include "service/AccessLog.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>

#include <cerrno>

namespace {

void appendString(QByteArray *out, const QString &text)
{
    out->append('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
            if (u < 0x20) {
                out->append("\\u00");
                out->append("0123456789abcdef"[u >> 4]);
                out->append("0123456789abcdef"[u & 0xf]);
            } else if (u < 0x80) {
                out->append(char(u));
            } else {
                out->append(QString(c).toUtf8());
            }
        }
    }
    out->append('"');
}

void appendField(QByteArray *out, const char *name, const QString &value)
{
    // A size above 1 means a field already follows the opening brace, so a comma goes first; this
    // relies on each line starting with a lone '{'.
    out->append(out->size() > 1 ? ",\"" : "\"").append(name).append("\":");
    appendString(out, value);
}

void appendNumber(QByteArray *out, const char *name, const QByteArray &value)
{
    out->append(out->size() > 1 ? ",\"" : "\"").append(name).append("\":").append(value);
}

} // namespace

AccessLog::AccessLog(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
{
}

AccessLog::~AccessLog()
{
    flush();
}

void AccessLog::expect()
{
    // One queued flush per turn: later calls before it runs add nothing.
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &AccessLog::flush, Qt::QueuedConnection);
}

void AccessLog::append(const Entry &entry)
{
    m_pending += line(entry);
    if (m_pending.size() >= MaxPending || !m_flushQueued)
        flush();
}

void AccessLog::flush()
{
    m_flushQueued = false;
    qsizetype done = 0;
    // One write of whole lines, so lines of several threads never mix.
    while (done < m_pending.size()) {
        // A short write leaves the rest for the next pass; EINTR retries, and any other error or a
        // write of zero stops the loop.
        const ssize_t written = ::write(m_fd, m_pending.constData() + done, size_t(m_pending.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    // Cleared whether or not all of it went out, so a failed write discards those lines.
    m_pending.clear();
}

QString AccessLog::timestamp(qint64 msecsSinceEpoch)
{
    // Times before the epoch take the plain QDateTime path and skip the cache.
    if (msecsSinceEpoch < 0)
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
    const qint64 second = msecsSinceEpoch / 1000;
    if (second != m_second) {
        m_second = second;
        m_secondText = QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(Qt::ISODate);
        m_secondText.chop(1); // the zone's "Z"
    }
    const int ms = int(msecsSinceEpoch % 1000);
    QString text;
    text.reserve(m_secondText.size() + 5);
    text.append(m_secondText).append(QLatin1Char('.'));
    // Milliseconds always take three digits: 7 gives 0, 0, 7.
    text.append(QLatin1Char(char('0' + ms / 100))).append(QLatin1Char(char('0' + ms / 10 % 10)));
    text.append(QLatin1Char(char('0' + ms % 10))).append(QLatin1Char('Z'));
    return text;
}

QByteArray AccessLog::line(const Entry &entry)
{
    // The keys sorted, as a JSON object of Qt writes them.
    QByteArray out;
    out.reserve(160);
    out.append('{');
    appendNumber(&out, "bytes", QByteArray::number(entry.bytes));
    appendField(&out, "client", entry.client);
    if (!entry.error.isEmpty())
        appendField(&out, "error", entry.error);
    appendNumber(&out, "ms", QByteArray::number(entry.ms, 'g', QLocale::FloatingPointShortest));
    appendField(&out, "op", entry.op);
    appendField(&out, "path", entry.path);
    appendNumber(&out, "status", QByteArray::number(entry.status));
    appendField(&out, "time", entry.time);
    out.append("}\n");
    return out;
}

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <unistd.h>

// The access log of one serving thread: one JSON line per request, written
// to a descriptor (stderr) in one write per turn of the thread's event loop
// instead of one per request. The lines of a turn go out before the answers
// of that turn leave, so a client never holds an answer whose line is not
// yet in the log.
class AccessLog : public QObject
{
    Q_OBJECT

public:
    struct Entry {
        QString time; // ISO 8601, UTC, with milliseconds
        QString client;
        QString path;
        QString op;
        int status = 0;
        double ms = 0;
        qint64 bytes = 0;
        QString error; // empty: none
    };

    explicit AccessLog(int fd = STDERR_FILENO, QObject *parent = nullptr);
    ~AccessLog() override;

    // Before a request's answer is queued on its socket: the write of the
    // lines then comes first among the thread's queued work.
    void expect();
    void append(const Entry &entry);
    void flush();

    // `msecsSinceEpoch` in ISO 8601, UTC, with milliseconds, as QDateTime
    // writes it; the part up to the second is formatted once a second.
    QString timestamp(qint64 msecsSinceEpoch);

    // The compact JSON object of an entry, keys in order, with the newline.
    static QByteArray line(const Entry &entry);

private:
    // Past this much the lines are written at once.
    static constexpr int MaxPending = 64 * 1024;

    int m_fd;
    QByteArray m_pending;
    bool m_flushQueued = false;
    qint64 m_second = -1;
    QString m_secondText;
};

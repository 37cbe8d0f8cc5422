#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>

// Open connections of the whole service, in all and per client address,
// shared by the worker threads. A client holding many connections open
// must not use up the descriptors the others need.
class ConnectionLimits
{
public:
    ConnectionLimits(int total, int perClient);

    // Counts the connection and returns true when both limits allow it.
    // Every admitted connection must be released once.
    bool admit(const QHostAddress &client);
    void release(const QHostAddress &client);

    int open() const;
    // Connections refused by either limit since start.
    qint64 refused() const;

private:
    const int m_total;
    const int m_perClient;
    mutable QMutex m_mutex;
    int m_open = 0;
    qint64 m_refused = 0;
    QHash<QHostAddress, int> m_perAddress;
};

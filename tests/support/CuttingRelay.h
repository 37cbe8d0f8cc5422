#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// A loopback TCP relay in front of a real server that can break the
// connection part way, as a failing network or server would: after a number
// of bytes from the server, or just before the client's stream reaches a
// given byte pattern (which is then never passed on). It relays on a thread
// of its own, so clients that block on their sockets work through it.
// Connections are served one after another; the cut rule set when a
// connection is accepted holds for it.
class CuttingRelay
{
public:
    CuttingRelay(const QString &targetHost, quint16 targetPort);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay &) = delete;
    CuttingRelay &operator=(const CuttingRelay &) = delete;

    bool isListening() const { return m_listen >= 0; }
    quint16 port() const { return m_port; }

    // Cut once this many bytes came from the server (-1: never).
    void cutAfterServerBytes(qint64 bytes);
    // Cut just before the client sends `pattern` (empty: never).
    void cutBeforeClientSends(const QByteArray &pattern);
    // Relay everything from now on.
    void relayAll();

    // Connections cut so far.
    int cuts() const { return m_cuts.load(); }

private:
    void serve();
    void relay(int client, qint64 cutAfter, const QByteArray &pattern);

    QString m_targetHost;
    quint16 m_targetPort = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::mutex m_mutex;
    qint64 m_cutAfter = -1;
    QByteArray m_pattern;
    std::atomic<int> m_cuts{0};
    std::thread m_thread;
};

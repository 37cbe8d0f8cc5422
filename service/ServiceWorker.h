#pragma once

#include "service/MasterKey.h"
#include "service/ServiceConfig.h"

#include <QHostAddress>
#include <QList>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QThread>

#include <atomic>

class CodeSender;
class ConnectionLimits;
class ServiceMetrics;
class QTcpServer;

// One serving thread: its own store connection, its own HTTPS server and
// its own listening socket on the shared port (SO_REUSEPORT), so the kernel
// spreads connections over the threads and no request waits on another
// thread's store work.
class ServiceWorker : public QThread
{
    Q_OBJECT

public:
    ServiceWorker(int index, int listenSocket, const ServiceConfig &config, const MasterKey &masterKey,
                  const QSslConfiguration &tls, CodeSender *sender, ConnectionLimits *limits);

    // Before start(): where the thread's server and store count (may be null).
    void setMetrics(ServiceMetrics *metrics) { m_metrics = metrics; }
    void setDraining(const std::atomic<bool> *draining) { m_draining = draining; }

    // After waitUntilServing(): closes the thread's listening socket, from
    // any thread; connections already taken go on.
    void stopListening();

    // Blocks until the thread serves, or failed to start (problem set).
    bool waitUntilServing(QString *problem);

    // `count` listening sockets on one port; port 0 picks a free one, the
    // port is returned in `boundPort`. A fixed port already in use is
    // refused, even by a process that shares ports the same way.
    static bool openListenSockets(const QHostAddress &address, quint16 port, int count, QList<int> *sockets,
                                  quint16 *boundPort, QString *problem);

protected:
    void run() override;

private:
    int m_index;
    int m_socket;
    ServiceConfig m_config;
    MasterKey m_masterKey;
    QSslConfiguration m_tls;
    CodeSender *m_sender;
    ConnectionLimits *m_limits;
    ServiceMetrics *m_metrics = nullptr;
    const std::atomic<bool> *m_draining = nullptr;
    QTcpServer *m_listener = nullptr;
    QSemaphore m_started;
    bool m_serving = false;
    QString m_problem;
};

/*
 * The constructor starts a thread that listens on a loopback port chosen by the system and blocks
 * until that port is known, so port() is valid once construction returns, and 0 if listening
 * failed. The thread serves one connection at a time and polls in 50 ms steps, so the stop flag
 * set by the destructor ends it soon before the join. The first word of each received command
 * goes, under a mutex, into a list the test thread reads, and a counter rises after each
 * connection ends.
 */
#pragma once

// A POP3 peer on loopback, on a thread of its own, for what a real server
// will not do on request: no STLS, STLS offered and then refused, silence.
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <future>
#include <thread>

class ScriptedPop3Peer
{
public:
    // Under NoStls the capability list lacks STLS; under StlsRefused it lists STLS and answers it
    // with -ERR; Silent sends no greeting and no replies but still records commands.
    enum Behaviour { NoStls, StlsRefused, Silent };

    explicit ScriptedPop3Peer(Behaviour behaviour) : m_behaviour(behaviour)
    {
        // The thread sets the promise before it enters its loop, and get() blocks until then.
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        m_thread = std::thread([this, &listening] { run(listening); });
        m_port = port.get();
    }

    // Both loops check m_stop between 50 ms waits, so the join returns shortly after.
    ~ScriptedPop3Peer()
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port; }

    // The commands received so far, first word only, upper case.
    QStringList commands() const
    {
        QMutexLocker lock(&m_mutex);
        return m_commands;
    }

    // For the connections that come next.
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }

    // Connections the peer has served to their end.
    int sessionsServed() const { return m_served.load(); }

private:
    void run(std::promise<quint16> &listening)
    {
        // The server is made on the peer thread, so it and its sockets belong to that thread.
        QTcpServer server;
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(ok ? server.serverPort() : 0);
        while (ok && !m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            QTcpSocket *socket = server.nextPendingConnection();
            // serve() blocks until the client quits, the socket leaves the connected state or the
            // peer stops; later clients wait in the pending queue meanwhile.
            serve(socket);
            delete socket;
            ++m_served;
        }
    }

    void serve(QTcpSocket *socket)
    {
        if (m_behaviour != Silent)
            send(socket, "+OK scripted peer ready\r\n");
        QByteArray buffer;
        while (!m_stop && socket->state() == QAbstractSocket::ConnectedState) {
            // Only whole lines are handled; a partial line waits for more bytes.
            if (!socket->canReadLine()) {
                socket->waitForReadyRead(50);
                continue;
            }
            const QByteArray line = socket->readLine().trimmed();
            // An empty line gives an empty command, recorded like any other and answered with
            // -ERR.
            const QByteArray command = line.split(' ').value(0).toUpper();
            {
                QMutexLocker lock(&m_mutex);
                m_commands << QString::fromLatin1(command);
            }
            if (m_behaviour == Silent)
                continue;
            if (command == "CAPA")
                send(socket, m_behaviour == StlsRefused ? "+OK\r\nUSER\r\nUIDL\r\nSTLS\r\n.\r\n"
                                                         : "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
            else if (command == "STLS")
                send(socket, "-ERR not today\r\n");
            else if (command == "USER" || command == "PASS")
                send(socket, "+OK\r\n");
            else if (command == "STAT")
                send(socket, "+OK 1 24\r\n");
            else if (command == "LIST")
                send(socket, "+OK\r\n1 24\r\n.\r\n");
            else if (command == "UIDL")
                send(socket, "+OK\r\n1 scripted-uid-1\r\n.\r\n");
            else if (command == "RETR")
                send(socket, "+OK\r\nSubject: scripted\r\n\r\n..dot\r\n.\r\n");
            else if (command == "QUIT") {
                send(socket, "+OK bye\r\n");
                socket->disconnectFromHost();
                return;
            } else
                send(socket, "-ERR unknown\r\n");
        }
    }

    static void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        // Waits up to a second so the reply leaves before the next read or the disconnect.
        socket->waitForBytesWritten(1000);
    }

    std::atomic<Behaviour> m_behaviour;
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    // Mutable so the const commands() can lock it.
    mutable QMutex m_mutex;
    QStringList m_commands;
};

/*
 * A loopback TCP relay that passes one accepted client at a time through to the target host and
 * port, and can end the connection early by the rule last set with the cut methods. The
 * constructor makes a wake pipe and a listening socket, then runs serve() on a thread of its own.
 * serve() accepts a client, copies the rule under m_mutex and hands the client to relay(). A byte
 * that the destructor writes to the wake pipe ends relay() and then serve(). Connections that were
 * cut are counted in m_cuts.
 */
#include "CuttingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

CuttingRelay::CuttingRelay(const QString &targetHost, quint16 targetPort)
    : m_targetHost(targetHost)
    , m_targetPort(targetPort)
{
    // If the pipe cannot be made, there is no socket and no thread, and isListening() stays false.
    if (::pipe(m_wake) != 0)
        return;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind picks a free loopback port and getsockname then reads back
    // the one it chose.
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, 8) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (s >= 0)
            ::close(s);
        return;
    }
    // m_listen is set only once every step has succeeded, so isListening() means the socket is
    // ready to accept.
    m_listen = s;
    m_port = ntohs(address.sin_port);
    // The thread starts last, after m_listen and m_port are set, because serve() uses them.
    m_thread = std::thread([this] { serve(); });
}

CuttingRelay::~CuttingRelay()
{
    // Only a started thread is woken and joined. The wake byte is never read, so it stays in the
    // pipe: relay() leaves its loop, and serve()'s next poll sees the same byte and returns.
    if (m_thread.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    // The descriptors are closed only after the join, so the thread never polls a closed one.
    for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Setting a byte limit clears the pattern, so at most one rule is active. The rule takes effect
// from the next accepted connection.
void CuttingRelay::cutAfterServerBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAfter = bytes;
    m_pattern.clear();
}

// Setting a pattern turns off the byte limit.
void CuttingRelay::cutBeforeClientSends(const QByteArray &pattern)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAfter = -1;
    m_pattern = pattern;
}

void CuttingRelay::relayAll()
{
    // With -1 as the limit and the pattern cleared, neither cut rule can trigger.
    cutAfterServerBytes(-1);
}

void CuttingRelay::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked before accept, so a stop takes precedence over a client that is
        // waiting.
        if (fds[1].revents)
            return;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The rule is copied under the lock once per connection, so a change made while a
        // connection is relayed applies only to later ones.
        qint64 cutAfter;
        QByteArray pattern;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cutAfter = m_cutAfter;
            pattern = m_pattern;
        }
        // relay() runs on this thread, so the next client is not accepted until this connection
        // ends.
        relay(client, cutAfter, pattern);
        ::close(client);
    }
}

void CuttingRelay::relay(int client, qint64 cutAfter, const QByteArray &pattern)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_targetPort);
    ::inet_pton(AF_INET, m_targetHost.toLatin1().constData(), &address.sin_addr);
    // If the target cannot be reached, the client is closed by serve() without having received any
    // data.
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (server >= 0)
            ::close(server);
        return;
    }
    qint64 fromServer = 0;
    QByteArray sentByClient; // what was passed on, to find the pattern across reads
    char chunk[16 * 1024];
    bool cut = false;
    while (!cut) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        if (fds[2].revents)
            break;
        if (fds[0].revents) {
            const ssize_t got = ::read(client, chunk, sizeof chunk);
            if (got <= 0)
                break;
            QByteArray data(chunk, got);
            if (!pattern.isEmpty()) {
                const qsizetype before = sentByClient.size();
                sentByClient += data;
                // The search starts pattern.size() bytes before the new data, so a pattern split
                // across two reads is still found. For example, with a 4-byte pattern and 10 bytes
                // held, it starts at offset 6.
                const qsizetype at = sentByClient.indexOf(pattern, qMax<qsizetype>(0, before - pattern.size()));
                if (at >= 0) {
                    // Only the part of this read that comes before the match is sent on. For
                    // example, with 10 bytes held before and a match at 13, the first 3 bytes go
                    // out.
                    data = data.left(qMax<qsizetype>(0, at - before));
                    cut = true;
                }
            }
            if (!data.isEmpty() && ::send(server, data.constData(), size_t(data.size()), MSG_NOSIGNAL) < 0)
                break;
        }
        // Once the client side has cut, server data that arrived in the same poll round is not
        // read.
        if (!cut && fds[1].revents) {
            const ssize_t got = ::read(server, chunk, sizeof chunk);
            if (got <= 0)
                break;
            qint64 pass = got;
            // For example, with cutAfter 100, 90 bytes passed and a read of 30, pass is 10 and the
            // connection is cut. With cutAfter 0, the first read passes nothing.
            if (cutAfter >= 0 && fromServer + got > cutAfter) {
                pass = cutAfter - fromServer;
                cut = true;
            }
            fromServer += pass;
            if (pass > 0 && ::send(client, chunk, size_t(pass), MSG_NOSIGNAL) < 0)
                break;
        }
    }
    // Only cuts are counted; an end by either peer or by the wake pipe is not.
    if (cut)
        ++m_cuts;
    // The server sees the connection reset, as when the client's network
    // fails; the client an end of stream in mid-reply, after every byte
    // passed on (a reset would throw away what it has not read yet).
    const linger abortive{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(server);
}

#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// One POP3 session: the engine under both receive ways (the component's POP3
// object and the special provider's libcurl way).
//
// libcurl makes the connection: redirections, TLS (implicit or by STLS),
// certificate and host-name checks against the policy's CAs, the greeting and
// the capability list. The session then signs in with USER/PASS itself, so
// the TLS rule is decided before any credential leaves, and drives the
// commands over the same connection, pipelining RETR when the server
// announces PIPELINING.
//
// The TLS rule: when the session is encrypted, or the server offered STLS,
// or the caller says it offered STLS before, nothing is sent in plain text;
// only a server that has never offered STLS (and a mode that allows it) gets
// the password without TLS.
//
// Failures come back as OperationResult naming the operation and quoting the
// server. A session serves one thread at a time.
class Pop3Session
{
public:
    // A fetch stops at this size: far above what mail servers accept (tens
    // of MiB), low enough that a hostile server cannot exhaust memory.
    static constexpr qint64 MaxMessageBytes = 256LL * 1024 * 1024;

    enum class TlsMode {
        Auto,                // Implicit for port 995, StartTlsWhenOffered else
        StartTlsWhenOffered, // STLS when offered; plain only to a server that never offered it
        StartTlsRequired,    // STLS or nothing
        Implicit,            // TLS from the first byte (POP3S)
    };

    struct Settings
    {
        TransportPolicy policy;
        TlsMode tlsMode = TlsMode::Auto;
        // Reaching the server, TLS and the greeting.
        int connectSeconds = 30;
        // A server that sends nothing for this long is given up on.
        int stallSeconds = 30;
        // This account saw the server offer STLS in an earlier session.
        bool stlsOfferedBefore = false;
        // When set (from any thread) the session gives up at the next wait.
        const std::atomic<bool> *abort = nullptr;
        // A reply body (message or listing) beyond this many bytes ends the
        // session.
        qint64 maxMessageBytes = MaxMessageBytes;
    };

    struct UidEntry
    {
        int number = 0;
        QString uid;
    };

    Pop3Session();
    ~Pop3Session();
    Pop3Session(const Pop3Session &) = delete;
    Pop3Session &operator=(const Pop3Session &) = delete;

    // Connects, signs in and counts the messages (STAT).
    OperationResult open(const QString &user, const QString &password, const QString &host, int port,
                         const Settings &settings);
    // Sends QUIT when the conversation is in step, then closes.
    void close();

    bool isOpen() const;
    bool isEncrypted() const;
    // The capability list of this session named STLS (known also after a
    // failed open, as soon as the list was read).
    bool stlsOffered() const;
    bool pipelining() const;
    int count() const;
    // "host:port", as messages name the server.
    QString endpoint() const;

    // UIDL; `raw` (optional) gets the listing's lines as the server sent them.
    OperationResult listUids(QList<UidEntry> *entries, QByteArray *raw = nullptr);
    // LIST: each message's size in octets as the server counts them, by
    // number. A server that refuses LIST gives a PeerRefused result and the
    // session stays open.
    OperationResult listSizes(QHash<int, qint64> *sizes);
    // RETR, the byte stuffing undone.
    OperationResult retrieve(int number, QByteArray *message);
    // RETR of each number in the order given, several in flight when the
    // server announces PIPELINING. `deliver` gets each message as it is
    // complete; returning false stops the run after it. A failure closes the
    // session; the messages delivered before it stay delivered.
    OperationResult retrieveEach(const QList<int> &numbers,
                                 const std::function<bool(int number, QByteArray &message)> &deliver);

    // "number uid" lines; malformed lines are left out.
    static QList<UidEntry> parseUidl(const QByteArray &listing);
    // "number octets" lines; malformed lines are left out.
    static QHash<int, qint64> parseList(const QByteArray &listing);
    // A multi-line reply body starting at `*pos` of `buffer`, stuffing
    // undone; `*pos` moves past its terminating line. `from` is where to
    // look for that line (bytes before it were searched already). False
    // while the terminating line has not come.
    static bool takeMultiLine(const QByteArray &buffer, qsizetype *pos, qsizetype from, QByteArray *body);
    // Host-name characters or an IPv6 literal only, so a server setting
    // cannot add a path, user or query to the URL.
    static bool isPlainHost(const QString &host);

    static constexpr long DnsCacheSeconds = 300;
    // RETR commands in flight at once on a pipelining server.
    static constexpr int PipelineDepth = 32;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"
#include "imap/ImapResponse.h"
#include "imap/ImapResponseParser.h"
#include "imap/ImapUidSet.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QSslSocket;

// One IMAP4rev1 connection, blocking, for a worker thread (never the
// user-interface thread): it waits on its socket without an event loop.
//
// TLS: implicit (IMAPS) or STARTTLS; certificates and host names are checked
// against the transport policy's CAs, as for POP3 and SMTP. A password
// leaves only over TLS, unless the user allowed plain for that host and the
// server neither offers STARTTLS now nor did before (startTlsOfferedBefore);
// there is no fallback from a failed TLS attempt. Sign-in is AUTHENTICATE
// PLAIN when offered, else LOGIN unless the server says LOGINDISABLED.
//
// Every reply is read through ImapResponseParser's bounds, and one command
// may bring at most maxResponses untagged responses: a hostile server ends
// the session with ProtocolError or TooLarge, never with unbounded memory.
// Failures name the operation and quote the server.
class ImapSession
{
public:
    // Far above what one of our commands brings back (flags are asked for
    // in chunks of FetchChunk messages), low enough to stop a flood.
    static constexpr int MaxResponsesPerCommand = 20000;
    static constexpr int FetchChunk = 5000;

    enum class TlsMode {
        Auto,     // implicit on port 993, STARTTLS otherwise
        StartTls, // STARTTLS; plain only to a host the policy allows and that never offered it
        Implicit, // TLS from the first byte
    };

    struct Settings
    {
        TransportPolicy policy;
        TlsMode tlsMode = TlsMode::Auto;
        int connectSeconds = 30;
        // A server silent for this long in a command is given up on.
        int stallSeconds = 60;
        bool startTlsOfferedBefore = false;
        // When set (from any thread) the session gives up at its next wait.
        const std::atomic<bool> *abort = nullptr;
        qint64 maxLiteralBytes = ImapResponseParser::DefaultMaxLiteralBytes;
        int maxResponses = MaxResponsesPerCommand;
        // Capabilities taken as not offered (tests play an older server).
        QList<QByteArray> hiddenCapabilities;
    };

    struct Mailbox
    {
        qint64 uidValidity = 0;
        qint64 exists = 0;
        qint64 uidNext = 0;
        // 0 with NOMODSEQ or without CONDSTORE.
        quint64 highestModSeq = 0;
    };

    // What a QRESYNC select is told of the last complete round.
    struct Known
    {
        qint64 uidValidity = 0;
        quint64 modSeq = 0;
        QByteArray uids; // ImapUidSet::format of the uids mapped then; may be empty
    };
    // What changed since then: every message whose flags changed or that
    // is new, with its \Seen, and the uids expunged meanwhile.
    struct Changes
    {
        QHash<qint64, bool> seen;
        ImapUidSet vanished;
    };

    ImapSession();
    ~ImapSession();
    ImapSession(const ImapSession &) = delete;
    ImapSession &operator=(const ImapSession &) = delete;

    // Connects, secures and signs in.
    OperationResult open(const QString &user, const QString &password, const QString &host, int port,
                         const Settings &settings);
    // LOGOUT when in step, then closes.
    void close();

    bool isOpen() const;
    bool isEncrypted() const;
    // The server offered STARTTLS in this session (known after a failed
    // open too, once its capabilities were read).
    bool startTlsOffered() const { return m_startTlsOffered; }
    bool hasCapability(const QByteArray &name) const;
    QString endpoint() const;

    // Runs one command ("UID FETCH 1:* (FLAGS)", without the tag); the
    // untagged responses it brought come in `untagged`. A NO or BAD is a
    // PeerRefused result and the session stays open.
    OperationResult run(const QByteArray &command, QList<ImapResponse> *untagged = nullptr,
                        ImapResponse *completion = nullptr);
    // The same, each untagged response handed to `each` as it is read
    // instead of being collected (a large FETCH stays one message at a
    // time in memory). `each` returning false aborts the session.
    OperationResult runEach(const QByteArray &command, const std::function<bool(ImapResponse &)> &each,
                            ImapResponse *completion = nullptr);
    OperationResult select(const QByteArray &mailbox, Mailbox *info);
    // SELECT with QRESYNC (only when qresyncEnabled()): the server answers
    // with the changes since `known` instead of the whole mailbox. When the
    // UIDVALIDITY differs from known's, the server ignores `known` and
    // `changes` stays empty: the caller lists the mailbox in full.
    OperationResult selectChanges(const QByteArray &mailbox, const Known &known, Mailbox *info, Changes *changes);
    // QRESYNC was offered and enabled in this session.
    bool qresyncEnabled() const { return m_qresync; }
    // Untagged responses read in this session: what a round cost in lines.
    qint64 responsesRead() const { return m_responsesRead; }
    // APPENDs a whole message to `mailbox` with `flags` ("\Seen \Draft",
    // may be empty). With UIDPLUS the new message's uid and the mailbox's
    // UIDVALIDITY come back (else 0). The literal goes at once where the
    // server takes LITERAL+, else after its continuation.
    OperationResult append(const QByteArray &mailbox, const QByteArray &flags, const QByteArray &message,
                           qint64 *uid = nullptr, qint64 *uidValidity = nullptr);
    // IDLE for at most `seconds`; `each` gets every untagged response and
    // returns false to end the IDLE (DONE is sent, the completion read).
    OperationResult idle(int seconds, const std::function<bool(const ImapResponse &)> &each);

    // A mailbox name or other string as an IMAP quoted string; empty when
    // it cannot be one (line ends, NUL).
    static QByteArray quoted(const QByteArray &text);

private:
    OperationResult fail(OperationResult::Code code, const QString &operation, const QString &detail);
    OperationResult readResponse(ImapResponse *response, const QString &operation);
    OperationResult readCompletion(const QByteArray &tag, const QString &operation,
                                   const std::function<bool(ImapResponse &)> &each, ImapResponse *completion);
    OperationResult send(const QByteArray &line, const QString &operation);
    QByteArray nextTag();
    void takeCapabilities(const ImapResponse &response);
    OperationResult refreshCapabilities();
    OperationResult signIn(const QString &user, const QString &password);
    OperationResult enableQresync();
    bool aborted() const;

    std::unique_ptr<QSslSocket> m_socket;
    ImapResponseParser m_parser;
    Settings m_settings;
    QString m_host;
    int m_port = 0;
    int m_tagCounter = 0;
    bool m_inStep = false;
    bool m_startTlsOffered = false;
    QList<QByteArray> m_capabilities;
    // Counts capability lists taken, to see whether one came with the login.
    int m_capabilityLists = 0;
    bool m_qresync = false;
    qint64 m_responsesRead = 0;
};

#pragma once

#include "app/OperationResult.h"
#include "imap/ImapMailState.h"
#include "imap/ImapSession.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// One round of keeping an account's inbox in step with the server's INBOX,
// on an open session and the run's own database connection (worker thread):
//
//  1. local deletes since the last round are queued (ImapMailState);
//  2. INBOX is selected; a new UIDVALIDITY drops the uid map;
//  3. queued changes are replayed in order (\Seen, move to Trash, expunge);
//     one the server does not take ends the round and stays queued;
//  4. flags and uids are listed (with QRESYNC only those changed since the
//     last complete round, and the uids expunged meanwhile); mails gone
//     from the server move to the deleted folder, \Seen is taken over;
//  5. new messages come newest first. Each one's mail id is made from its
//     Message-ID (else from its date, sender, subject and size), so a
//     message already stored (a round cut short, a UIDVALIDITY change) is
//     only mapped again, never stored twice. A message is stored through
//     the received-message decoder and committed together with its uid map
//     row: a connection cut at any point loses and duplicates nothing.
//
// Before INBOX, what ImapOutbox holds goes to the server's Sent and Drafts
// (SPECIAL-USE, else the usual names): a sent mail unless Sent holds its
// Message-ID already (servers that keep what they submit), a draft in
// place of the copy saved before. After INBOX, Sent and Drafts come down
// the same way into sent and drafts; a draft gone from the server (sent or
// replaced elsewhere) goes here too. A sent mail or draft deleted here is
// moved to the server's Trash (or expunged) as in the inbox.
class FilePassphraseStore;
class OpenPgpMailReader;
class OwnOpenPgpKey;
class PeerKeyTable;

class ImapSync
{
public:
    static constexpr const char *Inbox = "INBOX";
    // Header fields are asked for this many messages at a time.
    static constexpr int HeaderChunk = 200;
    // Bodies are asked for this many at a time, and at most this many
    // bytes (by RFC822.SIZE; one larger message goes alone): what a batch
    // holds in memory before its messages are stored one by one.
    static constexpr int BodyBatch = 50;
    static constexpr qint64 BodyBatchBytes = 8LL * 1024 * 1024;
    // A QRESYNC select names the uids known here up to this length of
    // uid set; beyond it the SELECT line would grow with the mailbox.
    static constexpr int MaxKnownUidsBytes = 8192;

    struct Options
    {
        QString address;
        qint64 maxMessageBytes = ImapResponseParser::DefaultMaxLiteralBytes;
        // Replaces "Download" as the attachments' folder (tests).
        QString attachmentRoot;
        const std::atomic<bool> *stop = nullptr;
    };

    ImapSync(QSqlDatabase db, const Options &options);
    ~ImapSync();

    OperationResult run(ImapSession &session, const std::function<void(const ReceivedMailRecord &)> &stored);

    int storedCount() const { return m_stored; }
    int newCount() const { return m_new; }
    // The mailbox the server marks as Trash (or names so); empty when none.
    QByteArray trashMailbox() const { return m_trash; }
    QByteArray sentMailbox() const { return m_sent; }
    QByteArray draftsMailbox() const { return m_drafts; }

    // The mail id of a message from its header block and size. `scope`
    // keeps copies of one message in different folders apart (a mail sent
    // to oneself is in INBOX and in Sent); INBOX has none.
    static QString mailIdFor(const QByteArray &headerFields, qint64 size, const QByteArray &scope = {});

private:
    OperationResult findTrash(ImapSession &session);
    OperationResult replay(ImapSession &session, const QString &folder);
    OperationResult flushOutbox(ImapSession &session);
    OperationResult listFlags(ImapSession &session, qint64 exists, QHash<qint64, bool> *seenOnServer);
    // What the server holds of a mailbox: after a QRESYNC select only what
    // changed since the last complete round, else every message.
    struct ServerView
    {
        ImapSession::Mailbox box;
        bool full = true;
        QHash<qint64, bool> seen; // uid -> \Seen
        ImapUidSet vanished;
        bool gone(qint64 uid) const { return full ? !seen.contains(uid) : vanished.contains(uid); }
    };
    OperationResult selectFolder(ImapSession &session, const QByteArray &mailbox, ServerView *view);
    // Selects and replays what is queued for `mailbox`; nothing when none.
    OperationResult replayQueued(ImapSession &session, const QByteArray &mailbox);
    // Sent or Drafts down into the local folder `boxtype`.
    OperationResult syncWritten(ImapSession &session, const QByteArray &mailbox, int boxtype);
    // New messages of `folder`; those of INBOX are counted and announced.
    OperationResult fetchNew(ImapSession &session, const QString &folder, int boxtype, const QList<qint64> &uids,
                             const QHash<qint64, bool> &seen, const std::function<void(const ReceivedMailRecord &)> &stored);
    OperationResult storeMessage(const QByteArray &bytes, const QString &folder, int boxtype, const QString &mailid,
                                 qint64 uid, bool seen, ReceivedMailRecord *record);
    bool mailExists(const QString &mailid);
    OpenPgpMailReader &openPgp();
    OperationResult storageFailure(const QString &detail);
    bool stopRequested() const { return m_options.stop && m_options.stop->load(); }

    QSqlDatabase m_db;
    Options m_options;
    ImapMailState m_state;
    // The account's own key, read at the first mail of a round.
    std::unique_ptr<FilePassphraseStore> m_passphrases;
    std::unique_ptr<OwnOpenPgpKey> m_ownKey;
    std::unique_ptr<PeerKeyTable> m_peers;
    std::unique_ptr<OpenPgpMailReader> m_openPgp;
    QByteArray m_trash;
    QByteArray m_sent;
    QByteArray m_drafts;
    qint64 m_inboxValidity = 0;
    int m_stored = 0;
    int m_new = 0;
};

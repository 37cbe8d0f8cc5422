/*
 * Mirrors one IMAP account into the local mail database, driven by run on a session that is
 * already open. run first finds the Trash, Sent and Drafts mailboxes, uploads the local outbox,
 * queues local deletes and replays the queued changes per mailbox. It then reads each mailbox's
 * state (a QRESYNC delta when possible, else a full flag listing), follows deletes and \Seen
 * changes, and downloads the unmapped messages, headers first and then bodies in batches. m_state
 * keeps the per-mailbox uid maps, UIDVALIDITY, mod-sequence and pending changes that tie server
 * uids to local mail ids between rounds.
 */
#include "imap/ImapSync.h"
#include "app/LogCategories.h"
#include "imap/ImapOutbox.h"

#include "accounts/MailRecordTable.h"
#include "component/ComponentMessage.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpMailOutcome.h"
#include "mailcrypto/OpenPgpMailReader.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceiveWorker.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// The server's UIDs not yet stored here, newest first.
QList<qint64> newestFirstUnmapped(const QHash<qint64, bool> &onServer, const QHash<qint64, QString> &mapped)
{
    // Keeps the keys of onServer that have no entry in mapped. For example, onServer {3, 7, 5}
    // with 5 mapped gives 7, 3.
    QList<qint64> fresh;
    for (auto it = onServer.cbegin(); it != onServer.cend(); ++it) {
        if (!mapped.contains(it.key()))
            fresh << it.key();
    }
    // Descending order makes fetchNew download and store the highest uids first.
    std::sort(fresh.begin(), fresh.end(), std::greater<qint64>());
    return fresh;
}

// Plain comma list with no ranges: {9, 4, 2} gives "9,4,2", and an empty list gives an empty
// array. The callers in fetchNew always pass at least one uid.
QByteArray uidSet(const QList<qint64> &uids)
{
    QByteArray out;
    for (qint64 uid : uids) {
        if (!out.isEmpty())
            out.append(',');
        out.append(QByteArray::number(uid));
    }
    return out;
}

// The fetched item whose name starts with `prefix` ("BODY[" matches
// "BODY[]" and "BODY[HEADER.FIELDS (...)]").
const ImapValue *item(const ImapValue &list, const char *prefix)
{
    // FETCH items come as name/value pairs, so only even indexes are names; the i + 1 bound skips
    // a trailing name that has no value. The first match wins.
    for (qsizetype i = 0; i + 1 < list.items.size(); i += 2) {
        const ImapValue &name = list.items.at(i);
        // Only the name is upper-cased, so a prefix must be given in upper case.
        if (name.kind == ImapValue::Kind::Atom && name.text.toUpper().startsWith(prefix))
            return &list.items.at(i + 1);
    }
    return nullptr;
}

// A missing FLAGS item, or one that is not a list, counts as unseen.
bool hasSeen(const ImapValue *flags)
{
    if (!flags || !flags->isList())
        return false;
    return std::any_of(flags->items.cbegin(), flags->items.cend(), [](const ImapValue &f) { return f.isAtom("\\Seen"); });
}

// The COPYUID of a MOVE or COPY: the new uid in the target mailbox.
qint64 copiedUid(const QByteArray &code, qint64 *validity)
{
    // Expects "COPYUID <validity> <source uids> <target uids>". For example, "COPYUID 38 12 104"
    // sets *validity to 38 and returns 104. Any other shape returns 0 and leaves *validity as it
    // was.
    const QList<QByteArray> parts = code.split(' ');
    // A target set with ':' or ',' covers several messages, and no single uid can be taken from
    // it.
    if (parts.size() != 4 || parts.at(0).toUpper() != "COPYUID" || parts.at(3).contains(':')
        || parts.at(3).contains(','))
        return 0;
    *validity = parts.at(1).toLongLong();
    return parts.at(3).toLongLong();
}

// The Message-ID field of a whole message, unfolded; empty when none.
QByteArray messageIdOf(const QByteArray &message)
{
    // The header ends at the first CRLF blank line, else at the first LF blank line, else at the
    // end of the message.
    qsizetype end = message.indexOf("\r\n\r\n");
    if (end < 0)
        end = message.indexOf("\n\n");
    QByteArray head = message.left(end < 0 ? message.size() : end);
    // Folded continuation lines are joined so that a Message-ID wrapped onto the next line is read
    // whole. mid(11) below skips the 11 bytes of "message-id:". The first such field wins.
    head.replace("\r\n ", " ").replace("\r\n\t", " ").replace("\n ", " ").replace("\n\t", " ");
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("message-id:"))
            return line.mid(11).trimmed();
    }
    return {};
}

} // namespace

// m_state is built on the same database handle, so its writes can share the transactions that
// storeMessage opens.
ImapSync::ImapSync(QSqlDatabase db, const Options &options)
    : m_db(db)
    , m_options(options)
    , m_state(db)
{
}

ImapSync::~ImapSync() = default;

// The reader is built on first use and then kept. The passphrase store, own key and peer table are
// members because the reader and the key are handed pointers to them. The key is loaded before its
// secret key and passphrase are read. The Accounts folder is resolved against the current
// directory.
OpenPgpMailReader &ImapSync::openPgp()
{
    if (!m_openPgp) {
        // As a POP3 receive opens it: with the account's own key, learning
        // senders' Autocrypt keys on the way.
        const QString accountsFolder = QDir::current().filePath(QStringLiteral("Accounts"));
        // Must exist before the own key, which is given its pointer.
        m_passphrases = std::make_unique<FilePassphraseStore>(accountsFolder);
        m_ownKey = std::make_unique<OwnOpenPgpKey>(accountsFolder, m_options.address, m_passphrases.get());
        m_ownKey->load();
        m_peers = std::make_unique<PeerKeyTable>(m_db);
        // Reads the key material only after load(), so a key that fails to load gives whatever
        // secretKey() and passphrase() hold at that point.
        m_openPgp = std::make_unique<OpenPgpMailReader>(m_ownKey->secretKey(), m_ownKey->passphrase(), m_peers.get());
    }
    return *m_openPgp;
}

// Builds a 30-character id: "imap" followed by the first 26 hex digits of the SHA-1 of a key. The
// key is "id:<Message-ID>", or "fields:<unfolded fields>/<size>" when there is no Message-ID. For
// non-INBOX folders it is prefixed with "in:<folder>\n", so the same message in Sent and in INBOX
// gets two different ids. The same message seen again under new uids maps to the same id, and
// mailExists then avoids a second row.
QString ImapSync::mailIdFor(const QByteArray &headerFields, qint64 size, const QByteArray &scope)
{
    QByteArray messageId;
    QByteArray unfolded = headerFields;
    unfolded.replace("\r\n ", " ").replace("\r\n\t", " ").replace("\n ", " ").replace("\n\t", " ");
    for (const QByteArray &line : unfolded.split('\n')) {
        // Unlike messageIdOf, the loop does not stop, so when several Message-ID lines appear the
        // last one is kept.
        if (line.toLower().startsWith("message-id:"))
            messageId = line.mid(11).trimmed();
    }
    // Without a Message-ID the fields and the size stand for the message.
    const QByteArray key = (scope.isEmpty() ? QByteArray() : QByteArray("in:") + scope + '\n')
        + (messageId.isEmpty() ? QByteArray("fields:") + unfolded.trimmed() + '/' + QByteArray::number(size)
                               : QByteArray("id:") + messageId);
    // Within the written id column's width (30).
    return QStringLiteral("imap") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(26));
}

// A failed query also reads as "not stored".
bool ImapSync::mailExists(const QString &mailid)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM mailInfoTable WHERE mailid = ?"));
    q.addBindValue(mailid);
    return q.exec() && q.next();
}

// Every database error in this class is reported under the account's address.
OperationResult ImapSync::storageFailure(const QString &detail)
{
    return OperationResult::failure(OperationResult::StorageFailed,
                                    QStringLiteral("IMAP sync for %1").arg(m_options.address), detail);
}

// Runs one LIST over every mailbox and asks for special-use attributes when the server offers
// them. A mailbox flagged \Trash, \Sent or \Drafts beats one that only has a usual name. For
// example, a "Bin" flagged \Trash is chosen over a mailbox called "Trash". When neither is found
// the member stays empty, and the rest of the class treats an empty name as "the server has no
// such mailbox".
OperationResult ImapSync::findTrash(ImapSession &session)
{
    QList<ImapResponse> listed;
    const bool specialUse = session.hasCapability("SPECIAL-USE");
    if (OperationResult r = session.run(specialUse ? QByteArray("LIST \"\" \"*\" RETURN (SPECIAL-USE)")
                                                   : QByteArray("LIST \"\" \"*\""),
                                        &listed);
        !r)
        return r;
    // The marked mailbox of each kind, else the first of the usual names.
    struct Kind
    {
        const char *flag;
        QList<QByteArray> names;
        QByteArray marked;
        QByteArray named;
    } kinds[] = {
        {"\\Trash", {"trash", "deleted items", "deleted messages", "inbox.trash", "inbox/trash"}, {}, {}},
        {"\\Sent", {"sent", "sent items", "sent messages", "inbox.sent", "inbox/sent"}, {}, {}},
        {"\\Drafts", {"drafts", "inbox.drafts", "inbox/drafts"}, {}, {}},
    };
    // A LIST reply carries its attribute list at index 1 and the mailbox name at index 3. Other
    // replies, or replies shaped otherwise, are skipped.
    for (const ImapResponse &r : std::as_const(listed)) {
        if (r.keyword() != "LIST" || r.values.size() < 4 || !r.values.at(1).isList())
            continue;
        const QByteArray name = r.values.at(3).text;
        const QByteArray lower = name.toLower();
        for (Kind &kind : kinds) {
            for (const ImapValue &flag : r.values.at(1).items) {
                // Only the first marked and the first named mailbox of each kind is kept.
                if (kind.marked.isEmpty() && flag.isAtom(kind.flag))
                    kind.marked = name;
            }
            if (kind.named.isEmpty() && kind.names.contains(lower))
                kind.named = name;
        }
    }
    // Assigned even when nothing matched, which clears a name found in an earlier round.
    m_trash = kinds[0].marked.isEmpty() ? kinds[0].named : kinds[0].marked;
    m_sent = kinds[1].marked.isEmpty() ? kinds[1].named : kinds[1].marked;
    m_drafts = kinds[2].marked.isEmpty() ? kinds[2].named : kinds[2].marked;
    return OperationResult::success();
}

// Sends the queued local changes for `folder`, which the caller must already have selected.
// Entries are handled in the order pending() gives them. Each one is marked done only after its
// commands succeed. The first failure returns at once, and that entry and every later one stay
// queued for the next round.
OperationResult ImapSync::replay(ImapSession &session, const QString &folder)
{
    const qint64 validity = m_state.uidValidity(folder);
    for (const ImapMailState::Pending &p : m_state.pending()) {
        if (p.folder != folder)
            continue;
        // `validity` is the stored UIDVALIDITY, which replayQueued has just updated from the
        // server, so a mismatch means the mailbox was renumbered after the change was queued.
        if (p.uidValidity != validity) {
            // The uid names another message now (or none): the change is void.
            m_state.done(p.seq);
            continue;
        }
        const QByteArray uid = QByteArray::number(p.uid);
        OperationResult r;
        switch (p.change) {
        case ImapMailState::Change::Seen:
            r = session.run("UID STORE " + uid + " +FLAGS.SILENT (\\Seen)");
            break;
        case ImapMailState::Change::Unseen:
            r = session.run("UID STORE " + uid + " -FLAGS.SILENT (\\Seen)");
            break;
        case ImapMailState::Change::Trash:
            // A delete in any folder other than the Trash moves the message there. It becomes a
            // plain expunge when the Trash is unknown or is this folder.
            if (!m_trash.isEmpty() && folder.toUtf8() != m_trash) {
                ImapResponse done;
                QList<ImapResponse> untagged;
                // Without MOVE the same result is built from COPY, then \Deleted, then EXPUNGE.
                const bool move = session.hasCapability("MOVE");
                r = session.run((move ? "UID MOVE " : "UID COPY ") + uid + ' ' + ImapSession::quoted(m_trash), &untagged,
                                &done);
                if (r) {
                    // Where it went, so a delete in the deleted folder can
                    // expunge it there too.
                    qint64 trashValidity = 0;
                    // The COPYUID may come on the tagged completion or on an untagged OK, so both
                    // are checked and the first uid found is used.
                    qint64 trashUid = copiedUid(done.code, &trashValidity);
                    for (const ImapResponse &u : std::as_const(untagged)) {
                        if (!trashUid)
                            trashUid = copiedUid(u.code, &trashValidity);
                    }
                    bool changed = false;
                    // The copy is mapped to the same mail id only when the Trash's UIDVALIDITY
                    // could be recorded. Whether it changed is not looked at.
                    if (trashUid > 0 && m_state.setUidValidity(QString::fromUtf8(m_trash), trashValidity, &changed))
                        m_state.map(QString::fromUtf8(m_trash), trashUid, p.mailid);
                }
                // After a COPY the original is still in this folder and must be expunged. After a
                // MOVE the server has already removed it.
                if (r && !move) {
                    r = session.run("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)");
                    if (r)
                        r = session.run(session.hasCapability("UIDPLUS") ? "UID EXPUNGE " + uid : QByteArray("EXPUNGE"));
                }
                break;
            }
            // A server without a Trash (or a delete in the Trash itself):
            // the message is expunged where it is.
            Q_FALLTHROUGH();
        case ImapMailState::Change::Expunge:
            r = session.run("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)");
            if (r)
                r = session.run(session.hasCapability("UIDPLUS") ? "UID EXPUNGE " + uid : QByteArray("EXPUNGE"));
            break;
        }
        // A NO or BAD also stops the replay, so a refused change is tried again next round.
        if (!r)
            return r;
        m_state.done(p.seq);
    }
    return OperationResult::success();
}

// Order matters. The special mailboxes are found before the outbox needs Sent and Drafts. The
// outbox is uploaded before anything is listed, so its new uids are mapped and never come down as
// new mail. Queued changes are replayed before INBOX is read, so the listing already reflects
// them. m_stored and m_new count only INBOX messages of this round.
OperationResult ImapSync::run(ImapSession &session, const std::function<void(const ReceivedMailRecord &)> &stored)
{
    m_stored = 0;
    m_new = 0;
    // The tables must exist before any other m_state call.
    if (!m_state.ensureTables())
        return storageFailure(QStringLiteral("cannot keep the server state (%1)").arg(m_state.lastError()));
    if (OperationResult r = findTrash(session); !r)
        return r;
    if (OperationResult r = flushOutbox(session); !r)
        return r;
    const QString inbox = QLatin1String(Inbox);
    // The Trash is queued with a flag the other folders do not get. Drafts are skipped when they
    // share Sent's mailbox, so that mailbox is not queued twice.
    if (!m_state.queueLocalDeletes(inbox)
        || (!m_sent.isEmpty() && !m_state.queueLocalDeletes(QString::fromUtf8(m_sent)))
        || (!m_drafts.isEmpty() && m_drafts != m_sent && !m_state.queueLocalDeletes(QString::fromUtf8(m_drafts)))
        || (!m_trash.isEmpty() && !m_state.queueLocalDeletes(QString::fromUtf8(m_trash), true)))
        return storageFailure(QStringLiteral("cannot queue local deletes (%1)").arg(m_state.lastError()));

    // Changes made in the Trash first, then back to INBOX.
    if (!m_trash.isEmpty()) {
        if (OperationResult r = replayQueued(session, m_trash); !r)
            return r;
    }
    if (OperationResult r = replayQueued(session, Inbox); !r)
        return r;
    ServerView view;
    // Leaves INBOX selected for fetchNew, which issues UID FETCH on whatever is selected.
    if (OperationResult r = selectFolder(session, Inbox, &view); !r)
        return r;
    m_inboxValidity = view.box.uidValidity;

    // A snapshot of the map before fetchNew adds to it; newestFirstUnmapped compares against this
    // snapshot.
    const QHash<qint64, QString> mapped = m_state.uidMap(inbox);
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        if (view.gone(it.key())) {
            // Deleted on the server (here or by another client): the mail
            // goes to the deleted folder, as a delete here would move it.
            QSqlQuery q(m_db);
            // Only mails still in box 0 move, whether the column holds the number or the text '0'.
            // A mail the user has already filed elsewhere stays where it is, but its uid is
            // unmapped all the same.
            q.prepare(QStringLiteral("UPDATE mailInfoTable SET boxtype = 4 WHERE mailid = ? AND boxtype IN (0, '0')"));
            q.addBindValue(it.value());
            if (!q.exec() || !m_state.unmap(inbox, it.key()))
                return storageFailure(QStringLiteral("cannot follow a delete on the server (%1)").arg(q.lastError().text()));
        } else if (view.seen.contains(it.key()) && !m_state.setSeen(it.value(), view.seen.value(it.key()))) {
            return storageFailure(m_state.lastError());
        }
    }
    // view.seen holds every uid when the listing was full, or only the changed and new ones after
    // a QRESYNC delta.
    const QList<qint64> fresh = newestFirstUnmapped(view.seen, mapped);
    if (OperationResult r = fetchNew(session, inbox, MailRecordTable::Inbox, fresh, view.seen, stored); !r)
        return r;
    // In step now: the next round asks only for what changes after this.
    if (!stopRequested() && !m_state.setModSeq(inbox, view.box.highestModSeq))
        return storageFailure(m_state.lastError());
    // When stopped, the stored mod-sequence stays the old one, so the next round asks again for
    // everything since then. With no Sent and no Drafts, INBOX is still selected from
    // selectFolder.
    if (stopRequested() || (m_sent.isEmpty() && m_drafts.isEmpty()))
        return OperationResult::success();
    if (!m_sent.isEmpty()) {
        if (OperationResult r = syncWritten(session, m_sent, MailRecordTable::Sent); !r)
            return r;
    }
    if (!m_drafts.isEmpty() && m_drafts != m_sent) {
        if (OperationResult r = syncWritten(session, m_drafts, MailRecordTable::Drafts); !r)
            return r;
    }
    // A watch idles on the selected mailbox: INBOX again.
    ImapSession::Mailbox box;
    // syncWritten left Sent or Drafts selected, so INBOX is selected again.
    return session.select(Inbox, &box);
}

// Lists UID and FLAGS by sequence number in chunks of FetchChunk. For example, 12000 messages give
// 1:5000, 5001:10000 and 10001:12000. An EXISTS seen during the listing updates `exists`, so the
// loop bound grows with messages that arrive meanwhile. Replies without a positive UID are
// ignored.
OperationResult ImapSync::listFlags(ImapSession &session, qint64 exists, QHash<qint64, bool> *seenOnServer)
{
    // What the server holds now, a chunk of messages at a time so one
    // answer stays small.
    for (qint64 from = 1; from <= exists; from += ImapSession::FetchChunk) {
        const qint64 to = qMin(exists, from + ImapSession::FetchChunk - 1);
        const OperationResult r = session.runEach(
            "FETCH " + QByteArray::number(from) + ':' + QByteArray::number(to) + " (UID FLAGS)", [&](ImapResponse &u) {
                if (u.keyword() == "FETCH" && u.values.size() >= 3 && u.values.at(2).isList()) {
                    const ImapValue *uid = u.values.at(2).find("UID");
                    if (uid && uid->text.toLongLong() > 0)
                        seenOnServer->insert(uid->text.toLongLong(), hasSeen(u.values.at(2).find("FLAGS")));
                } else if (u.keyword() == "EXISTS") {
                    exists = u.number();
                }
                return true;
            });
        if (!r)
            return r;
    }
    return OperationResult::success();
}

// Uploads each local outbox entry to Sent or Drafts and maps the server copy to the local row. A
// stop returns success and leaves the remaining entries queued. An entry is removed from the
// outbox only after it was handled, given up as refused, or has no target mailbox.
OperationResult ImapSync::flushOutbox(ImapSession &session)
{
    ImapOutbox outbox(m_db);
    const QList<ImapOutbox::Entry> entries = outbox.entries();
    for (const ImapOutbox::Entry &e : entries) {
        if (stopRequested())
            return OperationResult::success();
        const bool draft = e.role == ImapOutbox::Role::Drafts;
        const QByteArray mailbox = draft ? m_drafts : m_sent;
        if (mailbox.isEmpty()) {
            // A server without such a mailbox keeps nothing of the kind.
            qCDebug(lcRetrieval) << "IMAP" << m_options.address << "has no" << (draft ? "Drafts" : "Sent") << "mailbox";
            if (!outbox.done(e.seq))
                return storageFailure(outbox.lastError());
            continue;
        }
        const QString folder = QString::fromUtf8(mailbox);
        ImapSession::Mailbox box;
        // Each entry selects its mailbox again. Its UIDVALIDITY is stored before any uid of that
        // mailbox is mapped.
        if (OperationResult r = session.select(mailbox, &box); !r)
            return r;
        bool changed = false;
        if (!m_state.setUidValidity(folder, box.uidValidity, &changed))
            return storageFailure(m_state.lastError());
        QString oldFolder;
        qint64 oldUid = 0;
        // Only a draft replaces an earlier copy, and only one mapped in this same mailbox; oldUid
        // is that copy's uid, else 0.
        if (!draft || !m_state.locate(e.mailid, &oldFolder, &oldUid) || oldFolder != folder)
            oldUid = 0;
        qint64 newUid = 0;
        // An entry without a message skips the upload, but a draft entry still expunges the old
        // copy further down.
        if (!e.message.isEmpty()) {
            QByteArray messageId;
            if (!draft) {
                // A server that keeps what it submits has the mail already.
                messageId = ImapSession::quoted(messageIdOf(e.message));
            }
            // The quoted id must have at least one byte between its quotes; an id that cannot be
            // quoted is empty and skips the search.
            if (messageId.size() > 2) {
                QList<ImapResponse> found;
                if (OperationResult r = session.run("UID SEARCH HEADER Message-ID " + messageId, &found); !r)
                    return r;
                for (const ImapResponse &u : std::as_const(found)) {
                    // The first uid of each SEARCH reply is taken, and the last reply wins.
                    if (u.keyword() == "SEARCH" && u.values.size() > 1)
                        newUid = u.values.at(1).text.toLongLong();
                }
            }
            if (!newUid) {
                qint64 validity = 0;
                const OperationResult r =
                    session.append(mailbox, draft ? "\\Seen \\Draft" : "\\Seen", e.message, &newUid, &validity);
                // A NO or BAD to APPEND drops the entry. Any other failure returns and keeps it
                // queued for the next round.
                if (r.code == OperationResult::PeerRefused) {
                    // Refused for good (too large, over quota): the mail
                    // stays here only, and the inbox is not held up by it.
                    qCDebug(lcRetrieval) << "IMAP" << m_options.address << "kept no copy:" << r.message;
                    if (!outbox.done(e.seq))
                        return storageFailure(outbox.lastError());
                    continue;
                }
                if (!r)
                    return r;
                // The APPENDUID's validity must equal the one just selected, or the uid is not
                // mapped. A nonzero validity also skips the search below.
                if (validity && validity != box.uidValidity)
                    newUid = 0; // a map of another generation would name the wrong message
                const QByteArray appendedId = ImapSession::quoted(messageIdOf(e.message));
                if (!validity && appendedId.size() > 2) {
                    // No APPENDUID (a server without UIDPLUS): the copy is
                    // found by its Message-ID, the newest of that id, else
                    // it would come down again as a second mail here.
                    QList<ImapResponse> found;
                    if (OperationResult s = session.run("UID SEARCH HEADER Message-ID " + appendedId, &found); !s)
                        return s;
                    for (const ImapResponse &u : std::as_const(found)) {
                        // Every uid found is compared and the highest is kept.
                        for (qsizetype i = 1; u.keyword() == "SEARCH" && i < u.values.size(); ++i)
                            newUid = qMax(newUid, u.values.at(i).text.toLongLong());
                    }
                }
            }
        }
        // The old draft is expunged only after the new one was appended, so a failed append never
        // loses the draft on the server.
        if (oldUid > 0) {
            const QByteArray uid = QByteArray::number(oldUid);
            OperationResult r = session.run("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)");
            if (r)
                r = session.run(session.hasCapability("UIDPLUS") ? "UID EXPUNGE " + uid : QByteArray("EXPUNGE"));
            if (!r)
                return r;
            if (!m_state.unmap(folder, oldUid))
                return storageFailure(m_state.lastError());
        }
        // Mapped to the row kept here, so the next round does not bring it
        // down a second time.
        if (newUid > 0 && !m_state.map(folder, newUid, e.mailid))
            return storageFailure(m_state.lastError());
        // Reached after the map was written, so a crash before this line uploads the entry again
        // next round.
        if (!outbox.done(e.seq))
            return storageFailure(outbox.lastError());
    }
    return OperationResult::success();
}

// Mirrors a Sent or Drafts mailbox. Local rows whose server copy is gone are unmapped; only drafts
// are also deleted locally, and sent mail stays. New server messages are stored with that
// mailbox's box type. No callback is passed, so they are not counted or reported as new mail.
OperationResult ImapSync::syncWritten(ImapSession &session, const QByteArray &mailbox, int boxtype)
{
    const QString folder = QString::fromUtf8(mailbox);
    // Replays before selectFolder, which selects again and reads the state after the replay.
    if (OperationResult r = replayQueued(session, mailbox); !r)
        return r;
    ServerView view;
    if (OperationResult r = selectFolder(session, mailbox, &view); !r)
        return r;
    const QHash<qint64, QString> mapped = m_state.uidMap(folder);
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        if (!view.gone(it.key()))
            continue;
        // Only rows still in the Drafts box (2, as a number or text) are deleted.
        if (boxtype == MailRecordTable::Drafts) {
            // Sent or replaced on another device: the draft is over here too.
            QSqlQuery q(m_db);
            q.prepare(QStringLiteral("DELETE FROM mailInfoTable WHERE mailid = ? AND boxtype IN (2, '2')"));
            q.addBindValue(it.value());
            if (!q.exec())
                return storageFailure(QStringLiteral("cannot follow a draft gone from the server (%1)")
                                          .arg(q.lastError().text()));
        }
        // A sent mail loses only its map entry and stays in the local Sent box.
        if (!m_state.unmap(folder, it.key()))
            return storageFailure(m_state.lastError());
    }
    if (OperationResult r =
            fetchNew(session, folder, boxtype, newestFirstUnmapped(view.seen, mapped), view.seen, nullptr);
        !r)
        return r;
    // As for INBOX, a stopped round keeps the old mod-sequence.
    if (!stopRequested() && !m_state.setModSeq(folder, view.box.highestModSeq))
        return storageFailure(m_state.lastError());
    return OperationResult::success();
}

// Selects `mailbox` only when at least one queued change belongs to it, so a round with nothing
// queued costs no SELECT.
OperationResult ImapSync::replayQueued(ImapSession &session, const QByteArray &mailbox)
{
    const QString folder = QString::fromUtf8(mailbox);
    const QList<ImapMailState::Pending> pending = m_state.pending();
    if (std::none_of(pending.cbegin(), pending.cend(), [&](const ImapMailState::Pending &p) { return p.folder == folder; }))
        return OperationResult::success();
    ImapSession::Mailbox box;
    if (OperationResult r = session.select(mailbox, &box); !r)
        return r;
    bool changed = false;
    // Records the server's current UIDVALIDITY before replay compares each entry's own against it.
    if (!m_state.setUidValidity(folder, box.uidValidity, &changed))
        return storageFailure(m_state.lastError());
    return replay(session, folder);
}

// Fills `view` with the server state of `mailbox` and leaves it selected. A QRESYNC select is used
// when the session enabled it and both a UIDVALIDITY and a mod-sequence are stored. Any other
// case, or a changed UIDVALIDITY, falls back to a full flag listing through listFlags.
OperationResult ImapSync::selectFolder(ImapSession &session, const QByteArray &mailbox, ServerView *view)
{
    const QString folder = QString::fromUtf8(mailbox);
    *view = ServerView();
    ImapSession::Known known;
    known.uidValidity = m_state.uidValidity(folder);
    known.modSeq = m_state.modSeq(folder);
    // A stored mod-sequence of 0 means no complete round yet, or a server without CONDSTORE
    // (highestModSeq 0).
    bool resync = session.qresyncEnabled() && known.uidValidity > 0 && known.modSeq > 0;
    if (resync) {
        // The uids known here narrow what the server reports as vanished;
        // a long list is left out (the server keeps track itself).
        const QList<qint64> mappedUids = m_state.uidMap(folder).keys();
        const QByteArray uids = ImapUidSet::format(mappedUids);
        // A uid set longer than MaxKnownUidsBytes is not sent at all; known.uids stays empty.
        if (uids.size() <= MaxKnownUidsBytes)
            known.uids = uids;
        ImapSession::Changes changes;
        const OperationResult r = session.selectChanges(mailbox, known, &view->box, &changes);
        // Zeroing the mod-sequence makes the next round fail the resync test above and list in
        // chunks. This round still returns the failure.
        if (r.code == OperationResult::TooLarge) {
            // More changes than one answer may bring: the next round lists
            // the mailbox in chunks instead.
            m_state.setModSeq(folder, 0);
        }
        if (!r)
            return r;
        // A changed UIDVALIDITY voids the delta; the server then sends no changes, and the full
        // listing below is used.
        resync = view->box.uidValidity == known.uidValidity;
        view->seen = std::move(changes.seen);
        view->vanished = std::move(changes.vanished);
        // The known uids bound what the server reports (Dovecot says
        // nothing of messages above them): new ones are asked for apart.
        const qint64 top = mappedUids.isEmpty() ? 0 : *std::max_element(mappedUids.cbegin(), mappedUids.cend());
        // For example, with uids up to 120 mapped and UIDNEXT 130, "UID FETCH 121:*" asks for the
        // messages that may have arrived above 120.
        if (resync && view->box.exists > 0 && view->box.uidNext > top + 1) {
            const OperationResult listed = session.runEach(
                "UID FETCH " + QByteArray::number(top + 1) + ":* (UID FLAGS)", [&](ImapResponse &u) {
                    // "n:*" names the last message even when its uid is below n.
                    if (u.keyword() == "FETCH" && u.values.size() >= 3 && u.values.at(2).isList()) {
                        const ImapValue *uid = u.values.at(2).find("UID");
                        // Keeps only uids above top, because of the "n:*" rule in the comment
                        // above.
                        if (uid && uid->text.toLongLong() > top)
                            view->seen.insert(uid->text.toLongLong(), hasSeen(u.values.at(2).find("FLAGS")));
                    }
                    return true;
                });
            if (!listed)
                return listed;
        }
    } else if (OperationResult r = session.select(mailbox, &view->box); !r) {
        return r;
    }
    // `changed` also becomes true when the server renumbered the mailbox since the last round.
    bool changed = false;
    if (!m_state.setUidValidity(folder, view->box.uidValidity, &changed))
        return storageFailure(m_state.lastError());
    if (changed)
        qCDebug(lcRetrieval) << "IMAP" << m_options.address << mailbox << "has a new UIDVALIDITY; its uid map starts afresh";
    // Only an unchanged UIDVALIDITY after QRESYNC keeps the delta. The view is then marked
    // partial, so callers know unseen uids were not listed.
    if (resync && !changed) {
        view->full = false;
        return OperationResult::success();
    }
    // Drops any partial delta before the full listing, so listFlags fills seen from scratch and no
    // vanished set applies.
    view->seen.clear();
    view->vanished = ImapUidSet();
    return listFlags(session, view->box.exists, &view->seen);
}

// Downloads the given uids in chunks of HeaderChunk. Header fields and size come first, to compute
// each mail id and skip what is stored or too large. The bodies that remain are fetched in
// byte-limited batches and stored one by one. Messages over maxMessageBytes are left on the
// server. The TooLarge failure listing them is returned only after everything else was stored, and
// is not returned when a stop ends the loop early.
OperationResult ImapSync::fetchNew(ImapSession &session, const QString &folder, int boxtype, const QList<qint64> &uids,
                                   const QHash<qint64, bool> &seen,
                                   const std::function<void(const ReceivedMailRecord &)> &stored)
{
    const bool inbox = boxtype == MailRecordTable::Inbox;
    QStringList tooLarge;
    // The journal file lives under the account's folder, resolved against the current directory.
    AttachmentStore::Journal journal(QDir::current().absoluteFilePath(
        QStringLiteral("Accounts/%1/attachments.pending").arg(m_options.address)));
    // Swept once before any store, again after a failed store, and cleared after each successful
    // one.
    journal.sweep(m_db);
    for (qsizetype at = 0; at < uids.size(); at += HeaderChunk) {
        if (stopRequested())
            return OperationResult::success();
        const QList<qint64> chunk = uids.mid(at, HeaderChunk);
        struct Head
        {
            QString mailid;
            qint64 size = 0;
        };
        QHash<qint64, Head> heads;
        // BODY.PEEK leaves \Seen unchanged on the server.
        const OperationResult listed = session.runEach(
            "UID FETCH " + uidSet(chunk) + " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID DATE FROM SUBJECT)])",
            [&](ImapResponse &u) {
                if (u.keyword() != "FETCH" || u.values.size() < 3 || !u.values.at(2).isList())
                    return true;
                const ImapValue &items = u.values.at(2);
                const ImapValue *uid = items.find("UID");
                const ImapValue *size = items.find("RFC822.SIZE");
                const ImapValue *fields = item(items, "BODY[");
                if (!uid || !size || !fields)
                    return true;
                // INBOX mail ids have no folder scope; other folders add their name, as mailIdFor
                // describes.
                heads.insert(uid->text.toLongLong(),
                             {mailIdFor(fields->text, size->text.toLongLong(), inbox ? QByteArray() : folder.toUtf8()),
                              size->text.toLongLong()});
                return true;
            });
        if (!listed)
            return listed;
        QList<qint64> wanted;
        for (qint64 uid : chunk) {
            // A uid with no usable FETCH reply is treated as gone and skipped.
            if (!heads.contains(uid))
                continue; // expunged meanwhile
            const Head head = heads.value(uid);
            // A row with this id already exists, so only its map entry and \Seen state are
            // written.
            if (mailExists(head.mailid)) {
                // Stored before (a round cut short, a new UIDVALIDITY):
                // only the map is new.
                if (!m_state.map(folder, uid, head.mailid) || !m_state.setSeen(head.mailid, seen.value(uid)))
                    return storageFailure(m_state.lastError());
                continue;
            }
            // m_new counts every new INBOX message, including ones then skipped for size.
            if (inbox)
                ++m_new;
            // For example, with a 10000000-byte limit, a 12000000-byte uid 42 is recorded as "uid
            // 42 (12000000 bytes)".
            if (head.size > m_options.maxMessageBytes) {
                tooLarge << QStringLiteral("uid %1 (%2 bytes)").arg(uid).arg(head.size);
                continue;
            }
            wanted << uid;
        }
        // Bodies several to a command, so the server streams them without
        // a round trip each; a batch is held (BodyBatchBytes) and stored
        // newest first, each committed with its map row.
        for (qsizetype from = 0; from < wanted.size();) {
            if (stopRequested())
                return OperationResult::success();
            QList<qint64> batch;
            qint64 bytes = 0;
            // A batch takes at least one message, even one larger than BodyBatchBytes, and at most
            // BodyBatch. Further messages join only while the running total stays within
            // BodyBatchBytes. With a limit of 8 MB, sizes of 5, 2 and 3 MB give batches {5, 2} and
            // {3}.
            while (from < wanted.size() && batch.size() < BodyBatch
                   && (batch.isEmpty() || bytes + heads.value(wanted.at(from)).size <= BodyBatchBytes)) {
                bytes += heads.value(wanted.at(from)).size;
                batch << wanted.at(from++);
            }
            QHash<qint64, QByteArray> bodies;
            const OperationResult fetched =
                session.runEach("UID FETCH " + uidSet(batch) + " (UID BODY.PEEK[])", [&](ImapResponse &u) {
                    if (u.keyword() != "FETCH" || u.values.size() < 3 || !u.values.at(2).isList())
                        return true;
                    const ImapValue *got = u.values.at(2).find("UID");
                    // The response is handed over as mutable, so the body is moved out instead of
                    // copied.
                    ImapValue *body = const_cast<ImapValue *>(item(u.values.at(2), "BODY["));
                    const qint64 uid = got ? got->text.toLongLong() : 0;
                    // Bodies for uids outside the batch are not kept.
                    if (body && batch.contains(uid))
                        bodies.insert(uid, std::move(body->text));
                    return true;
                });
            if (!fetched)
                return fetched;
            for (qint64 uid : std::as_const(batch)) {
                if (stopRequested())
                    return OperationResult::success();
                // take() frees each body as it is stored. An empty body counts as gone.
                const QByteArray body = bodies.take(uid);
                if (body.isEmpty())
                    continue; // expunged meanwhile
                const QString mailid = heads.value(uid).mailid;
                if (mailExists(mailid)) {
                    // The same message twice in this batch: one row.
                    if (!m_state.map(folder, uid, mailid) || !m_state.setSeen(mailid, seen.value(uid)))
                        return storageFailure(m_state.lastError());
                    continue;
                }
                ReceivedMailRecord record;
                {
                    const AttachmentStore::JournalScope scope(&journal);
                    // The scope ties the attachment files written during storeMessage to the
                    // journal until clear() below.
                    if (OperationResult r = storeMessage(body, folder, boxtype, mailid, uid, seen.value(uid), &record); !r) {
                        journal.sweep(m_db);
                        return r;
                    }
                }
                // Cleared only after a successful store.
                journal.clear();
                // An empty mail id means storeMessage left the message out as blank; such mail is
                // neither counted nor reported.
                if (!record.mailid.isEmpty() && inbox) {
                    ++m_stored;
                    if (stored)
                        stored(record);
                }
            }
        }
    }
    // Each oversized message is named with its uid and size, joined by "; ".
    if (!tooLarge.isEmpty())
        return OperationResult::failure(OperationResult::TooLarge,
                                        QStringLiteral("IMAP sync for %1").arg(m_options.address),
                                        QStringLiteral("left on the server, larger than %1 bytes: %2")
                                            .arg(m_options.maxMessageBytes)
                                            .arg(tooLarge.join(QStringLiteral("; "))));
    return OperationResult::success();
}

// Decodes one downloaded message into a mail record and stores it with its uid map entry and \Seen
// state in one transaction. Attachment files written by the decoder are removed on every failure
// and on a blank mail. A failure leaves the uid unmapped, so the next round fetches it again.
OperationResult ImapSync::storeMessage(const QByteArray &received, const QString &folder, int boxtype,
                                       const QString &mailid, qint64 uid, bool seen, ReceivedMailRecord *record)
{
    // OpenPGP mail is opened before it is decoded; the mail id stays that
    // of the server's message.
    OpenPgpMailReader::Result opened = openPgp().read(received);
    const OpenPgpMailOutcome &outcome = opened.outcome;
    // The decrypted message is used only when the reader reports OpenPGP; otherwise the bytes as
    // received are decoded.
    const QByteArray &bytes = outcome.openPgp ? opened.message : received;
    ComponentMessage message;
    record->reset();
    record->mailid = mailid;
    ReceiveWorker::setParseProperties(message);
    record->size = MailRecordTable::formatSizeText(QString::number(bytes.size()));
    // Parsed from the bytes, so 8-bit text keeps its own charset.
    message.ParseMessage(bytes);
    // The fallback text is decoded only when parsing found no headers.
    const QString text = message.Headers().isEmpty() ? Pop3Retrieval::decodeFetchedText(bytes) : QString();
    ReceivedMessageDecoder::decodeReceivedMessage(message, text, *record, ReceiveWorkerKind::ThreadSSL,
                                                  m_options.attachmentRoot);
    const auto removeFiles = [record] {
        for (const QString &path : record->attachment.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QFile::remove(path.trimmed());
    };
    // Any unsaved attachment fails the whole message, after the files that were written are
    // removed.
    if (record->unsavedAttachments > 0) {
        removeFiles();
        return storageFailure(QStringLiteral("%1 attachment(s) of uid %2 could not be written; it comes again "
                                             "with the next sync")
                                  .arg(record->unsavedAttachments)
                                  .arg(uid));
    }
    // A blank mail is removed from disk and gets an empty mail id; the caller reads that id to
    // skip counting it.
    if (MailRecordStore::isBlankMail(*record, ReceiveWorkerKind::ThreadSSL)) {
        // Left out on purpose, as POP3 does; not mapped, so nothing here
        // ever asks the server to delete it.
        removeFiles();
        record->mailid.clear();
        return OperationResult::success();
    }
    // Written mails keep their own folder, whatever the decoder made of them.
    if (boxtype != MailRecordTable::Inbox)
        record->boxtype = boxtype;
    // The row and its map entry together: a cut between them cannot be.
    if (!m_db.transaction())
        return storageFailure(m_db.lastError().text());
    // The row, the map entry, the \Seen state and, for OpenPGP mail, its outcome are written in
    // this order. The first false stops the chain.
    MailRecordStore store(m_db, ReceiveWorkerKind::ThreadSSL);
    const bool ok = store.store(*record) && m_state.map(folder, uid, mailid) && m_state.setSeen(mailid, seen)
        && (!outcome.openPgp || outcome.store(m_db, mailid));
    // A failed commit is also rolled back, and the attachment files are removed with it.
    if (!ok || !m_db.commit()) {
        // The store's error is reported first, else m_state's.
        const QString why = !store.lastError().isEmpty() ? store.lastError() : m_state.lastError();
        m_db.rollback();
        removeFiles();
        return storageFailure(QStringLiteral("storing uid %1 failed (%2)").arg(uid).arg(why));
    }
    return OperationResult::success();
}

/*
 * Keeps an IMAP account's server-side bookkeeping in SQLite tables of the account's own database,
 * each statement going through exec() with positional bound values. setUidValidity guards the
 * other per-folder tables: when the recorded value changes, the folder's uid map, queued changes
 * and modseq are dropped together in one transaction. Local actions reach the queue through
 * markRead and queueLocalDeletes, which look a mail up in the uid map and append rows to
 * imapPending. A sync round reads them back in insertion order with pending() and removes each
 * with done(). Failures return false and leave their text for lastError().
 */
#include "imap/ImapMailState.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ImapMailState::ImapMailState(QSqlDatabase db)
    : m_db(db)
{
}

// Binds `values` in order to the statement's `?` placeholders. A failed prepare or exec stores the
// driver's message in m_error and returns false. Success leaves any earlier m_error as it was.
bool ImapMailState::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(m_db);
    if (!q.prepare(sql)) {
        m_error = q.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

// Every statement is IF NOT EXISTS, so this can run before each use. The && chain stops at the
// first failure. The imapUidMapMail index serves the lookups by mailid in locate() and
// queueLocalDeletes().
bool ImapMailState::ensureTables()
{
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapFolder (folder TEXT PRIMARY KEY NOT NULL, "
                               "uidvalidity INTEGER NOT NULL)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapUidMap (folder TEXT NOT NULL, uid INTEGER NOT NULL, "
                               "mailid TEXT NOT NULL, PRIMARY KEY (folder, uid))"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS imapUidMapMail ON imapUidMap (mailid)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapPending (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "change TEXT NOT NULL, folder TEXT NOT NULL, uidvalidity INTEGER NOT NULL, "
                               "uid INTEGER NOT NULL, mailid TEXT NOT NULL)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapSeen (mailid TEXT PRIMARY KEY NOT NULL, "
                               "seen INTEGER NOT NULL)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapModSeq (folder TEXT PRIMARY KEY NOT NULL, "
                               "modseq TEXT NOT NULL)"));
}

// 0 stands for "none": no row yet, or a failed query, reads the same.
qint64 ImapMailState::uidValidity(const QString &folder)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT uidvalidity FROM imapFolder WHERE folder = ?"));
    q.addBindValue(folder);
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

bool ImapMailState::setUidValidity(const QString &folder, qint64 value, bool *changed)
{
    // Example: stored 5, new 7 gives changed true; nothing stored, new 7 gives changed false but
    // still writes 7; stored 7, new 7 returns at once without writing.
    const qint64 before = uidValidity(folder);
    *changed = before != 0 && before != value;
    if (before == value)
        return true;
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    // Done in one transaction so the map, queue and modseq are never left from the old UIDVALIDITY
    // beside the new value. Any failed step or commit rolls back all of them.
    const bool ok = exec(QStringLiteral("DELETE FROM imapUidMap WHERE folder = ?"), {folder})
        && exec(QStringLiteral("DELETE FROM imapPending WHERE folder = ?"), {folder})
        && exec(QStringLiteral("DELETE FROM imapModSeq WHERE folder = ?"), {folder})
        && exec(QStringLiteral("INSERT OR REPLACE INTO imapFolder (folder, uidvalidity) VALUES (?, ?)"), {folder, value});
    if (!ok || !m_db.commit()) {
        m_db.rollback();
        return false;
    }
    return true;
}

quint64 ImapMailState::modSeq(const QString &folder)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT modseq FROM imapModSeq WHERE folder = ?"));
    q.addBindValue(folder);
    // Kept as text: a 64-bit unsigned value does not fit SQLite's integer.
    return q.exec() && q.next() ? q.value(0).toString().toULongLong() : 0;
}

bool ImapMailState::setModSeq(const QString &folder, quint64 modSeq)
{
    // Deleting the row rather than storing "0" makes modSeq() read 0, through its no-row path.
    if (modSeq == 0)
        return exec(QStringLiteral("DELETE FROM imapModSeq WHERE folder = ?"), {folder});
    return exec(QStringLiteral("INSERT OR REPLACE INTO imapModSeq (folder, modseq) VALUES (?, ?)"),
                {folder, QString::number(modSeq)});
}

// Empty when the query fails as well as when the folder has no mapped uids.
QHash<qint64, QString> ImapMailState::uidMap(const QString &folder)
{
    QHash<qint64, QString> map;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT uid, mailid FROM imapUidMap WHERE folder = ?"));
    q.addBindValue(folder);
    if (q.exec()) {
        while (q.next())
            map.insert(q.value(0).toLongLong(), q.value(1).toString());
    }
    return map;
}

bool ImapMailState::map(const QString &folder, qint64 uid, const QString &mailid)
{
    // (folder, uid) is the primary key, so mapping a uid again replaces its mailid.
    return exec(QStringLiteral("INSERT OR REPLACE INTO imapUidMap (folder, uid, mailid) VALUES (?, ?, ?)"),
                {folder, uid, mailid});
}

bool ImapMailState::unmap(const QString &folder, qint64 uid)
{
    return exec(QStringLiteral("DELETE FROM imapUidMap WHERE folder = ? AND uid = ?"), {folder, uid});
}

bool ImapMailState::locate(const QString &mailid, QString *folder, qint64 *uid)
{
    QSqlQuery q(m_db);
    // Without ORDER BY, a mail mapped in several folders yields whichever row the database returns
    // first.
    q.prepare(QStringLiteral("SELECT folder, uid FROM imapUidMap WHERE mailid = ? LIMIT 1"));
    q.addBindValue(mailid);
    if (!q.exec() || !q.next())
        return false;
    *folder = q.value(0).toString();
    *uid = q.value(1).toLongLong();
    return true;
}

// These names are what imapPending.change holds; pending() maps them back by comparing against
// this function.
QString ImapMailState::changeName(Change change)
{
    switch (change) {
    case Change::Seen:
        return QStringLiteral("seen");
    case Change::Unseen:
        return QStringLiteral("unseen");
    case Change::Trash:
        return QStringLiteral("trash");
    case Change::Expunge:
        return QStringLiteral("expunge");
    }
    return QString();
}

bool ImapMailState::enqueue(Change change, const QString &folder, qint64 uidValidity, qint64 uid,
                            const QString &mailid)
{
    // seq is AUTOINCREMENT, so insertion order is replay order in pending().
    return exec(QStringLiteral("INSERT INTO imapPending (change, folder, uidvalidity, uid, mailid) VALUES (?, ?, ?, ?, ?)"),
                {changeName(change), folder, uidValidity, uid, mailid});
}

QList<ImapMailState::Pending> ImapMailState::pending()
{
    QList<Pending> out;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT seq, change, folder, uidvalidity, uid, mailid FROM imapPending ORDER BY seq")))
        return out;
    while (q.next()) {
        Pending p;
        p.seq = q.value(0).toLongLong();
        const QString name = q.value(1).toString();
        // A stored name that matches no Change leaves p.change at its default, Seen.
        for (Change c : {Change::Seen, Change::Unseen, Change::Trash, Change::Expunge}) {
            if (changeName(c) == name)
                p.change = c;
        }
        p.folder = q.value(2).toString();
        p.uidValidity = q.value(3).toLongLong();
        p.uid = q.value(4).toLongLong();
        p.mailid = q.value(5).toString();
        out << p;
    }
    return out;
}

bool ImapMailState::done(qint64 seq)
{
    // Removes one replayed entry; an unknown seq deletes nothing and still returns true.
    return exec(QStringLiteral("DELETE FROM imapPending WHERE seq = ?"), {seq});
}

bool ImapMailState::isSeen(const QString &mailid)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT seen FROM imapSeen WHERE mailid = ?"));
    q.addBindValue(mailid);
    // False for a missing row, a failed query or a stored 0.
    return q.exec() && q.next() && q.value(0).toInt() == 1;
}

bool ImapMailState::setSeen(const QString &mailid, bool seen)
{
    return exec(QStringLiteral("INSERT OR REPLACE INTO imapSeen (mailid, seen) VALUES (?, ?)"), {mailid, seen ? 1 : 0});
}

bool ImapMailState::markRead(const QString &mailid, bool seen)
{
    // The local mark is written before the server lookup, so it holds even for a mail that is in
    // no uid map.
    if (!ensureTables() || !setSeen(mailid, seen))
        return false;
    QString folder;
    qint64 uid = 0;
    if (!locate(mailid, &folder, &uid))
        return true; // not (or no longer) on the server
    // The entry carries the folder's UIDVALIDITY at the time of queueing.
    return enqueue(seen ? Change::Seen : Change::Unseen, folder, uidValidity(folder), uid, mailid);
}

bool ImapMailState::queueLocalDeletes(const QString &folder, bool isTrash)
{
    const qint64 validity = uidValidity(folder);
    QList<Pending> found;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // Picks mapped uids whose mail has no mailInfoTable row (r.mailid IS NULL), and, only when
    // isTrash is false, those whose boxtype is 4, compared both as an integer and as text.
    // Example: with isTrash true, only mails gone altogether match.
    q.prepare(QStringLiteral("SELECT m.uid, m.mailid, r.boxtype FROM imapUidMap m LEFT JOIN mailInfoTable r "
                             "ON r.mailid = m.mailid WHERE m.folder = ? AND (r.mailid IS NULL OR "
                             "(? = 0 AND (r.boxtype = 4 OR r.boxtype = '4')))"));
    q.addBindValue(folder);
    q.addBindValue(isTrash ? 1 : 0);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        Pending p;
        p.uid = q.value(0).toLongLong();
        p.mailid = q.value(1).toString();
        // The LEFT JOIN leaves boxtype NULL exactly when no mail row matched, so NULL means
        // Expunge and a value means Trash.
        p.change = q.value(2).isNull() ? Change::Expunge : Change::Trash;
        found << p;
    }
    // Releases the read query before the writes that follow in the transaction.
    q.finish();
    if (found.isEmpty())
        return true;
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    // Each mail is queued and unmapped inside one transaction; any failure rolls back every row,
    // so no mail ends up queued while still mapped, or unmapped without being queued.
    for (const Pending &p : std::as_const(found)) {
        if (!enqueue(p.change, folder, validity, p.uid, p.mailid) || !unmap(folder, p.uid)) {
            m_db.rollback();
            return false;
        }
    }
    return m_db.commit();
}

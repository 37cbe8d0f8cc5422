/*
 * Queues mails for an IMAP server's Sent or Drafts in the imapOutbox table of the account's
 * database. queue() appends a row, entries() returns the rows in insertion order, and done()
 * removes one once a sync round has placed it. The table is made on first queue().
 */
#include "imap/ImapOutbox.h"

#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ImapOutbox::ImapOutbox(QSqlDatabase db)
    : m_db(db)
{
}

bool ImapOutbox::ensureTable()
{
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapOutbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "role INTEGER NOT NULL, mailid TEXT NOT NULL, message BLOB)")))
        return true;
    m_error = q.lastError().text();
    return false;
}

bool ImapOutbox::queue(Role role, const QString &mailid, const QByteArray &message)
{
    if (!ensureTable())
        return false;
    QSqlQuery q(m_db);
    // For Drafts, earlier rows of the same mailid are removed first, so only the newest copy is
    // left to upload.
    if (role == Role::Drafts) {
        q.prepare(QStringLiteral("DELETE FROM imapOutbox WHERE role = ? AND mailid = ?"));
        q.addBindValue(int(role));
        q.addBindValue(mailid);
        if (!q.exec()) {
            m_error = q.lastError().text();
            return false;
        }
    }
    q.prepare(QStringLiteral("INSERT INTO imapOutbox (role, mailid, message) VALUES (?, ?, ?)"));
    q.addBindValue(int(role));
    q.addBindValue(mailid);
    // An empty message is stored as a NULL BLOB; entries() reads it back as an empty QByteArray.
    q.addBindValue(message.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(message));
    if (q.exec())
        return true;
    m_error = q.lastError().text();
    return false;
}

QList<ImapOutbox::Entry> ImapOutbox::entries()
{
    QList<Entry> out;
    // Checking for the table first avoids a failing SELECT, and no error text, when nothing was
    // ever queued.
    if (!m_db.tables().contains(QLatin1String(Table)))
        return out;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT seq, role, mailid, message FROM imapOutbox ORDER BY seq"))) {
        m_error = q.lastError().text();
        return out;
    }
    while (q.next()) {
        Entry e;
        e.seq = q.value(0).toLongLong();
        // Any stored role other than Drafts is read as Sent.
        e.role = q.value(1).toInt() == int(Role::Drafts) ? Role::Drafts : Role::Sent;
        e.mailid = q.value(2).toString();
        e.message = q.value(3).toByteArray();
        out << e;
    }
    return out;
}

bool ImapOutbox::done(qint64 seq)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM imapOutbox WHERE seq = ?"));
    q.addBindValue(seq);
    if (q.exec())
        return true;
    m_error = q.lastError().text();
    return false;
}

bool ImapOutbox::queueFor(const QString &address, Role role, const QString &mailid, const QByteArray &message)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address.trimmed());
    // Returns true without queueing when ImapAccount::load fails for the account's database.
    if (!ImapAccount::load(db))
        return true;
    return ImapOutbox(db).queue(role, mailid, message);
}

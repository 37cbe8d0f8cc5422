/*
 * Keeps read marks as a set of mail ids beside mailInfoTable and counts unread mail as mail rows
 * with no matching id. Every operation except tracksFolder first calls ensureTable. On first use
 * it creates the table and, when mail exists, fills it with every existing id in the same
 * transaction. setRead adds or removes ids, readAmong looks them up in batches, and the counts use
 * MailRecordTable's folder filters.
 */
#include "accounts/MailReadState.h"

#include "accounts/MailRecordTable.h"
#include "app/LogCategories.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>

namespace {

// SQLite's default limit of bound values per statement is 999; stay under
// it with room to spare.
constexpr int IdsPerStatement = 500;

bool tableExists(QSqlDatabase db, const QString &name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(name);
    return q.exec() && q.next();
}

// For n = 3 this builds "?,?,?", one placeholder per bound id.
QString placeholders(int n)
{
    QString s;
    s.reserve(n * 2);
    for (int i = 0; i < n; ++i)
        s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

} // namespace

bool MailReadState::tracksFolder(int folder)
{
    return folder == MailRecordTable::Inbox || folder == MailRecordTable::EncryptedBox
        || folder == MailRecordTable::Deleted;
}

bool MailReadState::ensureTable(QSqlDatabase db)
{
    if (!db.isOpen())
        return false;
    const QString table = QString::fromLatin1(TableName);
    if (tableExists(db, table))
        return true;
    // A database being made has no mail table yet, and no mail to mark.
    const bool hasMail = tableExists(db, QStringLiteral("mailInfoTable"));
    // Creating and filling share one transaction, so a failure leaves no table at all and the next
    // call retries both steps.
    db.transaction();
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID")
                         .arg(table));
    // With OR IGNORE, repeated mailid values in the mail table cannot break the primary key here.
    if (hasMail)
        ok = ok && q.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (mailid) SELECT mailid FROM mailInfoTable").arg(table));
    if (!ok) {
        qCWarning(lcApp) << "cannot make the read marks table:" << q.lastError().text();
        db.rollback();
        return false;
    }
    return db.commit();
}

bool MailReadState::setRead(QSqlDatabase db, const QStringList &mailIds, bool read)
{
    if (!ensureTable(db))
        return false;
    // Marking read twice changes nothing, and marking unread an absent id deletes nothing.
    const QString sql = read ? QStringLiteral("INSERT OR IGNORE INTO %1 (mailid) VALUES (?)")
                             : QStringLiteral("DELETE FROM %1 WHERE mailid = ?");
    db.transaction();
    QSqlQuery q(db);
    q.prepare(sql.arg(QString::fromLatin1(TableName)));
    // One prepared statement is reused for each id, and a single failure rolls back every mark of
    // the call.
    for (const QString &id : mailIds) {
        q.addBindValue(id);
        if (!q.exec()) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

QSet<QString> MailReadState::readAmong(QSqlDatabase db, const QStringList &mailIds)
{
    QSet<QString> read;
    if (mailIds.isEmpty() || !ensureTable(db))
        return read;
    // Ids go in batches of at most 500, so 1200 ids take three queries: 500, 500 and 200.
    for (int from = 0; from < mailIds.size(); from += IdsPerStatement) {
        const QStringList part = mailIds.mid(from, IdsPerStatement);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT mailid FROM %1 WHERE mailid IN (%2)")
                      .arg(QString::fromLatin1(TableName), placeholders(part.size())));
        for (const QString &id : part)
            q.addBindValue(id);
        // A batch whose query fails adds no ids to the result.
        if (!q.exec())
            continue;
        while (q.next())
            read.insert(q.value(0).toString());
    }
    return read;
}

int MailReadState::unreadCount(QSqlDatabase db, int folder)
{
    if (!tracksFolder(folder) || !ensureTable(db))
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable m WHERE %1 AND NOT EXISTS "
                               "(SELECT 1 FROM %2 r WHERE r.mailid = m.mailid)")
                    .arg(MailRecordTable::folderFilter(folder), QString::fromLatin1(TableName)))
        || !q.next())
        return 0;
    return q.value(0).toInt();
}

QHash<int, int> MailReadState::unreadCounts(QSqlDatabase db)
{
    QHash<int, int> counts;
    if (!ensureTable(db))
        return counts;
    const int folders[] = {MailRecordTable::Inbox, MailRecordTable::EncryptedBox, MailRecordTable::Deleted};
    QStringList sums;
    QStringList scanned;
    for (const int folder : folders) {
        // Each sum adds up one folder's filter result over the unread rows, giving one count per
        // column; with no rows SQLite returns NULL, which reads as 0.
        sums << QStringLiteral("sum(%1)").arg(MailRecordTable::folderFilter(folder));
        // The locked view is part of the inbox.
        if (folder != MailRecordTable::EncryptedBox)
            scanned << QStringLiteral("'%1'").arg(folder);
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM mailInfoTable m WHERE boxtype IN (%2) AND NOT EXISTS "
                               "(SELECT 1 FROM %3 r WHERE r.mailid = m.mailid)")
                    .arg(sums.join(QStringLiteral(", ")), scanned.join(QStringLiteral(", ")),
                         QString::fromLatin1(TableName)))
        || !q.next())
        return counts;
    // Column i belongs to folders[i], the order in which the sums were built.
    for (int i = 0; i < int(std::size(folders)); ++i)
        counts.insert(folders[i], q.value(i).toInt());
    return counts;
}

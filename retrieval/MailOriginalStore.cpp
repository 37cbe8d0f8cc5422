/*
 * Keeps each mail's received bytes as a qCompress blob, one row per mail id, in a table of the
 * account database. ensure() makes that table on first write, together with a trigger that drops
 * the row when its mailInfoTable row is deleted. put() always runs ensure() first. get() and
 * storedBytes() only read, and answer nothing or zero while the table is absent, so reading never
 * creates it. get() checks the size header qCompress writes before inflating, so a row claiming
 * more than MaxBytes is refused without allocating.
 */
#include "retrieval/MailOriginalStore.h"
#include "app/LogCategories.h"

#include <QDataStream>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool MailOriginalStore::ensure(QSqlDatabase db)
{
    const QString table = QLatin1String(TableName);
    // Once the table exists neither statement runs again, although put() calls ensure() on every
    // write.
    if (db.tables().contains(table))
        return true;
    QSqlQuery q(db);
    // Keyed by mailid: the mail table's rowid may be renumbered by a
    // VACUUM, its ids are not.
    const bool ok = q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY, bytes BLOB)").arg(table))
        && q.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1Delete AFTER DELETE ON mailInfoTable BEGIN "
                                 "DELETE FROM %1 WHERE mailid = old.mailid; END")
                      .arg(table));
    if (!ok)
        qCDebug(lcRetrieval) << "original message table not made:" << q.lastError().text();
    return ok;
}

bool MailOriginalStore::put(QSqlDatabase db, const QString &mailId, const QByteArray &original)
{
    if (!ensure(db))
        return false;
    QSqlQuery q(db);
    // INSERT OR REPLACE makes a second put() for the same mailid overwrite the first instead of
    // failing on the primary key.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (mailid, bytes) VALUES (?, ?)").arg(QLatin1String(TableName)));
    q.addBindValue(mailId);
    q.addBindValue(qCompress(original));
    if (q.exec())
        return true;
    qCDebug(lcRetrieval) << "original message not kept:" << q.lastError().text();
    return false;
}

std::optional<QByteArray> MailOriginalStore::get(QSqlDatabase db, const QString &mailId)
{
    if (!db.tables().contains(QLatin1String(TableName)))
        return std::nullopt;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT bytes FROM %1 WHERE mailid = ?").arg(QLatin1String(TableName)));
    q.addBindValue(mailId);
    if (!q.exec() || !q.next())
        return std::nullopt;
    const QByteArray packed = q.value(0).toByteArray();
    // qCompress puts the inflated size first, big-endian.
    if (packed.size() < 4)
        return std::nullopt;
    // The four header bytes form a big-endian count: bytes 00 01 00 00 give 65536. Any count above
    // MaxBytes (268435456) is refused before qUncompress allocates anything.
    const quint32 size = (quint32(uchar(packed[0])) << 24) | (quint32(uchar(packed[1])) << 16)
        | (quint32(uchar(packed[2])) << 8) | quint32(uchar(packed[3]));
    if (size > MaxBytes)
        return std::nullopt;
    // A zero count is a kept empty original. It is answered here because qUncompress would also
    // return an empty array for it, and the check below treats an empty result as damage.
    if (size == 0)
        return QByteArray();
    QByteArray bytes = qUncompress(packed);
    // qUncompress returns an empty array for corrupt data; since a zero size was already answered,
    // an empty result here can only mean a damaged row.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

qint64 MailOriginalStore::storedBytes(QSqlDatabase db)
{
    if (!db.tables().contains(QLatin1String(TableName)))
        return 0;
    QSqlQuery q(db);
    // total() yields 0.0 rather than NULL on an empty table, so no rows gives 0. length() of a
    // BLOB counts bytes, so this is the compressed size.
    if (!q.exec(QStringLiteral("SELECT total(length(bytes)) FROM %1").arg(QLatin1String(TableName))) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

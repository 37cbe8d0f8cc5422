/*
 * Keeps the set of sender addresses allowed to load remote content, one row per address in a table
 * whose primary key is that address. Every call first reduces the sender with normalized and
 * creates the table if it is missing. An empty address or a closed database makes a call return
 * false, or an empty list, without running a query.
 */
#include "accounts/RemoteContentSenders.h"

#include "accounts/AccountAddress.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// Run before each query, so callers need no setup step; false when the database is closed or the
// CREATE fails.
bool ensureTable(QSqlDatabase db)
{
    return db.isOpen()
        && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (address TEXT PRIMARY KEY NOT NULL)")
                                  .arg(QString::fromLatin1(RemoteContentSenders::TableName)));
}

} // namespace

QString RemoteContentSenders::normalized(const QString &sender)
{
    QString text = sender.trimmed();
    // "Name <address>": the part in the last angle brackets.
    const int open = text.lastIndexOf(QLatin1Char('<'));
    const int close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        text = text.mid(open + 1, close - open - 1).trimmed();
    text = text.toLower();
    return AccountAddress::isValid(text) ? text : QString();
}

bool RemoteContentSenders::isAllowed(QSqlDatabase db, const QString &sender)
{
    const QString address = normalized(sender);
    if (address.isEmpty() || !ensureTable(db))
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE address = ?").arg(QString::fromLatin1(TableName)));
    q.addBindValue(address);
    return q.exec() && q.next();
}

bool RemoteContentSenders::allow(QSqlDatabase db, const QString &sender)
{
    const QString address = normalized(sender);
    if (address.isEmpty() || !ensureTable(db))
        return false;
    QSqlQuery q(db);
    // OR IGNORE makes a repeated allow succeed while still keeping a single row.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (address) VALUES (?)").arg(QString::fromLatin1(TableName)));
    q.addBindValue(address);
    return q.exec();
}

bool RemoteContentSenders::withdraw(QSqlDatabase db, const QString &sender)
{
    const QString address = normalized(sender);
    if (address.isEmpty() || !ensureTable(db))
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE address = ?").arg(QString::fromLatin1(TableName)));
    q.addBindValue(address);
    // Withdrawing an address that has no row still executes, so it returns true.
    return q.exec();
}

QStringList RemoteContentSenders::allowed(QSqlDatabase db)
{
    QStringList out;
    if (!ensureTable(db))
        return out;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT address FROM %1 ORDER BY address").arg(QString::fromLatin1(TableName))))
        while (q.next())
            out << q.value(0).toString();
    return out;
}

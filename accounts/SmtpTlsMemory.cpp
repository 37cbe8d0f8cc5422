/*
 * Records, per host, the SMTP ports whose server offered STARTTLS, in a table smtpTlsMemory of the
 * account's SQLite database keyed by (host, port). Both functions trim and lowercase the host, so
 * " Mail.Example " and "mail.example" give the same rows. Only remember() creates the table, so
 * startTlsPorts() reads an empty list until the first remember() call.
 */
#include "accounts/SmtpTlsMemory.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace SmtpTlsMemory {

QList<quint16> startTlsPorts(QSqlDatabase db, const QString &host)
{
    QList<quint16> ports;
    // A database where remember() never ran has no table; checking first returns empty instead of
    // running a failing query.
    if (!db.isOpen() || !db.tables().contains(QStringLiteral("smtpTlsMemory")))
        return ports;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT port FROM smtpTlsMemory WHERE host = ?"));
    query.addBindValue(host.trimmed().toLower());
    if (!query.exec())
        return ports;
    while (query.next())
        ports << quint16(query.value(0).toUInt());
    return ports;
}

bool remember(QSqlDatabase db, const QString &host, const QList<quint16> &ports)
{
    // Nothing to store counts as success, even on a closed database.
    if (ports.isEmpty())
        return true;
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS smtpTlsMemory "
                                   "(host TEXT NOT NULL, port INTEGER NOT NULL, PRIMARY KEY (host, port))"))) {
        qCDebug(lcAccounts).noquote() << "SMTP TLS memory: table not made:" << query.lastError().text();
        return false;
    }
    // With the (host, port) primary key, a port already stored is skipped: remembering {587, 587}
    // keeps one row.
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO smtpTlsMemory (host, port) VALUES (?, ?)"));
    for (const quint16 port : ports) {
        query.bindValue(0, host.trimmed().toLower());
        query.bindValue(1, int(port));
        if (!query.exec()) {
            qCDebug(lcAccounts).noquote() << "SMTP TLS memory: not stored:" << query.lastError().text();
            // No transaction wraps the loop, so ports inserted before the failing one stay stored.
            return false;
        }
    }
    return true;
}

} // namespace SmtpTlsMemory

/*
 * Reads and stores one remembered fact per server endpoint: a row holding 1 once STLS was seen.
 * Reading never creates the table; only storing does.
 */
#include "retrieval/Pop3TlsMemory.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace Pop3TlsMemory {

bool stlsOfferedBefore(QSqlDatabase db, const QString &endpoint)
{
    // Checking for the table first means that a database where nothing was stored yet answers
    // false without running a query.
    if (!db.isOpen() || !db.tables().contains(QStringLiteral("pop3TlsMemory")))
        return false;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT stlsoffered FROM pop3TlsMemory WHERE server = ?"));
    // Endpoints are lowercased on both read and write, so "Pop.Example.com:110" and
    // "pop.example.com:110" share one row.
    query.addBindValue(endpoint.toLower());
    return query.exec() && query.next() && query.value(0).toInt() == 1;
}

bool rememberStlsOffered(QSqlDatabase db, const QString &endpoint)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pop3TlsMemory "
                                   "(server TEXT PRIMARY KEY NOT NULL, stlsoffered INTEGER NOT NULL)"))) {
        qCDebug(lcRetrieval).noquote() << "POP3 TLS memory: table not made:" << query.lastError().text();
        return false;
    }
    // INSERT OR REPLACE keeps a single row per endpoint, so remembering the same endpoint twice
    // changes nothing.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO pop3TlsMemory (server, stlsoffered) VALUES (?, 1)"));
    query.addBindValue(endpoint.toLower());
    if (!query.exec()) {
        qCDebug(lcRetrieval).noquote() << "POP3 TLS memory: not stored:" << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace Pop3TlsMemory

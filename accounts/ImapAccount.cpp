/*
 * Reads and writes the single row that marks an account as IMAP and holds its server. load returns
 * nothing for a missing table, a missing row or out-of-range values. save creates or widens the
 * table and then swaps the row inside a savepoint.
 */
#include "accounts/ImapAccount.h"

#include "accounts/getUserAccountInfo.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

bool hasTlsColumn(QSqlDatabase db)
{
    return db.record(QLatin1String(ImapAccount::Table)).contains(QStringLiteral("tls"));
}

} // namespace

std::optional<ImapAccount> ImapAccount::load(QSqlDatabase db)
{
    if (!db.isOpen() || !db.tables().contains(QLatin1String(Table)))
        return std::nullopt;
    QSqlQuery q(db);
    // Tables from before the tls column read every row as TlsByPort.
    const bool withTls = hasTlsColumn(db);
    if (!q.exec(withTls ? QStringLiteral("SELECT host, port, tls FROM imapAccount LIMIT 1")
                        : QStringLiteral("SELECT host, port FROM imapAccount LIMIT 1"))
        || !q.next())
        return std::nullopt;
    ImapAccount account;
    account.host = q.value(0).toString();
    account.port = q.value(1).toInt();
    const int tls = withTls ? q.value(2).toInt() : TlsByPort;
    // A tls value outside 0 to 2 or a port outside 1 to 65535 makes the account read as having no
    // IMAP row.
    if (account.host.isEmpty() || account.port < 1 || account.port > 65535 || tls < TlsByPort || tls > ImplicitTls)
        return std::nullopt;
    account.tls = Tls(tls);
    return account;
}

bool ImapAccount::save(QSqlDatabase db, const ImapAccount &account, QString *error)
{
    QSqlQuery q(db);
    const auto failed = [&] {
        if (error)
            *error = q.lastError().text();
        return false;
    };
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapAccount "
                               "(host TEXT NOT NULL, port INTEGER NOT NULL, tls INTEGER NOT NULL DEFAULT 0)")))
        return failed();
    // Tables made before the TLS choice was kept read as "by port".
    if (!hasTlsColumn(db) && !q.exec(QStringLiteral("ALTER TABLE imapAccount ADD COLUMN tls INTEGER NOT NULL DEFAULT 0")))
        return failed();
    // The old row goes only together with the new one coming: an account
    // never ends up without its server (and taken for a POP3 one).
    if (!q.exec(QStringLiteral("SAVEPOINT imapAccountSave")))
        return failed();
    // The insert is prepared here but runs only after the delete succeeds, both inside the
    // savepoint.
    q.prepare(QStringLiteral("INSERT INTO imapAccount (host, port, tls) VALUES (?, ?, ?)"));
    q.addBindValue(account.host);
    q.addBindValue(account.port);
    q.addBindValue(int(account.tls));
    QSqlQuery clear(db);
    if (!clear.exec(QStringLiteral("DELETE FROM imapAccount")) || !q.exec()) {
        // The delete's error wins, since the insert never ran when the delete failed.
        const QString why = clear.lastError().isValid() ? clear.lastError().text() : q.lastError().text();
        // Rolling back restores the old row, and the release then closes the savepoint so none is
        // left open.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK TO imapAccountSave"));
        QSqlQuery(db).exec(QStringLiteral("RELEASE imapAccountSave"));
        if (error)
            *error = why;
        return false;
    }
    // If the release fails, failed reports q's last error.
    return q.exec(QStringLiteral("RELEASE imapAccountSave")) || failed();
}

std::optional<ImapAccount> ImapAccount::forAddress(const QString &address)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    return load(db);
}

#include "accounts/ImapAccount.h"

#include "accounts/getUserAccountInfo.h"

#include <QSqlError>
#include <QSqlQuery>

std::optional<ImapAccount> ImapAccount::load(QSqlDatabase db)
{
    if (!db.isOpen() || !db.tables().contains(QLatin1String(Table)))
        return std::nullopt;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT host, port FROM imapAccount LIMIT 1")) || !q.next())
        return std::nullopt;
    ImapAccount account;
    account.host = q.value(0).toString();
    account.port = q.value(1).toInt();
    if (account.host.isEmpty() || account.port < 1 || account.port > 65535)
        return std::nullopt;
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
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS imapAccount (host TEXT NOT NULL, port INTEGER NOT NULL)")))
        return failed();
    if (!q.exec(QStringLiteral("DELETE FROM imapAccount")))
        return failed();
    q.prepare(QStringLiteral("INSERT INTO imapAccount (host, port) VALUES (?, ?)"));
    q.addBindValue(account.host);
    q.addBindValue(account.port);
    return q.exec() || failed();
}

std::optional<ImapAccount> ImapAccount::forAddress(const QString &address)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    return load(db);
}

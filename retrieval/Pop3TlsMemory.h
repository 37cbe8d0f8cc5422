#pragma once

#include <QSqlDatabase>
#include <QString>

// What an account remembers of its POP3 server's TLS: whether the server
// ever offered STLS. Kept in the account's own database, in a table of its
// own made when first needed, keyed by "host:port" so a changed server
// setting starts afresh. A server that offered STLS once is never again
// given the password without TLS.
namespace Pop3TlsMemory {

// False also when nothing was remembered yet or the database cannot be read.
bool stlsOfferedBefore(QSqlDatabase db, const QString &endpoint);
bool rememberStlsOffered(QSqlDatabase db, const QString &endpoint);

} // namespace Pop3TlsMemory

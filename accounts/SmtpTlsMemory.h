#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

// What an account remembers of its SMTP server's TLS: the ports of a host
// whose server offered STARTTLS. Kept in the account's own database, in a
// table of its own made when first needed. A port that offered STARTTLS once
// is never again given the password without it (SmtpSession).
namespace SmtpTlsMemory {

// Empty also when nothing was remembered yet or the database cannot be read.
QList<quint16> startTlsPorts(QSqlDatabase db, const QString &host);
bool remember(QSqlDatabase db, const QString &host, const QList<quint16> &ports);

} // namespace SmtpTlsMemory

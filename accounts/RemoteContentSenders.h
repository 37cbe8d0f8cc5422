#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The senders whose mail may load remote pictures and style sheets, by the
// user's choice, kept per account beside its mail. Addresses are kept
// bare and in lower case, so "Ann <Ann@Example.org>" and
// "ann@example.org" are one sender.
class RemoteContentSenders
{
public:
    static constexpr const char *TableName = "remoteContentSenders";

    // The bare address of a sender field; empty when it holds none.
    static QString normalized(const QString &sender);

    static bool isAllowed(QSqlDatabase db, const QString &sender);
    static bool allow(QSqlDatabase db, const QString &sender);
    static bool withdraw(QSqlDatabase db, const QString &sender);
    static QStringList allowed(QSqlDatabase db);
};

#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// An account whose mail is kept in step with an IMAP server rather than
// fetched over POP3. The written account tables stay as they are (their
// incoming server columns hold the IMAP server too); the kind itself is
// kept in a table of its own in the account's database, made when first
// needed. An account without a row there is a POP3 account.
struct ImapAccount
{
    static constexpr const char *Table = "imapAccount";
    static constexpr int DefaultPort = 993;

    QString host;
    int port = DefaultPort;

    // The row, when the account is an IMAP one.
    static std::optional<ImapAccount> load(QSqlDatabase db);
    static bool save(QSqlDatabase db, const ImapAccount &account, QString *error = nullptr);
    // The same through the account's own database.
    static std::optional<ImapAccount> forAddress(const QString &address);
};

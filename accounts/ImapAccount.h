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
    static constexpr int StartTlsPort = 143;

    // How the connection is secured; the stored numbers stay.
    enum Tls {
        TlsByPort = 0, // implicit on 993, STARTTLS elsewhere (rows from before the choice was kept)
        StartTls = 1,
        ImplicitTls = 2,
    };

    QString host;
    int port = DefaultPort;
    Tls tls = TlsByPort;

    bool implicit() const { return tls == ImplicitTls || (tls == TlsByPort && port == DefaultPort); }

    // The row, when the account is an IMAP one.
    static std::optional<ImapAccount> load(QSqlDatabase db);
    static bool save(QSqlDatabase db, const ImapAccount &account, QString *error = nullptr);
    // The same through the account's own database.
    static std::optional<ImapAccount> forAddress(const QString &address);
};

#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// Each received mail's bytes as the server sent them, zlib-compressed
// (qCompress) in a table of the account database beside the mail table:
// what "view source", "save as .eml" and forwarding as an attachment read.
// A mail received before this was kept, or with keeping turned off, has
// none. A mail deleted for good takes its bytes with it (a trigger).
class MailOriginalStore
{
public:
    static constexpr const char *TableName = "mailOriginal";
    // A stored blob never inflates past this: a damaged or hostile row must
    // not make qUncompress allocate gigabytes.
    static constexpr qint64 MaxBytes = 256LL * 1024 * 1024;

    // Makes the table and its delete trigger when missing.
    static bool ensure(QSqlDatabase db);
    // Replaces what is kept for the mail; false when it could not be written.
    static bool put(QSqlDatabase db, const QString &mailId, const QByteArray &original);
    // The bytes kept for the mail; none when nothing is kept (or the row is
    // damaged).
    static std::optional<QByteArray> get(QSqlDatabase db, const QString &mailId);
    // Compressed bytes kept in all (what keeping costs on disk).
    static qint64 storedBytes(QSqlDatabase db);
};

#pragma once

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Which received mails the user has read, kept in a table of read mail ids
// beside the mail table: a mail not in it is unread, so the receive path
// stores new mail unread without knowing of this table.
//
// A database that predates the table gets it at its first use with every
// mail it already holds marked read: the user has seen those in a client
// that had no unread marks, and a whole history turning bold would say
// nothing.
class MailReadState
{
public:
    static constexpr const char *TableName = "mailReadIds";

    // Read marks mean something for what others sent: the inbox, its locked
    // view and the deleted folder. What the user wrote is never unread.
    static bool tracksFolder(int folder);

    // Makes the table when it is missing (see above); true when it exists.
    static bool ensureTable(QSqlDatabase db);
    static bool setRead(QSqlDatabase db, const QStringList &mailIds, bool read);
    // Those of `mailIds` that are read.
    static QSet<QString> readAmong(QSqlDatabase db, const QStringList &mailIds);
    // Unread mails of a folder; 0 for a folder without read marks.
    static int unreadCount(QSqlDatabase db, int folder);
    // The unread mails of every folder that has read marks, by folder, in
    // one pass over the list index: the folder tree shows them at every
    // folder click, and a pass a folder reads a large inbox twice over.
    static QHash<int, int> unreadCounts(QSqlDatabase db);
};

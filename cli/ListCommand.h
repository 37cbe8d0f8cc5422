#pragma once

#include "cli/CommandContext.h"

#include <QSqlDatabase>

// mailctl list ADDRESS [--folder inbox|locked|drafts|sent|deleted]
// [--search TEXT]: one line per mail of the folder, newest first, with the
// mail id, date, sender, subject and size separated by tabs. The search
// text is matched like the mail view's quick search.
class ListCommand
{
public:
    static int run(CommandContext &ctx);

    // The database of a listed account, or a failure status (non-zero)
    // after telling why.
    static int openAccount(CommandContext &ctx, const QString &address, QSqlDatabase *db);
    // A column value on one line: CR, LF and tabs written as \r, \n, \t.
    static QString oneLine(const QString &value);
};

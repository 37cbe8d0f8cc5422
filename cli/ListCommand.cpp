/*
 * Holds the list command and two helpers that other commands share. openAccount checks the
 * address, checks that it is in the account list and opens its database. oneLine makes a value fit
 * in one tab-separated column. run parses its options, maps the folder name through the folders
 * table, opens the account and prints each row of a MailFolderList filtered by folder and search.
 */
#include "cli/ListCommand.h"

#include "accounts/AccountAddress.h"
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "browse/MailFolderList.h"


namespace {

struct FolderName
{
    const char *name;
    int folder;
};

// The names accepted after --folder, each tied to its MailRecordTable folder.
const FolderName folders[] = {
    {"inbox", MailRecordTable::Inbox},   {"locked", MailRecordTable::EncryptedBox}, {"drafts", MailRecordTable::Drafts},
    {"sent", MailRecordTable::Sent},     {"deleted", MailRecordTable::Deleted},
};

} // namespace

int ListCommand::openAccount(CommandContext &ctx, const QString &address, QSqlDatabase *db)
{
    QString trimmed;
    QString reason;
    if (!AccountAddress::validate(address, &trimmed, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(address, reason));
    // From here on the trimmed address from validate is used, so a padded argument still finds its
    // account.
    if (!getUserAccountInfo().loadAccountList().contains(trimmed))
        return ctx.fail(QStringLiteral("no account %1").arg(trimmed));
    *db = getUserAccountInfo::openAccountDatabase(trimmed);
    if (!db->isOpen())
        return ctx.fail(QStringLiteral("cannot open the database of %1").arg(trimmed));
    return 0;
}

QString ListCommand::oneLine(const QString &value)
{
    QString out = value;
    // Backslashes are doubled first so the escapes added below stay unambiguous. A real line break
    // becomes backslash and n, while a stored backslash followed by n becomes two backslashes and
    // n.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return out;
}

int ListCommand::run(CommandContext &ctx)
{
    static const QString usage
        = QStringLiteral("usage: mailctl list ADDRESS [--folder inbox|locked|drafts|sent|deleted] [--search TEXT] [--body TEXT]\n"
                         "a search adds where each mail matched: sender, receiver, subject or body");
    QString address;
    QString folderName = QStringLiteral("inbox");
    MailRecordTable::Search search;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        const bool hasValue = i + 1 < ctx.args.size();
        if (a == QLatin1String("--folder") && hasValue)
            folderName = ctx.args.at(++i);
        else if (a == QLatin1String("--search") && hasValue)
            search.quick = ctx.args.at(++i);
        else if (a == QLatin1String("--body") && hasValue)
            search.body = ctx.args.at(++i);
        else if (!a.startsWith(QLatin1String("--")) && address.isEmpty())
            address = a;
        else
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"").arg(a), 2);
    }
    if (address.isEmpty())
        return ctx.fail(usage, 2);
    // Stays -1 when no name in folders matched.
    int folder = -1;
    for (const FolderName &f : folders)
        if (folderName == QLatin1String(f.name))
            folder = f.folder;
    if (folder < 0)
        return ctx.fail(QStringLiteral("unknown folder \"%1\"; %2").arg(folderName, usage), 2);

    QSqlDatabase db;
    if (const int status = openAccount(ctx, address, &db))
        return status;
    MailFolderList list;
    MailFolderList::Filter filter;
    filter.folder = folder;
    filter.search = search;
    if (!list.open(db, filter))
        return ctx.fail(QStringLiteral("cannot read the mails of %1").arg(address.trimmed()));
    for (const MailListRow &row : list.fetchAll()) {
        QStringList fields;
        for (const QString &field : {row.mailId, row.date, row.sender, row.subject, row.size})
            fields << oneLine(field);
        static const char *const matches[] = {"", "sender", "receiver", "subject", "body"};
        // The match column is added only when a search was given, so the plain listing keeps five
        // columns.
        if (!search.isEmpty())
            fields << QLatin1String(matches[int(row.matchedIn)]);
        ctx.out << fields.join(QLatin1Char('\t')) << '\n';
    }
    ctx.out.flush();
    return 0;
}

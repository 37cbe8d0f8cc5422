/*
 * Writes the kept original bytes of one mail, read from the account database by MailOriginalStore.
 * Without --out they go raw to stdout. With --out they go to FILE through QSaveFile, which
 * replaces the file only once every byte is written.
 */
#include "cli/SourceCommand.h"

#include "cli/ListCommand.h"
#include "retrieval/MailOriginalStore.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int SourceCommand::run(CommandContext &ctx)
{
    static const QString usage = QStringLiteral("usage: mailctl source ADDRESS MAILID [--out FILE]");
    QStringList positional;
    QString outPath;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        // A --out with no value after it falls to the next branch and is rejected as an unexpected
        // argument.
        if (a == QLatin1String("--out") && i + 1 < ctx.args.size())
            outPath = ctx.args.at(++i);
        else if (a.startsWith(QLatin1String("--")))
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"; %2").arg(a, usage), 2);
        else
            positional << a;
    }
    if (positional.size() != 2)
        return ctx.fail(usage, 2);
    QSqlDatabase db;
    if (const int status = ListCommand::openAccount(ctx, positional.at(0), &db))
        return status;
    const std::optional<QByteArray> bytes = MailOriginalStore::get(db, positional.at(1));
    if (!bytes)
        return ctx.fail(QStringLiteral("no original message kept for %1 in %2").arg(positional.at(1),
                                                                                   positional.at(0).trimmed()));
    if (outPath.isEmpty()) {
        // The text stream is flushed first, so its buffered text comes before the raw bytes
        // written through a separate QFile on stdout.
        ctx.out.flush();
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(*bytes) != bytes->size())
            return ctx.fail(QStringLiteral("cannot write the message to stdout"));
        return 0;
    }
    QSaveFile file(outPath);
    // QSaveFile writes to a temporary file and replaces outPath only on commit. A short write or
    // failed commit therefore leaves any existing file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return ctx.fail(QStringLiteral("cannot write %1: %2").arg(outPath, file.errorString()));
    return 0;
}

/*
 * Parses the redecode arguments, checks the account address, then passes the listed mail ids (an
 * empty list with --all) to MailRedecode and prints its summary. A cancelled run is not treated as
 * an error, so whatever it got through is still reported.
 */
#include "cli/RedecodeCommand.h"

#include "accounts/AccountAddress.h"
#include "retrieval/MailRedecode.h"

int RedecodeCommand::run(CommandContext &ctx)
{
    static const QString usage = QStringLiteral("usage: mailctl redecode ADDRESS (MAILID... | --all)");
    QString address;
    QStringList ids;
    bool all = false;
    for (const QString &a : std::as_const(ctx.args)) {
        if (a == QLatin1String("--all"))
            all = true;
        else if (a.startsWith(QLatin1String("--")))
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"; %2").arg(a, usage), 2);
        else if (address.isEmpty())
            address = a;
        else
            ids << a;
    }
    // Exactly one of --all and a list of ids is allowed. With --all plus ids, true == true fails;
    // with neither, false == false fails. For example, "redecode a@b --all x" ends here with
    // status 2.
    if (address.isEmpty() || all == !ids.isEmpty())
        return ctx.fail(usage, 2);
    QString trimmed;
    QString reason;
    if (!AccountAddress::validate(address, &trimmed, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(address, reason));
    MailRedecode redecode(trimmed);
    const OperationResult result = redecode.run(ids);
    // A cancelled run falls through, so the mails handled before the cancel still appear in the
    // summary.
    if (!result && result.code != OperationResult::Cancelled)
        return ctx.fail(result.message);
    const MailRedecode::Summary summary = redecode.summary();
    for (const QString &id : summary.failed)
        ctx.out << "failed: " << id << '\n';
    ctx.out << "re-decoded " << summary.redecoded << ", without original " << summary.withoutOriginal << ", failed "
            << summary.failed.size() << Qt::endl;
    // The counts are printed in every case, but the exit status turns on failed mails alone.
    return summary.failed.isEmpty() ? 0 : 1;
}

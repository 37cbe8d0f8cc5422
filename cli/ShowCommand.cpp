/*
 * Prints one stored mail. It opens the account database through ListCommand and reads the row for
 * the mail id. Every column except content is written as a one-line value, in MailRecordTable
 * order. Then come the OpenPGP lines, and last the content exactly as stored.
 */
#include "cli/ShowCommand.h"

#include "accounts/MailRecordTable.h"
#include "cli/ListCommand.h"
#include "mailcrypto/OpenPgpMailOutcome.h"

#include <QSqlQuery>
#include <QSqlRecord>

// Prints nothing for a mail that is not OpenPGP. A mail that could not be opened gets only its
// failure line and no signature line.
void ShowCommand::printOpenPgp(CommandContext &ctx, const OpenPgpMailOutcome &outcome)
{
    if (!outcome.openPgp)
        return;
    if (!outcome.opened) {
        ctx.out << "openpgp: cannot be opened: " << ListCommand::oneLine(outcome.failure) << '\n';
        return;
    }
    ctx.out << "openpgp: " << (outcome.encrypted ? "encrypted" : "not encrypted") << '\n';
    switch (outcome.signature) {
    case OpenPgpMailOutcome::NotSigned:
        ctx.out << "openpgp-signature: none\n";
        return;
    case OpenPgpMailOutcome::SignedBy:
        ctx.out << "openpgp-signature: signed by " << outcome.signer << " " << outcome.fingerprint
                << (outcome.verified ? " verified" : "") << '\n';
        return;
    case OpenPgpMailOutcome::BadSignature:
        ctx.out << "openpgp-signature: bad signature, key " << outcome.keyId << '\n';
        return;
    case OpenPgpMailOutcome::UnknownKey:
        ctx.out << "openpgp-signature: unknown key " << outcome.keyId << '\n';
        return;
    case OpenPgpMailOutcome::KeyChanged:
        ctx.out << "openpgp-signature: key changed for " << outcome.signer << ", signed by " << outcome.fingerprint
                << '\n';
        return;
    }
}

int ShowCommand::run(CommandContext &ctx)
{
    // A first argument starting with -- is rejected rather than taken as an account address.
    if (ctx.args.size() != 2 || ctx.args.at(0).startsWith(QLatin1String("--")))
        return ctx.fail(QStringLiteral("usage: mailctl show ADDRESS MAILID"), 2);
    const QString &mailId = ctx.args.at(1);
    QSqlDatabase db;
    // openAccount returns a nonzero exit status once it has reported a failure; zero means db is
    // open.
    if (const int status = ListCommand::openAccount(ctx, ctx.args.at(0), &db))
        return status;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
    query.addBindValue(mailId);
    if (!query.exec())
        return ctx.fail(QStringLiteral("cannot read the mails of %1").arg(ctx.args.at(0).trimmed()));
    if (!query.next())
        return ctx.fail(QStringLiteral("no mail %1 in %2").arg(mailId, ctx.args.at(0).trimmed()));
    const QSqlRecord row = query.record();
    for (const QString &column : MailRecordTable::columns()) {
        // Content is skipped here and written last without flattening, so its line breaks stay as
        // stored.
        if (column != QLatin1String("content"))
            ctx.out << column << ": " << ListCommand::oneLine(row.value(column).toString()) << '\n';
    }
    printOpenPgp(ctx, OpenPgpMailOutcome::read(db, mailId));
    ctx.out << "content: " << row.value(QStringLiteral("content")).toString() << '\n';
    ctx.out.flush();
    return 0;
}

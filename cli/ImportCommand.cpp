/*
 * Implements mailctl import and export. import takes an account, a target folder and paths, runs
 * MailImport to completion and reports its summary. For the length of that run SIGINT and SIGTERM
 * are caught, so an interrupt cancels the import at its next progress report instead of ending the
 * process. export picks a folder and exactly one output form, runs MailExport and prints what it
 * wrote.
 */
#include "cli/ImportCommand.h"

#include "accounts/AccountAddress.h"
#include "app/ConfigSettings.h"
#include "accounts/MailRecordTable.h"
#include "retrieval/MailExport.h"
#include "retrieval/MailImport.h"
#include "retrieval/ReceiveRun.h"

#include <QObject>

#include <atomic>
#include <csignal>

namespace {

// Written only by the signal handler and read in the progress slot; the atomic keeps that shared
// access defined.
std::atomic<bool> interrupted{false};

extern "C" void onImportInterrupt(int)
{
    interrupted = true;
}

} // namespace

int ImportCommand::import(CommandContext &ctx)
{
    static const QString usage = QStringLiteral("usage: mailctl import ADDRESS [--folder inbox|drafts|sent|deleted] PATH...");
    QString address;
    QString folderName = QStringLiteral("inbox");
    QStringList paths;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        // The first bare word is the account and every later one a path; the folder defaults to
        // inbox.
        if (a == QLatin1String("--folder") && i + 1 < ctx.args.size())
            folderName = ctx.args.at(++i);
        else if (a.startsWith(QLatin1String("--")))
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"; %2").arg(a, usage), 2);
        else if (address.isEmpty())
            address = a;
        else
            paths << a;
    }
    if (address.isEmpty() || paths.isEmpty())
        return ctx.fail(usage, 2);
    // folderByName gives a negative value for an unknown name.
    const int folder = MailImport::folderByName(folderName);
    if (folder < 0)
        return ctx.fail(QStringLiteral("unknown folder \"%1\"; %2").arg(folderName, usage), 2);
    QString trimmed;
    QString reason;
    if (!AccountAddress::validate(address, &trimmed, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(address, reason));

    // Originals are kept unless the config flag turns them off.
    MailImport import(trimmed, folder, paths);
    import.setKeepOriginals(!ConfigSettings::flag(ConfigSettings::OriginalsOffKey));
    // Reset so an interrupt from an earlier run in the same process cannot cancel this one at
    // once.
    interrupted = false;
    struct sigaction action = {};
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    action.sa_handler = onImportInterrupt;
    sigemptyset(&action.sa_mask);
    // The old handlers are saved and restored right after run returns, so the interrupt handling
    // covers only the import.
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    // The handler only sets the flag; the cancel itself happens here, in the import's progress
    // callback.
    QObject::connect(&import, &MailImport::progress, &import, [&](qint64, qint64) {
        if (interrupted)
            import.cancel();
    });
    OperationResult result;
    QObject::connect(&import, &MailImport::finished, &import,
                     [&](const MailImport::Summary &, const OperationResult &outcome) { result = outcome; });
    const OperationResult started = import.run();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // A failure to start ends the command before any summary is read.
    if (!started)
        return ctx.fail(started.message);
    const MailImport::Summary summary = import.summary();
    for (const QString &where : summary.brokenFiles)
        ctx.out << "broken: " << where << '\n';
    if (!result)
        ctx.err << "mailctl: " << result.message << Qt::endl;
    ctx.out << "imported " << summary.imported << ", duplicates skipped " << summary.duplicates << ", broken "
            << summary.brokenFiles.size() << Qt::endl;
    // Status 1 if the outcome failed or any file was broken, even when other mails were imported.
    return result && summary.brokenFiles.isEmpty() ? 0 : 1;
}

int ImportCommand::exportMails(CommandContext &ctx)
{
    static const QString usage = QStringLiteral(
        "usage: mailctl export ADDRESS --folder inbox|locked|drafts|sent|deleted (--mbox FILE | --dir DIR) [MAILID...]");
    QString address;
    QString folderName;
    QString mbox;
    QString dir;
    QStringList ids;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        const bool hasValue = i + 1 < ctx.args.size();
        if (a == QLatin1String("--folder") && hasValue)
            folderName = ctx.args.at(++i);
        else if (a == QLatin1String("--mbox") && hasValue)
            mbox = ctx.args.at(++i);
        else if (a == QLatin1String("--dir") && hasValue)
            dir = ctx.args.at(++i);
        else if (a.startsWith(QLatin1String("--")))
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"; %2").arg(a, usage), 2);
        else if (address.isEmpty())
            address = a;
        else
            ids << a;
    }
    // "locked" exists only for export and maps to the encrypted box; other names go through the
    // import's folder table.
    const int folder = folderName == QLatin1String("locked") ? int(MailRecordTable::EncryptedBox)
                                                              : MailImport::folderByName(folderName);
    // Exactly one of --mbox and --dir must be given; --dir selects the EmlFolder format.
    if (address.isEmpty() || folder < 0 || mbox.isEmpty() == dir.isEmpty())
        return ctx.fail(usage, 2);
    QString trimmed;
    QString reason;
    if (!AccountAddress::validate(address, &trimmed, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(address, reason));
    MailExport exporter(trimmed, folder, ids, mbox.isEmpty() ? MailExport::Format::EmlFolder : MailExport::Format::Mbox,
                        mbox.isEmpty() ? dir : mbox);
    OperationResult result;
    QObject::connect(&exporter, &MailExport::finished, &exporter,
                     [&](int, const OperationResult &outcome) { result = outcome; });
    const OperationResult started = exporter.run();
    if (!started)
        return ctx.fail(started.message);
    // A failed outcome is reported, but the count of what was written is still printed before
    // status 1.
    if (!result)
        ctx.err << "mailctl: " << result.message << Qt::endl;
    ctx.out << exporter.written() << Qt::endl;
    return result ? 0 : 1;
}

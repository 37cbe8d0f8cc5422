/*
 * Carries out the keys subcommands of one account. Once the account database is open, run builds
 * the own-key holder over the Accounts folder's passphrase store and the peer-key table, then
 * dispatches on the action word, and each branch checks its own argument count. Passphrases are
 * read one line at a time from the input stream. Actions that need the own key go through
 * ensureOwnKey, which may create the key and try to publish it. Directory work goes through
 * KeyDirectory with the command's environment, and anything unmatched ends in the usage text with
 * status 2.
 */
#include "cli/KeysCommand.h"

#include "cli/ListCommand.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"
#include "secure/KeyDirectory.h"
#include "secure/OwnKeyPublication.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

namespace {

// Shown with status 2 for a missing action, wrong extra arguments or an unknown action word.
const char *const Usage =
    "usage: mailctl keys ADDRESS show|fingerprint|export [--secret]|import FILE|publish|lookup PEER|backup|restore";

// Backup passphrases are typed by people: short ones fall to guessing once
// the encrypted backup is out of the device.
constexpr int MinBackupPassphrase = 8;

// Reads one passphrase from the input, drops a trailing CR and passes the text on as UTF-8. At the
// end of input the result is empty: export --secret and restore refuse that, while import hands it
// on unchanged.
QByteArray passphraseLine(CommandContext &ctx)
{
    QString line = ctx.in.readLine();
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line.toUtf8();
}

// The own key, made on first need; a key made now is published when the
// account is enrolled with the service.
OperationResult ensureOwnKey(CommandContext &ctx, OwnOpenPgpKey &own)
{
    // A failed publication is only reported on stderr. The key is still usable, so the caller sees
    // the result of ensure alone.
    const OperationResult ready = own.ensure();
    if (ready) {
        OwnKeyPublication publication(ctx.env, QDir::current().filePath(QStringLiteral("Accounts")));
        const OperationResult published = publication.publishIfDueNow(own.address());
        if (!published)
            ctx.err << "mailctl: " << published.message << Qt::endl;
    }
    return ready;
}

} // namespace

int KeysCommand::run(CommandContext &ctx)
{
    QStringList args = ctx.args;
    // Both the address and the action are needed before anything is opened. The account is still
    // checked for an action word that turns out to be unknown.
    if (args.size() < 2)
        return ctx.fail(QString::fromLatin1(Usage), 2);
    const QString address = args.takeFirst().trimmed();
    const QString action = args.takeFirst();
    QSqlDatabase db;
    if (const int status = ListCommand::openAccount(ctx, address, &db))
        return status;
    const QString accountsFolder = QDir::current().filePath(QStringLiteral("Accounts"));
    FilePassphraseStore passphrases(accountsFolder);
    OwnOpenPgpKey own(accountsFolder, address, &passphrases);
    PeerKeyTable peers(db);
    // Done before any branch, so the SELECT in show and the pin and learn calls find the table
    // even on an account that never held a peer key.
    peers.ensureTable();

    if (action == QLatin1String("fingerprint") && args.isEmpty()) {
        const OperationResult ready = ensureOwnKey(ctx, own);
        if (!ready)
            return ctx.fail(ready.message);
        ctx.out << own.fingerprint() << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("show") && args.isEmpty()) {
        const OperationResult ready = ensureOwnKey(ctx, own);
        if (!ready)
            return ctx.fail(ready.message);
        ctx.out << "own\t" << address << '\t' << own.fingerprint() << '\n';
        QSqlQuery query(db);
        // Takes the pinned addresses in order and reads each one's record through peers. A
        // non-empty changedFingerprint is a different key learned later that waits to be accepted.
        query.exec(QStringLiteral("SELECT address FROM %1 ORDER BY address").arg(QLatin1String(PeerKeyTable::TableName)));
        while (query.next()) {
            const PeerKeyTable::Peer peer = peers.peer(query.value(0).toString());
            ctx.out << "peer\t" << peer.address << '\t' << peer.fingerprint;
            if (!peer.changedFingerprint.isEmpty())
                ctx.out << "\tchanged:" << peer.changedFingerprint;
            ctx.out << '\n';
        }
        ctx.out.flush();
        return 0;
    }
    if (action == QLatin1String("export")) {
        // Only exactly one extra argument equal to --secret selects the secret key. Anything else,
        // such as "--secret x", gives the usage with status 2.
        const bool secret = args.size() == 1 && args.first() == QLatin1String("--secret");
        if (!args.isEmpty() && !secret)
            return ctx.fail(QString::fromLatin1(Usage), 2);
        const OperationResult ready = ensureOwnKey(ctx, own);
        if (!ready)
            return ctx.fail(ready.message);
        if (!secret) {
            ctx.out << QString::fromLatin1(own.publicKey());
            ctx.out.flush();
            return 0;
        }
        // The secret key is re-protected from the stored passphrase to the one read here, and only
        // that armored copy is printed.
        const QByteArray passphrase = passphraseLine(ctx);
        if (passphrase.isEmpty())
            return ctx.fail(QStringLiteral("no passphrase on stdin"));
        const QByteArray armored = OpenPgpEngine::reprotected(own.secretKey(), own.passphrase(), passphrase);
        if (armored.isEmpty())
            return ctx.fail(QStringLiteral("the secret key of %1 could not be protected").arg(address));
        ctx.out << QString::fromLatin1(armored);
        ctx.out.flush();
        return 0;
    }
    if (action == QLatin1String("import") && args.size() == 1) {
        QFile file(args.first());
        if (!file.open(QIODevice::ReadOnly))
            return ctx.fail(QStringLiteral("cannot read \"%1\"").arg(args.first()));
        const QByteArray keyData = file.readAll();
        // An empty fingerprint means the file held no key OpenPgpEngine could read, so nothing is
        // pinned or replaced.
        const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
        if (fpr.isEmpty())
            return ctx.fail(QStringLiteral("\"%1\" holds no OpenPGP key").arg(args.first()));
        // A file with a secret part replaces the account's own key instead of pinning a peer. Its
        // passphrase is passed on even when the input has ended and it is empty.
        if (OpenPgpEngine::hasSecret(keyData)) {
            const QByteArray passphrase = passphraseLine(ctx);
            const OperationResult replaced = own.replace(keyData, passphrase);
            if (!replaced)
                return ctx.fail(replaced.message);
            ctx.out << "own\t" << address << '\t' << own.fingerprint() << Qt::endl;
            return 0;
        }
        // The public key is pinned once for each address it names. pin may refuse an address, and
        // only the accepted ones are printed: with two named addresses and one refused, one line
        // is printed and the status is 0.
        const QStringList named = OpenPgpEngine::addressesOf(keyData);
        int pinned = 0;
        for (const QString &peer : named) {
            if (peers.pin(peer, keyData, PeerKeyTable::Imported)) {
                ctx.out << "peer\t" << peer << '\t' << fpr << '\n';
                ++pinned;
            }
        }
        ctx.out.flush();
        if (pinned == 0)
            return ctx.fail(QStringLiteral("the key %1 names no address it can encrypt for").arg(fpr));
        return 0;
    }
    if (action == QLatin1String("publish") && args.isEmpty()) {
        // Published below in any case: not twice.
        const OperationResult ready = own.ensure();
        if (!ready)
            return ctx.fail(ready.message);
        KeyDirectory directory(ctx.env);
        const OperationResult published = directory.publishNow(address, own.publicKey());
        if (!published)
            return ctx.fail(published.message);
        // Reached only after the directory accepted the key, so a failed upload leaves nothing
        // marked as published.
        OwnKeyPublication::markPublished(accountsFolder, address, own.fingerprint());
        ctx.out << "published\t" << address << '\t' << own.fingerprint() << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("lookup") && args.size() == 1) {
        const QString peer = args.first().trimmed().toLower();
        KeyDirectory directory(ctx.env);
        QByteArray key;
        const OperationResult found = directory.lookupNow(address, peer, &key);
        if (!found)
            return ctx.fail(found.message);
        const QString fpr = OpenPgpEngine::fingerprintOf(key);
        // Never swapped silently: a key other than the pinned one is only
        // recorded as a change for the user to accept.
        switch (peers.learn(peer, key, PeerKeyTable::FromDirectory)) {
        case PeerKeyTable::Pinned:
            ctx.out << "pinned\t" << peer << '\t' << fpr << Qt::endl;
            return 0;
        case PeerKeyTable::Same:
            ctx.out << "same\t" << peer << '\t' << fpr << Qt::endl;
            return 0;
        case PeerKeyTable::Changed:
            // Prints the still-pinned fingerprint first and the looked-up one second. Status 3
            // sets this case apart from failures.
            ctx.out << "changed\t" << peer << '\t' << peers.peer(peer).fingerprint << '\t' << fpr << Qt::endl;
            return 3;
        case PeerKeyTable::Rejected:
            break;
        }
        // Reached only for Rejected, when the directory's key gives nothing this peer can be
        // encrypted to.
        return ctx.fail(QStringLiteral("the key %1 from the directory cannot encrypt for %2").arg(fpr, peer));
    }
    if (action == QLatin1String("backup") && args.isEmpty()) {
        // The length is checked before ensureOwnKey, so a short passphrase creates no key. size()
        // counts UTF-8 bytes: "äöüß" is four characters but eight bytes, and it passes.
        const QByteArray passphrase = passphraseLine(ctx);
        if (passphrase.size() < MinBackupPassphrase)
            return ctx.fail(QStringLiteral("the backup passphrase on stdin must have at least %1 characters")
                                .arg(MinBackupPassphrase));
        const OperationResult ready = ensureOwnKey(ctx, own);
        if (!ready)
            return ctx.fail(ready.message);
        // An empty result means sealing failed, and then nothing is sent to the service.
        const QByteArray backup = KeyDirectory::sealBackup(own, passphrase);
        if (backup.isEmpty())
            return ctx.fail(QStringLiteral("the secret key of %1 could not be encrypted").arg(address));
        KeyDirectory directory(ctx.env);
        const OperationResult stored = directory.storeBackupNow(address, backup);
        if (!stored)
            return ctx.fail(stored.message);
        ctx.out << "backed up\t" << address << '\t' << own.fingerprint() << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("restore") && args.isEmpty()) {
        const QByteArray passphrase = passphraseLine(ctx);
        if (passphrase.isEmpty())
            return ctx.fail(QStringLiteral("no passphrase on stdin"));
        KeyDirectory directory(ctx.env);
        QByteArray backup;
        // The backup is fetched first and only then opened with the passphrase. openBackup fills
        // own, and its fingerprint is printed as the restored key.
        const OperationResult fetched = directory.restoreNow(address, &backup);
        if (!fetched)
            return ctx.fail(fetched.message);
        const OperationResult restored = KeyDirectory::openBackup(backup, passphrase, &own);
        if (!restored)
            return ctx.fail(restored.message);
        ctx.out << "own\t" << address << '\t' << own.fingerprint() << Qt::endl;
        return 0;
    }
    return ctx.fail(QString::fromLatin1(Usage), 2);
}

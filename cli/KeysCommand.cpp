#include "cli/KeysCommand.h"

#include "cli/ListCommand.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

namespace {

const char *const Usage = "usage: mailctl keys ADDRESS show|fingerprint|export [--secret]|import FILE";

QByteArray passphraseLine(CommandContext &ctx)
{
    return ctx.in.readLine().toUtf8();
}

} // namespace

int KeysCommand::run(CommandContext &ctx)
{
    QStringList args = ctx.args;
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
    peers.ensureTable();

    if (action == QLatin1String("fingerprint") && args.isEmpty()) {
        const OperationResult ready = own.ensure();
        if (!ready)
            return ctx.fail(ready.message);
        ctx.out << own.fingerprint() << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("show") && args.isEmpty()) {
        const OperationResult ready = own.ensure();
        if (!ready)
            return ctx.fail(ready.message);
        ctx.out << "own\t" << address << '\t' << own.fingerprint() << '\n';
        QSqlQuery query(db);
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
        const bool secret = args.size() == 1 && args.first() == QLatin1String("--secret");
        if (!args.isEmpty() && !secret)
            return ctx.fail(QString::fromLatin1(Usage), 2);
        const OperationResult ready = own.ensure();
        if (!ready)
            return ctx.fail(ready.message);
        if (!secret) {
            ctx.out << QString::fromLatin1(own.publicKey());
            ctx.out.flush();
            return 0;
        }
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
        const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
        if (fpr.isEmpty())
            return ctx.fail(QStringLiteral("\"%1\" holds no OpenPGP key").arg(args.first()));
        if (OpenPgpEngine::hasSecret(keyData)) {
            const QByteArray passphrase = passphraseLine(ctx);
            const OperationResult replaced = own.replace(keyData, passphrase);
            if (!replaced)
                return ctx.fail(replaced.message);
            ctx.out << "own\t" << address << '\t' << own.fingerprint() << Qt::endl;
            return 0;
        }
        const QStringList named = OpenPgpEngine::addressesOf(keyData);
        int pinned = 0;
        for (const QString &peer : named) {
            if (peers.pin(peer, keyData)) {
                ctx.out << "peer\t" << peer << '\t' << fpr << '\n';
                ++pinned;
            }
        }
        ctx.out.flush();
        if (pinned == 0)
            return ctx.fail(QStringLiteral("the key %1 names no address it can encrypt for").arg(fpr));
        return 0;
    }
    return ctx.fail(QString::fromLatin1(Usage), 2);
}

#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class OwnOpenPgpKey;
class PeerKeyTable;

// The secure mail service as OpenPGP key directory, for one account's
// device token: publish the account's public key, look up a peer's, keep
// and fetch a backup of the secret key that only the user's passphrase
// opens (the service never sees it). Every call ends in exactly one signal.
// The ...Now() forms wait for it in a local event loop, for flows that
// already run one (the send flow, mailctl).
class KeyDirectory : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *PublishPath = "/MailServer/keyDirectory.action?op=publish&userMail=%1&publicKey=%2";
    static constexpr const char *LookupPath = "/MailServer/keyDirectory.action?op=lookup&userMail=%1&peerMail=%2";
    static constexpr const char *BackupPath = "/MailServer/keyDirectory.action?op=backup&userMail=%1&backup=%2";
    static constexpr const char *RestorePath = "/MailServer/keyDirectory.action?op=restore&userMail=%1";

    explicit KeyDirectory(const ClientEnvironment &env, QObject *parent = nullptr);

    // The service is configured and the account enrolled with it.
    static bool isAvailable(const ClientEnvironment &env, const QString &account);

    void publish(const QString &account, const QByteArray &publicKey);
    void lookup(const QString &account, const QString &peer);
    void storeBackup(const QString &account, const QByteArray &backup);
    void restore(const QString &account);

    OperationResult publishNow(const QString &account, const QByteArray &publicKey);
    OperationResult lookupNow(const QString &account, const QString &peer, QByteArray *publicKey);
    OperationResult storeBackupNow(const QString &account, const QByteArray &backup);
    OperationResult restoreNow(const QString &account, QByteArray *backup);

    // The account's secret key, protected by and encrypted with
    // `passphrase`; empty when the key does not open.
    static QByteArray sealBackup(const OwnOpenPgpKey &own, const QByteArray &passphrase);
    // Opens a backup with `passphrase` and makes it the account's key,
    // protected again by a fresh passphrase of the device's own.
    static OperationResult openBackup(const QByteArray &backup, const QByteArray &passphrase, OwnOpenPgpKey *own);

    // Looks up every address of `recipients` that has no pinned key and
    // pins what the directory knows; the addresses that got a key.
    QStringList learnMissing(const QString &account, const QStringList &recipients, PeerKeyTable *peers);

Q_SIGNALS:
    void signalPublished(const QString &account, const OperationResult &result);
    void signalLookedUp(const QString &account, const QString &peer, const OperationResult &result,
                        const QByteArray &publicKey);
    void signalBackupStored(const QString &account, const OperationResult &result);
    void signalRestored(const QString &account, const OperationResult &result, const QByteArray &backup);

private:
    ClientEnvironment m_env;
};

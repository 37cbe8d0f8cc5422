/*
 * Connects one account's device token to the secure mail service's key directory and turns each
 * request into exactly one signal. Each asynchronous call fills a path template with the account
 * and data and sends it through SecureService::get. When the reply finishes, it folds the service
 * outcome into one OperationResult, adding the KeyDirectoryAnswer check for lookup and restore.
 * The ...Now() forms connect a collector to that signal, start the call and spin a local event
 * loop until the signal arrives. sealBackup and openBackup use only the OpenPGP engine, never the
 * network.
 */
#include "secure/KeyDirectory.h"

#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"
#include "secure/KeyDirectoryAnswer.h"
#include "secure/SecureService.h"
#include "secure/ServiceToken.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace {

// Runs `call` and waits for the one signal it ends in.
template<typename Signal, typename Call>
void waitFor(KeyDirectory *directory, Signal signal, Call call)
{
    // quit is connected queued before call() runs, so a signal emitted even during call() still
    // stops the loop once exec() starts. User input stays excluded while the caller waits, but
    // timers and network replies still run.
    QEventLoop loop;
    QObject::connect(directory, signal, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    call();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

KeyDirectory::KeyDirectory(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

bool KeyDirectory::isAvailable(const ClientEnvironment &env, const QString &account)
{
    return env.hasService() && ServiceToken::exists(account);
}

void KeyDirectory::publish(const QString &account, const QByteArray &publicKey)
{
    const QString operation = QStringLiteral("publish the OpenPGP key of %1").arg(account);
    // The service takes the binary key; the armor would only make it longer.
    const QByteArray dearmored = OpenPgpEngine::primaryFingerprints(publicKey).size() == 1
        ? OpenPgpEngine::binaryPublicKey(publicKey)
        : QByteArray();
    // Zero or several primary keys, or an engine conversion that yields nothing, all land here.
    if (dearmored.isEmpty()) {
        // Emitted queued, so the single signal comes after publish() returns and still reaches
        // callers that connect afterwards.
        QMetaObject::invokeMethod(this, [=] {
            Q_EMIT signalPublished(account, OperationResult::failure(OperationResult::InvalidInput, operation,
                                                                     QStringLiteral("no public key")));
        }, Qt::QueuedConnection);
        return;
    }
    QNetworkReply *reply = SecureService::get(
        SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(PublishPath),
                           {account, QString::fromLatin1(KeyDirectoryAnswer::urlBase64(dearmored))}),
        account, this, m_env.policy);
    connect(reply, &QNetworkReply::finished, this, [=] {
        // deleteLater takes effect only back in the event loop, so the reply can still be read
        // below.
        reply->deleteLater();
        Q_EMIT signalPublished(account, SecureService::outcome(reply, SecureService::readReply(reply), operation));
    });
}

void KeyDirectory::lookup(const QString &account, const QString &peer)
{
    const QString operation = QStringLiteral("look up the OpenPGP key of %1").arg(peer);
    QNetworkReply *reply =
        SecureService::get(SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(LookupPath), {account, peer}), account, this, m_env.policy);
    connect(reply, &QNetworkReply::finished, this, [=] {
        reply->deleteLater();
        const QByteArray text = SecureService::readReply(reply);
        OperationResult result = SecureService::outcome(reply, text, operation);
        QByteArray key;
        QString fingerprint;
        QString problem;
        // The answer is checked only when the service outcome succeeded, and a failed check
        // becomes a protocol error with the reader's reason. key is empty on every failure,
        // because readLookup writes it only in its last step, and writes it empty then.
        if (result && !KeyDirectoryAnswer::readLookup(text, peer, &key, &fingerprint, &problem))
            result = OperationResult::failure(OperationResult::ProtocolError, operation, problem);
        Q_EMIT signalLookedUp(account, peer, result, key);
    });
}

void KeyDirectory::storeBackup(const QString &account, const QByteArray &backup)
{
    const QString operation = QStringLiteral("back up the OpenPGP key of %1").arg(account);
    QNetworkReply *reply = SecureService::get(
        SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(BackupPath),
                           {account, QString::fromLatin1(KeyDirectoryAnswer::urlBase64(backup))}),
        account, this, m_env.policy);
    connect(reply, &QNetworkReply::finished, this, [=] {
        reply->deleteLater();
        Q_EMIT signalBackupStored(account, SecureService::outcome(reply, SecureService::readReply(reply), operation));
    });
}

void KeyDirectory::restore(const QString &account)
{
    const QString operation = QStringLiteral("fetch the OpenPGP key backup of %1").arg(account);
    QNetworkReply *reply =
        SecureService::get(SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(RestorePath), {account}), account, this, m_env.policy);
    connect(reply, &QNetworkReply::finished, this, [=] {
        reply->deleteLater();
        const QByteArray text = SecureService::readReply(reply);
        OperationResult result = SecureService::outcome(reply, text, operation);
        QByteArray backup;
        QString problem;
        // backup is filled only when both the outcome and readBackup succeed.
        if (result && !KeyDirectoryAnswer::readBackup(text, &backup, &problem))
            result = OperationResult::failure(OperationResult::ProtocolError, operation, problem);
        Q_EMIT signalRestored(account, result, backup);
    });
}

OperationResult KeyDirectory::publishNow(const QString &account, const QByteArray &publicKey)
{
    OperationResult out;
    // The collector is connected first and in this thread, so it runs directly at emission and
    // sets out before the queued quit ends the loop. Disconnecting afterwards keeps later signals
    // from writing into this frame.
    auto keep = connect(this, &KeyDirectory::signalPublished, this,
                        [&](const QString &, const OperationResult &r) { out = r; });
    waitFor(this, &KeyDirectory::signalPublished, [&] { publish(account, publicKey); });
    disconnect(keep);
    return out;
}

OperationResult KeyDirectory::lookupNow(const QString &account, const QString &peer, QByteArray *publicKey)
{
    OperationResult out;
    // publicKey must be non-null: the collector writes it on every signal, empty on failure.
    auto keep = connect(this, &KeyDirectory::signalLookedUp, this,
                        [&](const QString &, const QString &, const OperationResult &r, const QByteArray &key) {
                            out = r;
                            *publicKey = key;
                        });
    waitFor(this, &KeyDirectory::signalLookedUp, [&] { lookup(account, peer); });
    disconnect(keep);
    return out;
}

OperationResult KeyDirectory::storeBackupNow(const QString &account, const QByteArray &backup)
{
    OperationResult out;
    auto keep = connect(this, &KeyDirectory::signalBackupStored, this,
                        [&](const QString &, const OperationResult &r) { out = r; });
    waitFor(this, &KeyDirectory::signalBackupStored, [&] { storeBackup(account, backup); });
    disconnect(keep);
    return out;
}

OperationResult KeyDirectory::restoreNow(const QString &account, QByteArray *backup)
{
    OperationResult out;
    // backup must be non-null for the same reason, and it comes back empty when the restore fails.
    auto keep = connect(this, &KeyDirectory::signalRestored, this,
                        [&](const QString &, const OperationResult &r, const QByteArray &b) {
                            out = r;
                            *backup = b;
                        });
    waitFor(this, &KeyDirectory::signalRestored, [&] { restore(account); });
    disconnect(keep);
    return out;
}

QByteArray KeyDirectory::sealBackup(const OwnOpenPgpKey &own, const QByteArray &passphrase)
{
    // Protected by the passphrase inside as well: opened, the backup is
    // still no bare secret key.
    const QByteArray protectedKey = OpenPgpEngine::reprotected(own.secretKey(), own.passphrase(), passphrase);
    // When the stored passphrase does not unlock the secret key, the reprotected key is empty and
    // so is the backup.
    return protectedKey.isEmpty() ? QByteArray() : OpenPgpEngine::encryptWithPassphrase(protectedKey, passphrase);
}

OperationResult KeyDirectory::openBackup(const QByteArray &backup, const QByteArray &passphrase, OwnOpenPgpKey *own)
{
    // own must be non-null: its address names the operation before any check runs.
    const QString operation = QStringLiteral("restore the OpenPGP key of %1").arg(own->address());
    QByteArray key;
    const OperationResult opened = OpenPgpEngine::decryptWithPassphrase(backup, passphrase, &key);
    // The engine's failure code is kept; only the reason text is replaced.
    if (!opened)
        return OperationResult::failure(opened.code, operation,
                                        QStringLiteral("the passphrase does not open the backup"));
    // Only a single primary key naming this account's address is taken, so another account's
    // backup or a bundle of keys is refused before anything changes.
    if (OpenPgpEngine::primaryFingerprints(key).size() != 1 || !OpenPgpEngine::keyNamesAddress(key, own->address()))
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("the backup holds no key of this account"));
    // The typed passphrase is not kept on the device: a random one of its
    // own protects the key from here on, as for a key made here.
    QByteArray random(32, Qt::Uninitialized);
    // 32 bytes are filled as eight 32-bit words, and unpadded base64 turns them into a
    // 43-character passphrase.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QByteArray local = random.toBase64(QByteArray::OmitTrailingEquals);
    const QByteArray reprotected = OpenPgpEngine::reprotected(key, passphrase, local);
    // The typed passphrase opened the outer encryption but not the key's own protection.
    if (reprotected.isEmpty())
        return OperationResult::failure(OperationResult::LoginFailed, operation,
                                        QStringLiteral("the passphrase does not unlock the key in the backup"));
    // The key is replaced only after every check has passed, and the replacement's result is the
    // call's result.
    return own->replace(reprotected, local);
}

QStringList KeyDirectory::learnMissing(const QString &account, const QStringList &recipients, PeerKeyTable *peers)
{
    QStringList learnt;
    // Without the service or an enrolled token, nothing is looked up and the list stays empty.
    if (!isAvailable(m_env, account))
        return learnt;
    for (const QString &address : recipients) {
        if (peers->peer(address).isKnown())
            continue;
        QByteArray key;
        // Known peers are skipped. Each other address is looked up in its own blocking loop, one
        // after another, and counts only when the lookup succeeded and the table reports the key
        // as pinned.
        if (lookupNow(account, address, &key) && peers->learn(address, key, PeerKeyTable::FromDirectory) == PeerKeyTable::Pinned)
            learnt << address;
    }
    return learnt;
}

/*
 * Publishes the account's own OpenPGP public key to the key directory whenever the fingerprint of
 * the key on disk differs from the one recorded in a mark file beside it. isDue() checks
 * enrollment, the key file and the mark. publishIfDue() sends the key through KeyDirectory,
 * records the fingerprint only on success and ends each call with one signalFinished().
 * publishIfDueNow() waits for that signal in a local event loop.
 */
#include "secure/OwnKeyPublication.h"

#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/PrivateFile.h"
#include "secure/KeyDirectory.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <memory>

namespace {

QString markPath(const QString &accountsFolder, const QString &account)
{
    return QDir(accountsFolder).filePath(account.trimmed() + QLatin1Char('/') + QLatin1String(OwnKeyPublication::MarkFile));
}

} // namespace

OwnKeyPublication::OwnKeyPublication(const ClientEnvironment &env, const QString &accountsFolder, QObject *parent)
    : QObject(parent)
    , m_env(env)
    , m_accountsFolder(accountsFolder)
    , m_directory(new KeyDirectory(env, this))
{
}

QString OwnKeyPublication::publishedFingerprint(const QString &accountsFolder, const QString &account)
{
    QFile file(markPath(accountsFolder, account));
    // A missing mark gives an empty string, which cannot match a real fingerprint, so the key
    // counts as never published.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A fingerprint is 40 or 64 hex digits; more is not ours.
    return QString::fromLatin1(file.read(128)).trimmed();
}

bool OwnKeyPublication::markPublished(const QString &accountsFolder, const QString &account, const QString &fingerprint)
{
    return PrivateFile::write(markPath(accountsFolder, account), fingerprint.toLatin1() + '\n');
}

QByteArray OwnKeyPublication::ownPublicKey(const QString &account, QString *fingerprint) const
{
    // Only the public half is needed: no passphrase, nothing unlocked.
    QFile file(QDir(m_accountsFolder).filePath(account.trimmed() + QStringLiteral("/openpgp-secret.asc")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray keyFile = file.readAll();
    *fingerprint = OpenPgpEngine::fingerprintOf(keyFile);
    // An empty fingerprint means the file held no readable key, and the empty result then makes
    // isDue() report false.
    return fingerprint->isEmpty() ? QByteArray() : OpenPgpEngine::publicKeyOf(keyFile);
}

bool OwnKeyPublication::isDue(const QString &account) const
{
    if (!KeyDirectory::isAvailable(m_env, account))
        return false;
    QString fingerprint;
    if (ownPublicKey(account, &fingerprint).isEmpty())
        return false;
    return publishedFingerprint(m_accountsFolder, account) != fingerprint;
}

void OwnKeyPublication::publishIfDue(const QString &account)
{
    QString fingerprint;
    const QByteArray publicKey = isDue(account) ? ownPublicKey(account, &fingerprint) : QByteArray();
    if (publicKey.isEmpty()) {
        // The signal is queued so it arrives after the caller has connected to it.
        // publishIfDueNow() depends on this, because its loop starts only after the call.
        QMetaObject::invokeMethod(this, [=] { Q_EMIT signalFinished(account, OperationResult::success(), false); },
                                  Qt::QueuedConnection);
        return;
    }
    // The handle sits in a shared pointer so the handler can disconnect itself once this account's
    // answer arrives; answers for other accounts leave it connected.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_directory, &KeyDirectory::signalPublished, this,
                          [=](const QString &published, const OperationResult &result) {
                              if (published != account)
                                  return;
                              disconnect(*connection);
                              // Not marked after a failure: the next chance tries again.
                              if (result)
                                  markPublished(m_accountsFolder, account, fingerprint);
                              Q_EMIT signalFinished(account, result, bool(result));
                          });
    m_directory->publish(account, publicKey);
}

OperationResult OwnKeyPublication::publishIfDueNow(const QString &account, bool *published)
{
    OperationResult out;
    bool sent = false;
    QEventLoop loop;
    // The loop quits only in this handler, so out and sent always hold this call's answer on
    // return. User input is held back while it waits.
    auto keep = connect(this, &OwnKeyPublication::signalFinished, &loop,
                        [&](const QString &, const OperationResult &result, bool wasPublished) {
                            out = result;
                            sent = wasPublished;
                            loop.quit();
                        },
                        Qt::QueuedConnection);
    publishIfDue(account);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(keep);
    if (published)
        *published = sent;
    return out;
}

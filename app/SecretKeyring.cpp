/*
 * Wraps qtkeychain jobs into blocking calls, keyed by entry name under one service name. Each job
 * runs in a nested event loop until it finishes. available() probes once and caches the answer
 * under a mutex, and read, write and remove consult it first. reset() clears the cache so that the
 * next call probes again.
 */
#include "app/SecretKeyring.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QEventLoop>
#include <QMutex>

#include <qt6keychain/keychain.h>

#include <optional>

namespace {

// This lock guards only the cached answer. The probe runs without it, so the lock is never held
// while a job waits.
QMutex mutex;
// A function-local static, created on first use.
std::optional<bool> &known()
{
    static std::optional<bool> answer;
    return answer;
}

// Runs the job to its end; its error.
QKeychain::Error run(QKeychain::Job &job)
{
    // Auto-delete is off because the job lives on the caller's stack. The loop returns only after
    // finished, so error() is read once the job is complete.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error();
}

// A probe key nobody writes: "not found" means a keyring answered.
constexpr const char *ProbeKey = "keyring-probe";

} // namespace

bool SecretKeyring::available()
{
    {
        QMutexLocker lock(&mutex);
        if (known())
            return *known();
    }
    // Without a session bus there is no desktop session to keep secrets
    // for; asking would start a bus (and a keyring nobody unlocks) of its own.
    bool answered = false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QKeychain::ReadPasswordJob job{QString::fromLatin1(ServiceName)};
        job.setKey(QLatin1String(ProbeKey));
        const QKeychain::Error error = run(job);
        // EntryNotFound counts as an answer: the probe key is never written, so only a working
        // keyring can report it missing.
        answered = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
        if (!answered)
            qCDebug(lcAccounts) << "no desktop keyring:" << job.errorString();
    }
    QMutexLocker lock(&mutex);
    // A failed probe is cached too, so later calls return false without asking again until
    // reset().
    known() = answered;
    return answered;
}

bool SecretKeyring::read(const QString &key, QByteArray *value)
{
    if (!available())
        return false;
    QKeychain::ReadPasswordJob job{QString::fromLatin1(ServiceName)};
    job.setKey(key);
    // Any error, including a missing entry, leaves *value untouched.
    if (run(job) != QKeychain::NoError)
        return false;
    *value = job.binaryData();
    return true;
}

bool SecretKeyring::write(const QString &key, const QByteArray &value)
{
    if (!available())
        return false;
    QKeychain::WritePasswordJob job{QString::fromLatin1(ServiceName)};
    job.setKey(key);
    job.setBinaryData(value);
    const QKeychain::Error error = run(job);
    if (error != QKeychain::NoError)
        qCDebug(lcAccounts) << "keyring write failed:" << job.errorString();
    return error == QKeychain::NoError;
}

bool SecretKeyring::remove(const QString &key)
{
    // With no keyring there is nothing to delete, which counts as done.
    if (!available())
        return true;
    QKeychain::DeletePasswordJob job{QString::fromLatin1(ServiceName)};
    job.setKey(key);
    const QKeychain::Error error = run(job);
    // A missing entry also counts as removed, so removing the same key twice succeeds.
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

void SecretKeyring::reset()
{
    QMutexLocker lock(&mutex);
    known().reset();
}

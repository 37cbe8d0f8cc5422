/*
 * Holds each account's private key in a process-wide table behind one mutex, with a deadline that
 * each keep or successful key() restarts. Expired entries are wiped and removed either when key()
 * finds them or by sweep. sweep is a single-shot timer on the application object that reschedules
 * itself while any entry remains. Every removal overwrites the bytes with OPENSSL_cleanse before
 * clearing them.
 */
#include "secure/LockKeySession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QTimer>

#include <atomic>

#include <openssl/crypto.h>

namespace {

struct Held
{
    QByteArray key;
    QDeadlineTimer idle;
};

QMutex mutex;
// Atomic because it is read and set without the mutex.
std::atomic<int> idleLimit{LockKeySession::IdleSeconds};
QHash<QString, Held> &held()
{
    static QHash<QString, Held> keys;
    return keys;
}

void wipe(QByteArray &key)
{
    if (!key.isEmpty())
        OPENSSL_cleanse(key.data(), size_t(key.size()));
    key.clear();
}

// Drops what idled out; runs again while anything is held.
void sweep()
{
    QMutexLocker lock(&mutex);
    for (auto it = held().begin(); it != held().end();) {
        if (it->idle.hasExpired()) {
            wipe(it->key);
            it = held().erase(it);
        } else {
            ++it;
        }
    }
    if (!held().isEmpty() && QCoreApplication::instance())
        QTimer::singleShot(LockKeySession::idleSeconds() * 1000, QCoreApplication::instance(), sweep);
}

} // namespace

void LockKeySession::keep(const QString &account, const QByteArray &privateKey)
{
    {
        QMutexLocker lock(&mutex);
        Held &h = held()[account];
        wipe(h.key);
        h.key = privateKey;
        // detach gives the held copy its own buffer, so a later wipe cleanses only the table's
        // bytes.
        h.key.detach();
        h.idle = QDeadlineTimer(qint64(idleSeconds()) * 1000);
    }
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
            // The timer is started on the application's thread, one second after the deadline, so
            // the entry has expired by the time sweep runs.
            QTimer::singleShot(idleSeconds() * 1000 + 1000, QCoreApplication::instance(), sweep);
        });
}

QByteArray LockKeySession::key(const QString &account)
{
    QMutexLocker lock(&mutex);
    auto it = held().find(account);
    if (it == held().end())
        return {};
    if (it->idle.hasExpired()) {
        wipe(it->key);
        held().erase(it);
        return {};
    }
    it->idle = QDeadlineTimer(qint64(idleSeconds()) * 1000);
    return it->key;
}

void LockKeySession::drop(const QString &account)
{
    QMutexLocker lock(&mutex);
    auto it = held().find(account);
    if (it != held().end()) {
        wipe(it->key);
        held().erase(it);
    }
}

void LockKeySession::dropAll()
{
    QMutexLocker lock(&mutex);
    for (Held &h : held())
        wipe(h.key);
    held().clear();
}

void LockKeySession::setIdleSeconds(int seconds)
{
    // Zero or negative settings become one second.
    idleLimit = qMax(1, seconds);
}

int LockKeySession::idleSeconds()
{
    return idleLimit;
}

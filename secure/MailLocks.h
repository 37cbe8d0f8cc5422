#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkReply;

// Locking received encrypted mail on the secure mail service and keeping
// the local "islock" flags in step with it. The mail view and `mailctl
// lock|unlock|locks` both drive this one use case.
//
// A mail is known to the service by its lock key, the name of its encrypted
// attachment ("encryptedattachname"); only mails with "isencrypt" take part.
// A lock state changes locally only after the service granted it, and then
// for every mail of the account carrying one of the keys.
//
// Every call ends in exactly one signal, also for input errors (then queued,
// never from inside the call). Several requests may be outstanding; each
// signal carries the keys it was about.
class MailLocks : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *LockPath = "/MailServer/lockMailManager.action?op=lockMail&userMail=%1&mailId=%2";
    static constexpr const char *UnlockPath = "/MailServer/lockMailManager.action?op=unlockMail&userMail=%1&mailId=%2";
    static constexpr const char *ListPath = "/MailServer/lockMailManager.action?op=list&userMail=%1";

    // Asks the service `env` names.
    explicit MailLocks(const ClientEnvironment &env, QObject *parent = nullptr);
    // Requests sent from now on go to the service `env` names.
    void setEnvironment(const ClientEnvironment &env) { m_env = env; }
    // Requests still waiting are dropped without a signal.
    ~MailLocks() override;

    // The keys joined with ",": no blanks, no trailing comma.
    static QString nameList(const QStringList &keys);
    // The keys split into the requests that carry them: the list travels
    // in the request line, which the service takes only up to 8 KiB, and a
    // request names at most MaxKeysPerRequest keys.
    static QList<QStringList> requestBatches(const QStringList &keys);
    static constexpr int MaxKeysPerRequest = 500;
    static constexpr int MaxNameListBytes = 6 * 1024;

    // The lock keys of the given local mails that can change to `locked`:
    // encrypted, with a key, and now in the other state. Unknown ids and
    // mails that are not encrypted are listed in `notEncrypted` (ids as
    // given) when asked for; repeated keys are dropped.
    static QStringList lockKeysOf(QSqlDatabase db, const QStringList &mailIds, bool locked,
                                  QStringList *notEncrypted = nullptr, QStringList *unknown = nullptr);

    // Sets "islock" of the encrypted mails carrying `keys`.
    static bool setLocalLockState(QSqlDatabase db, const QStringList &keys, bool locked);
    // Makes the local flags follow the service's list: a mail whose key is
    // listed is locked, every other is not. One transaction.
    static bool applyLockList(QSqlDatabase db, const QStringList &lockList);
    // The ids of the locked mails, newest first.
    static QStringList lockedMailIds(QSqlDatabase db);

    // Lock or unlock the mails with these keys for `address`. An empty key
    // list sends nothing and reports InvalidInput. Many keys go in several
    // requests, one after the other; each granted one changes its flags at
    // once, and the first refusal ends the call with its outcome.
    void lock(const QString &address, const QStringList &keys);
    void unlock(const QString &address, const QStringList &keys);
    // Fetches the account's lock list and applies it to the local flags.
    void syncLockList(const QString &address);

    // The wait the service asked for with its last refusal, in seconds.
    int retryAfterSeconds() const { return m_retryAfter; }

Q_SIGNALS:
    void signalLockFinished(const OperationResult &result, const QStringList &keys);
    void signalUnlockFinished(const OperationResult &result, const QStringList &keys);
    // `lockList` is the service's list without repeats (empty on failure).
    void signalGetSecurityListFinished(const OperationResult &result, const QStringList &lockList);

private:
    enum class Kind { Lock, Unlock, List };
    struct Call
    {
        Kind kind;
        QString address;
        QStringList keys;
        QString operation;
        QList<QStringList> batches;
        qsizetype next = 0;
    };
    void send(Kind kind, const QString &address, const QStringList &keys);
    void sendNext(const std::shared_ptr<Call> &call);
    void replied(const std::shared_ptr<Call> &call, QNetworkReply *reply);
    void report(Kind kind, const OperationResult &result, const QStringList &keys, bool queued);

    ClientEnvironment m_env;
    int m_retryAfter = 0;
};

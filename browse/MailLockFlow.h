#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QList>
#include <QObject>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class MailLocks;
class SecurityGate;

// Locking and unlocking received encrypted mail as the mail view, the
// standalone window and `mailctl lock|unlock|locks` ask for it: which
// answer (A-D) a request gets, the security gate in front of unlocking and
// of locked content, and the lock-list sync. The questions go to a
// SecurityGate; the flow decides.
//
// A request is about the account and folder it was made for, carried to its
// answer: a window that since turned to another account or folder applies
// nothing of it to its list. The local flags are written by MailLocks only
// after the service granted a request.
class MailLockFlow : public QObject
{
    Q_OBJECT

public:
    // How a settled request changes what is on show:
    // A - locked from the inbox; B - locked from anywhere else (a standalone
    // window); C - unlocked in the inbox; D - unlocked in the encrypted box,
    // which loses the mails.
    enum Answer { AnswerA, AnswerB, AnswerC, AnswerD };
    Q_ENUM(Answer)

    // Why the gate is asked.
    enum GateReason {
        OpenEncryptedBox, // a code must be set first; no attempts: offer the reset
        ShowLockedMail,   // a locked mail implies a code
        Unlock,           // a code must be set first
    };

    struct Outcome
    {
        QString account;
        int folder = 0;
        Answer answer = AnswerA;
        bool locked = false; // the state asked for
        QStringList keys;
        // The mail a standalone window asked about; empty for a selection.
        QSqlRecord recordUnderChange;
        OperationResult result;
    };

    // `gate` stays the caller's and must outlive the flow; the service is
    // the one `env` names.
    MailLockFlow(const ClientEnvironment &env, SecurityGate *gate, QObject *parent = nullptr);
    ~MailLockFlow() override;

    // The answer a lock or unlock request made from `folder` gets; none for
    // an unlock outside the inbox and the encrypted box.
    static std::optional<Answer> answerFor(bool lock, int folder);

    // Requests made from now on go to the service `env` names.
    void setEnvironment(const ClientEnvironment &env);

    // Asks the gate as `reason` needs for `account`; `then` gets whether it
    // passed. Whether the account has a code may have to come from the
    // service first: the call then returns at once and `then` follows with
    // the answer, unless `context` (not null) is gone by then. No event
    // loop runs inside the call.
    void passGate(const QString &account, GateReason reason, QObject *context,
                  const std::function<void(bool)> &then);
    // The gate in front of a locked mail, which implies a code: asks for it
    // at once; true when it passed.
    bool passLockedMailGate(const QString &account);

    // Lock or unlock the mails with `keys` of `account`, as seen in `folder`.
    // Asks what the request needs first (a code set before a lock from the
    // inbox; the gate before an unlock). False when nothing was sent: no
    // keys, no answer for the folder, or the user declined at once;
    // otherwise one signalLockSettled() follows, also when the request
    // waited for the service and the user then declined (Cancelled).
    bool lock(const QString &account, int folder, const QStringList &keys,
              const QSqlRecord &recordUnderChange = QSqlRecord());
    bool unlock(const QString &account, int folder, const QStringList &keys,
                const QSqlRecord &recordUnderChange = QSqlRecord());
    // Locks an unlocked mail, unlocks a locked one; only encrypted mails
    // with a lock key take part.
    bool toggle(const QString &account, int folder, const QSqlRecord &record,
                const QSqlRecord &recordUnderChange = QSqlRecord());

    // Fetches the account's lock list and applies it to the local flags;
    // one signalLockListSynced() follows.
    void syncLockList(const QString &account);
    // Asks the service whether the account has a security code when this
    // device does not know of one yet (another device may have set it);
    // a granted answer is recorded. Only for an enrolled device.
    void learnCodeState(const QString &account);
    // This device holds the service's token for the account.
    bool isEnrolled(const QString &account) const;
    // Both of the above for an enrolled device; nothing otherwise. Called
    // at start, after every retrieval and when a device enrolled.
    void followService(const QString &account);

    // A locked mail is sealed on disk: fills the record's sealed fields for
    // showing, asking the gate for the code when this session holds no key.
    // False when it stays closed. Records of mails that are not sealed pass.
    bool openSealed(const QString &account, QSqlRecord *record);
    // Seals and unseals the account's mails as their lock flags say, first
    // fetching the lock key when it is not kept yet; then `then`.
    void followSeals(const QString &account, const std::function<void()> &then);

    // Requests sent and not yet answered.
    int pendingCount() const { return int(m_pending.size()); }
    MailLocks *locks() const { return m_locks; }

Q_SIGNALS:
    void signalLockSettled(const MailLockFlow::Outcome &outcome);
    void signalLockListSynced(const QString &account, const OperationResult &result);

private:
    // Calls `then` with whether the account has a security code: at once
    // when this device knows it has one or cannot ask, otherwise when the
    // service answered (a yes is recorded).
    void whenCodeStateKnown(const QString &account, const std::function<void(bool)> &then);
    bool askForTheCode(const QString &account, GateReason reason);
    // Sends once `ask` allowed it; see lock() for what is returned.
    bool sendOnceAllowed(bool lock, const QString &account, int folder, const QStringList &keys,
                         const QSqlRecord &recordUnderChange,
                         const std::function<void(std::function<void(bool)>)> &ask);
    bool send(bool lock, const QString &account, int folder, const QStringList &keys,
              const QSqlRecord &recordUnderChange);
    void answered(bool lock, const OperationResult &result, const QStringList &keys);

    ClientEnvironment m_env;
    SecurityGate *m_gate;
    MailLocks *m_locks;
    QList<Outcome> m_pending;
};

Q_DECLARE_METATYPE(MailLockFlow::Outcome)

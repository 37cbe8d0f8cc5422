/*
 * Decides how a lock or unlock request for encrypted mail is gated and sent, then matches the
 * service's answer back to it. lock() and unlock(), and toggle() which picks one, either send at
 * once or go through sendOnceAllowed(), whose gate decision may come at once or after a service
 * call. send() records an Outcome in m_pending and hands the keys to MailLocks; answered() takes
 * the matching entry, brings the seals in line through followSeals() on success and emits
 * signalLockSettled(). syncLockList() shares the sealing step, and openSealed() the gate.
 */
#include "browse/MailLockFlow.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "browse/SecurityGate.h"
#include "secure/MailLocks.h"
#include "secure/LockKeySession.h"
#include "secure/MailSealer.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecurityCodeFlow.h"
#include "secure/SecurityCodeService.h"
#include "accounts/AccountSettingsStore.h"
#include "secure/ServiceToken.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

// Only "1" or "true", in any case and with spaces trimmed, count as on; anything else, an empty
// value included, is off.
bool isOn(const QVariant &v)
{
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true");
}

// What the flow reads of the account's security code, in one place.
bool codeKnownHere(const QString &account)
{
    return AccountSettingsStore(account).hasSecurityCode();
}

int attemptsLeft(const QString &account)
{
    return AccountSettingsStore(account).securityTriesLeft();
}

} // namespace

MailLockFlow::MailLockFlow(const ClientEnvironment &env, SecurityGate *gate, QObject *parent)
    : QObject(parent)
    , m_env(env)
    , m_gate(gate)
    , m_locks(new MailLocks(env, this))
{
    qRegisterMetaType<MailLockFlow::Outcome>();
    // Both MailLocks answers go to answered(), tagged with their direction so that a lock and an
    // unlock of the same keys are told apart.
    connect(m_locks, &MailLocks::signalLockFinished, this,
            [this](const OperationResult &result, const QStringList &keys) { answered(true, result, keys); });
    connect(m_locks, &MailLocks::signalUnlockFinished, this,
            [this](const OperationResult &result, const QStringList &keys) { answered(false, result, keys); });
}

MailLockFlow::~MailLockFlow() = default;

void MailLockFlow::setEnvironment(const ClientEnvironment &env)
{
    m_env = env;
    // MailLocks keeps its own environment, so both are updated; a later syncLockList() builds its
    // MailLocks from m_env.
    m_locks->setEnvironment(env);
}

std::optional<MailLockFlow::Answer> MailLockFlow::answerFor(bool lock, int folder)
{
    if (lock)
        return folder == MailRecordTable::Inbox ? AnswerA : AnswerB;
    if (folder == MailRecordTable::Inbox)
        return AnswerC;
    if (folder == MailRecordTable::EncryptedBox)
        return AnswerD;
    return std::nullopt;
}

void MailLockFlow::whenCodeStateKnown(const QString &account, const std::function<void(bool)> &then)
{
    // Both early answers call `then` before this returns; only the service path calls it later.
    if (codeKnownHere(account)) {
        then(true);
        return;
    }
    // Another device may have set it, or this one before it enrolled.
    if (!isEnrolled(account)) {
        then(false);
        return;
    }
    // One service object per question: its answer is about its own account
    // and reaches only its own continuation.
    auto *service = new SecurityCodeService(m_env.serviceBaseUrl, m_env.policy, this);
    // The service object deletes itself once it has answered; only a granted answer is stored as
    // having a code, and a refusal or failure reads as no code.
    connect(service, &SecurityCodeService::signalFinished, this,
            [service, account, then](SecurityCodeService::Call, const OperationResult &result) {
                service->deleteLater();
                if (result)
                    AccountSettingsStore(account).setHasSecurityCode(true);
                then(result.ok());
            });
    service->haveCode(account);
}

bool MailLockFlow::askForTheCode(const QString &account, GateReason reason)
{
    // With no tries left the code is not asked for: the gate is told whether the encrypted box was
    // being opened, and the answer is false.
    if (attemptsLeft(account) <= 0) {
        m_gate->tellNoAttemptsLeft(account, reason == OpenEncryptedBox);
        return false;
    }
    return m_gate->askForCode(account);
}

void MailLockFlow::passGate(const QString &account, GateReason reason, QObject *context,
                            const std::function<void(bool)> &then)
{
    const QPointer<QObject> alive(context);
    if (account.isEmpty() || !m_gate->ensureEnrolled(account)) {
        then(false);
        return;
    }
    if (reason == ShowLockedMail) {
        then(askForTheCode(account, reason));
        return;
    }
    // The liveness guard is checked only here, as only this path can answer after passGate has
    // returned.
    whenCodeStateKnown(account, [this, account, reason, alive, then](bool codeSet) {
        if (!alive)
            return;
        // Setting a new code is proof enough.
        then(codeSet ? askForTheCode(account, reason) : m_gate->askToSetCode(account));
    });
}

bool MailLockFlow::passLockedMailGate(const QString &account)
{
    // The same checks as passGate's ShowLockedMail path, without a continuation; && stops at the
    // first refusal.
    return !account.isEmpty() && m_gate->ensureEnrolled(account) && askForTheCode(account, ShowLockedMail);
}

bool MailLockFlow::sendOnceAllowed(bool lock, const QString &account, int folder, const QStringList &keys,
                                   const QSqlRecord &recordUnderChange,
                                   const std::function<void(std::function<void(bool)>)> &ask)
{
    struct State
    {
        bool inCall = true;
        bool decided = false;
        bool sent = false;
    };
    // Shared with the continuation, which may run inside ask() or long after this returns; inCall
    // tells the two apart.
    auto state = std::make_shared<State>();
    ask([this, state, lock, account, folder, keys, recordUnderChange](bool allowed) {
        state->decided = true;
        state->sent = allowed && send(lock, account, folder, keys, recordUnderChange);
        // Inside the call the return value carries the decision, and a request that went out is
        // reported by answered(); only a later refusal or failed send needs its own signal.
        if (state->inCall || state->sent)
            return;
        // Declined after the call returned true: the caller still hears
        // how the request ended.
        Outcome declined;
        declined.account = account;
        declined.folder = folder;
        declined.answer = answerFor(lock, folder).value_or(AnswerA);
        declined.locked = lock;
        declined.keys = keys;
        declined.recordUnderChange = recordUnderChange;
        declined.result = OperationResult::failure(OperationResult::Cancelled,
                                                   QStringLiteral("%1 for %2").arg(lock ? QStringLiteral("lock")
                                                                                        : QStringLiteral("unlock"),
                                                                                   account),
                                                   QStringLiteral("declined"));
        Q_EMIT signalLockSettled(declined);
    });
    // An ask() that answers false at once makes this return false; one still waiting for the
    // service makes it return true.
    state->inCall = false;
    // Still waiting for the service: one signalLockSettled() follows.
    return state->decided ? state->sent : true;
}

bool MailLockFlow::lock(const QString &account, int folder, const QStringList &keys,
                        const QSqlRecord &recordUnderChange)
{
    if (keys.isEmpty() || account.isEmpty())
        return false;
    // A lock from the inbox needs a code to open the box with later.
    if (folder != MailRecordTable::Inbox || codeKnownHere(account))
        return send(true, account, folder, keys, recordUnderChange);
    if (!m_gate->ensureEnrolled(account))
        return false;
    return sendOnceAllowed(true, account, folder, keys, recordUnderChange,
                           [this, account](const std::function<void(bool)> &allowed) {
                               whenCodeStateKnown(account, [this, account, allowed](bool codeSet) {
                                   // With no code known, the lock goes out only if the user sets
                                   // one now.
                                   allowed(codeSet || m_gate->askToSetCode(account));
                               });
                           });
}

bool MailLockFlow::unlock(const QString &account, int folder, const QStringList &keys,
                          const QSqlRecord &recordUnderChange)
{
    // A folder with no unlock answer is refused before the gate, so the user is not asked about a
    // request that cannot be sent.
    if (keys.isEmpty() || account.isEmpty() || !answerFor(false, folder))
        return false;
    return sendOnceAllowed(false, account, folder, keys, recordUnderChange,
                           [this, account](const std::function<void(bool)> &allowed) {
                               passGate(account, Unlock, this, allowed);
                           });
}

bool MailLockFlow::toggle(const QString &account, int folder, const QSqlRecord &record,
                          const QSqlRecord &recordUnderChange)
{
    // Only an encrypted mail with a lock key name takes part; its islock flag picks the direction,
    // and its one key is sent as a list of one.
    const QString key = record.value(QStringLiteral("encryptedattachname")).toString();
    if (!isOn(record.value(QStringLiteral("isencrypt"))) || key.isEmpty())
        return false;
    if (isOn(record.value(QStringLiteral("islock"))))
        return unlock(account, folder, {key}, recordUnderChange);
    return lock(account, folder, {key}, recordUnderChange);
}

bool MailLockFlow::send(bool lock, const QString &account, int folder, const QStringList &keys,
                        const QSqlRecord &recordUnderChange)
{
    const std::optional<Answer> answer = answerFor(lock, folder);
    // Enrolment is checked here too, because lock() can reach send() without having checked it.
    if (!answer || !m_gate->ensureEnrolled(account))
        return false;
    Outcome pending;
    pending.account = account;
    pending.folder = folder;
    pending.answer = *answer;
    pending.locked = lock;
    pending.keys = keys;
    pending.recordUnderChange = recordUnderChange;
    // The entry goes in before the request so that an answer, however soon it comes, finds it.
    m_pending.append(pending);
    if (lock)
        m_locks->lock(account, keys);
    else
        m_locks->unlock(account, keys);
    return true;
}

void MailLockFlow::answered(bool lock, const OperationResult &result, const QStringList &keys)
{
    // The first pending entry with the same direction and the same key list, in the same order,
    // takes the answer, so two identical requests are answered in the order sent; an answer that
    // matches none is dropped.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).locked != lock || m_pending.at(i).keys != keys)
            continue;
        Outcome outcome = m_pending.takeAt(i);
        outcome.result = result;
        if (!result && outcome.answer == AnswerC)
            qCDebug(lcBrowse) << "该邮件已经被解锁过" << result.message;
        // The flag is written to the record the outcome carries, and only when the service granted
        // the request.
        if (result && !outcome.recordUnderChange.isEmpty())
            outcome.recordUnderChange.setValue(QStringLiteral("islock"), lock ? 1 : 0);
        if (!result) {
            Q_EMIT signalLockSettled(outcome);
            return;
        }
        // On success the seals are brought in line before the signal goes out.
        followSeals(outcome.account, [this, outcome] { Q_EMIT signalLockSettled(outcome); });
        return;
    }
}

void MailLockFlow::syncLockList(const QString &account)
{
    // A MailLocks of its own, deleted after its answer, keeps this sync apart from the lock and
    // unlock answers on m_locks.
    auto *sync = new MailLocks(m_env, this);
    connect(sync, &MailLocks::signalGetSecurityListFinished, this,
            [this, sync, account](const OperationResult &result, const QStringList &) {
                sync->deleteLater();
                if (!result) {
                    qCDebug(lcBrowse) << result.message;
                    Q_EMIT signalLockListSynced(account, result);
                    return;
                }
                // As in answered(): a failed sync is reported at once, a good one after the seals
                // follow the new flags.
                followSeals(account, [this, account, result] { Q_EMIT signalLockListSynced(account, result); });
            });
    sync->syncLockList(account);
}

void MailLockFlow::learnCodeState(const QString &account)
{
    SecurityCodeFlow::learnWhetherCodeIsSet(account, m_env.serviceBaseUrl, m_env.policy, this);
}

bool MailLockFlow::isEnrolled(const QString &account) const
{
    return m_env.hasService() && ServiceToken::exists(account);
}

void MailLockFlow::followService(const QString &account)
{
    // Only an enrolled device asks: nothing here may prompt.
    if (!isEnrolled(account))
        return;
    syncLockList(account);
    learnCodeState(account);
}

void MailLockFlow::followSeals(const QString &account, const std::function<void()> &then)
{
    // A sealing problem is only logged; `then` runs whether or not sealing worked.
    auto follow = [account, then] {
        QString problem;
        if (!MailSealer::follow(account, &problem))
            qCDebug(lcBrowse) << "sealing locked mail:" << problem;
        then();
    };
    if (!MailSealer::lockKeyNeeded(account)) {
        follow();
        return;
    }
    // The lock key is fetched once; the mails are sealed when it came.
    QNetworkReply *reply = MailSealer::requestLockKey(m_env, account, this);
    // The mails are followed even when storing the key fails, so `then` still runs once the reply
    // finishes.
    connect(reply, &QNetworkReply::finished, this, [reply, account, follow] {
        QString problem;
        if (!MailSealer::storeLockKey(account, reply, &problem))
            qCDebug(lcBrowse) << "sealing locked mail:" << problem;
        reply->deleteLater();
        follow();
    });
}

bool MailLockFlow::openSealed(const QString &account, QSqlRecord *record)
{
    if (!MailSealer::isSealed(account, record->value(QStringLiteral("mailid")).toString()))
        return true;
    // The key idled out or was never fetched here: the code brings it.
    if (LockKeySession::key(account).isEmpty() && !passLockedMailGate(account))
        return false;
    return MailSealer::openRecord(account, record);
}

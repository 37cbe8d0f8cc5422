#include "browse/MailLockFlow.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "browse/SecurityGate.h"
#include "secure/MailLocks.h"
#include "secure/LockKeySession.h"
#include "secure/MailSealer.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecureService.h"
#include "secure/SecurityCodeFlow.h"
#include "secure/SecurityCodeService.h"
#include "accounts/AccountSettingsStore.h"
#include "app/TransportPolicy.h"
#include "secure/ServiceToken.h"

#include <QDebug>
#include <QEventLoop>

namespace {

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

// Asks the service, waiting for its answer, whether the account has a code
// this device has not heard of (set on another device, or before this one
// enrolled); records a yes. Only for an enrolled device.
bool codeKnownToService(const QString &account)
{
    if (SecureService::baseUrl().isEmpty() || !ServiceToken::exists(account))
        return false;
    SecurityCodeService service(SecureService::baseUrl(), TransportPolicy::fromSettings());
    bool has = false;
    QEventLoop loop;
    QObject::connect(&service, &SecurityCodeService::signalFinished, &loop,
                     [&](SecurityCodeService::Call, const OperationResult &result) {
                         has = result.ok();
                         loop.quit();
                     });
    service.haveCode(account);
    loop.exec();
    if (has)
        AccountSettingsStore(account).setHasSecurityCode(true);
    return has;
}

bool codeSet(const QString &account)
{
    return codeKnownHere(account) || codeKnownToService(account);
}

} // namespace

MailLockFlow::MailLockFlow(SecurityGate *gate, QObject *parent)
    : QObject(parent)
    , m_gate(gate)
    , m_locks(new MailLocks(this))
{
    qRegisterMetaType<MailLockFlow::Outcome>();
    connect(m_locks, &MailLocks::signalLockFinished, this,
            [this](const OperationResult &result, const QStringList &keys) { answered(true, result, keys); });
    connect(m_locks, &MailLocks::signalUnlockFinished, this,
            [this](const OperationResult &result, const QStringList &keys) { answered(false, result, keys); });
}

MailLockFlow::~MailLockFlow() = default;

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

bool MailLockFlow::passGate(const QString &account, GateReason reason)
{
    if (account.isEmpty() || !m_gate->ensureEnrolled(account))
        return false;
    // Setting a new code is proof enough.
    if (reason != ShowLockedMail && !codeSet(account))
        return m_gate->askToSetCode(account);
    if (attemptsLeft(account) <= 0) {
        m_gate->tellNoAttemptsLeft(account, reason == OpenEncryptedBox);
        return false;
    }
    return m_gate->askForCode(account);
}

bool MailLockFlow::lock(const QString &account, int folder, const QStringList &keys,
                        const QSqlRecord &recordUnderChange)
{
    if (keys.isEmpty() || account.isEmpty())
        return false;
    // A lock from the inbox needs a code to open the box with later.
    if (folder == MailRecordTable::Inbox && !codeKnownHere(account)
        && (!m_gate->ensureEnrolled(account) || (!codeKnownToService(account) && !m_gate->askToSetCode(account))))
        return false;
    return send(true, account, folder, keys, recordUnderChange);
}

bool MailLockFlow::unlock(const QString &account, int folder, const QStringList &keys,
                          const QSqlRecord &recordUnderChange)
{
    if (keys.isEmpty() || !answerFor(false, folder) || !passGate(account, Unlock))
        return false;
    return send(false, account, folder, keys, recordUnderChange);
}

bool MailLockFlow::toggle(const QString &account, int folder, const QSqlRecord &record,
                          const QSqlRecord &recordUnderChange)
{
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
    if (!answer || !m_gate->ensureEnrolled(account))
        return false;
    Outcome pending;
    pending.account = account;
    pending.folder = folder;
    pending.answer = *answer;
    pending.locked = lock;
    pending.keys = keys;
    pending.recordUnderChange = recordUnderChange;
    m_pending.append(pending);
    if (lock)
        m_locks->lock(account, keys);
    else
        m_locks->unlock(account, keys);
    return true;
}

void MailLockFlow::answered(bool lock, const OperationResult &result, const QStringList &keys)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).locked != lock || m_pending.at(i).keys != keys)
            continue;
        Outcome outcome = m_pending.takeAt(i);
        outcome.result = result;
        if (!result && outcome.answer == AnswerC)
            qCDebug(lcBrowse) << "该邮件已经被解锁过" << result.message;
        if (result && !outcome.recordUnderChange.isEmpty())
            outcome.recordUnderChange.setValue(QStringLiteral("islock"), lock ? 1 : 0);
        if (result)
            followSeals(outcome.account);
        Q_EMIT signalLockSettled(outcome);
        return;
    }
}

void MailLockFlow::syncLockList(const QString &account)
{
    auto *sync = new MailLocks(this);
    connect(sync, &MailLocks::signalGetSecurityListFinished, this,
            [this, sync, account](const OperationResult &result, const QStringList &) {
                sync->deleteLater();
                if (!result)
                    qCDebug(lcBrowse) << result.message;
                else
                    followSeals(account);
                Q_EMIT signalLockListSynced(account, result);
            });
    sync->syncLockList(account);
}

void MailLockFlow::learnCodeState(const QString &account)
{
    SecurityCodeFlow::learnWhetherCodeIsSet(account, SecureService::baseUrl(), TransportPolicy::fromSettings(), this);
}

bool MailLockFlow::isEnrolled(const QString &account)
{
    return !SecureService::baseUrl().isEmpty() && ServiceToken::exists(account);
}

void MailLockFlow::followService(const QString &account)
{
    // Only an enrolled device asks: nothing here may prompt.
    if (!isEnrolled(account))
        return;
    syncLockList(account);
    learnCodeState(account);
}

void MailLockFlow::followSeals(const QString &account)
{
    QString problem;
    if (!MailSealer::follow(account, &problem))
        qCDebug(lcBrowse) << "sealing locked mail:" << problem;
}

bool MailLockFlow::openSealed(const QString &account, QSqlRecord *record)
{
    if (!MailSealer::isSealed(account, record->value(QStringLiteral("mailid")).toString()))
        return true;
    // The key idled out or was never fetched here: the code brings it.
    if (LockKeySession::key(account).isEmpty() && !passGate(account, ShowLockedMail))
        return false;
    return MailSealer::openRecord(account, record);
}

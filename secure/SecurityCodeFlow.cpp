/*
 * Runs an account's security-code steps over one SecurityCodeService. Each step counts itself
 * pending and either refuses locally through a queued finish() or sends a call. The service's
 * answer returns through answered(), which updates the account's stored settings and then finishes
 * the step. setCode, resetCode and changeCode run a first step with m_then set to Store, and
 * answered() starts storeCode() only once that step is granted.
 */
#include "secure/SecurityCodeFlow.h"

#include "accounts/AccountSettingsStore.h"
#include "secure/SecurityCodeService.h"
#include "secure/ServiceToken.h"

#include <QDateTime>
#include <QTimer>

#include <iterator>

SecurityCodeFlow::SecurityCodeFlow(const QString &account, const QString &baseUrl, const TransportPolicy &policy,
                                   QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_service(new SecurityCodeService(baseUrl, policy, this))
{
    // Call and Step are numbered differently, so the call goes on as an int and answered() maps it
    // through its own table.
    connect(m_service, &SecurityCodeService::signalFinished, this,
            [this](SecurityCodeService::Call call, const OperationResult &result) { answered(int(call), result); });
}

SecurityCodeFlow::~SecurityCodeFlow()
{
    // A reply aborted while this goes must not reach a half-gone flow.
    m_service->disconnect(this);
}

int SecurityCodeFlow::triesLeft() const
{
    return AccountSettingsStore(m_account).securityTriesLeft();
}

// Example: current 3 with the service naming 1 left gives min(2, 1) = 1; with none named (-1) it
// gives 2; current 0 stays 0, never negative.
int SecurityCodeFlow::attemptsAfterRefusal(int current, int serviceTriesLeft, bool blocked)
{
    if (blocked)
        return 0;
    int left = qMax(0, current - 1);
    if (serviceTriesLeft >= 0)
        left = qMin(left, serviceTriesLeft);
    return left;
}

// Clears the previous refusal and wait so refusal() and retryAfterSeconds() show nothing stale
// while the step is out; finish() undoes the count.
void SecurityCodeFlow::start(Step)
{
    ++m_pending;
    m_refusal = NotRefused;
    m_retryAfter = 0;
}

// Counted as pending like a sent step, so finish() balances it. The answer is queued, so the
// caller sees the signal only after its call returns, in the same order as a service answer.
void SecurityCodeFlow::refuseHere(Step step, Refusal refusal, const QString &operation, const QString &why)
{
    start(step);
    m_then = Then::Nothing;
    const OperationResult result = OperationResult::failure(OperationResult::InvalidInput, operation, why);
    QTimer::singleShot(0, this, [this, step, result, refusal] { finish(step, result, refusal); });
}

void SecurityCodeFlow::finish(Step step, const OperationResult &result, Refusal refusal)
{
    m_pending = qMax(0, m_pending - 1);
    m_refusal = result ? NotRefused : refusal;
    // A sequence ends at its first refusal.
    if (!result)
        m_then = Then::Nothing;
    Q_EMIT signalStepAnswered(step, result);
}

// Network failures count as Unreachable before the service's word is looked at. The service's own
// word for too many codes or a block outranks a plain RateLimited outcome.
SecurityCodeFlow::Refusal SecurityCodeFlow::classify(const OperationResult &result) const
{
    switch (result.code) {
    case OperationResult::Ok:
        return NotRefused;
    case OperationResult::InvalidInput:
        return BadInput;
    case OperationResult::CannotConnect:
    case OperationResult::CertificateFailed:
    case OperationResult::TimedOut:
    case OperationResult::ProtocolError:
        return Unreachable;
    default:
        break;
    }
    if (m_service->lastWasTooManyCodes())
        return TooManyCodes;
    if (m_service->lastWasBlocked())
        return Blocked;
    if (result.code == OperationResult::RateLimited)
        return TooManyTries;
    return Refused;
}

void SecurityCodeFlow::requestCode(const QString &binding)
{
    start(RequestCode);
    m_then = Then::Nothing;
    AccountSettingsStore(m_account).setCodeSentAt(QDateTime::currentDateTime());
    m_service->requestVerificationCode(m_account, binding);
}

void SecurityCodeFlow::proveBinding(Purpose purpose, const QString &binding, const QString &verificationCode)
{
    const QString typed = binding.trimmed();
    const QString operation = QStringLiteral("check the verification code of %1").arg(typed);
    if (!SecurityCodeService::isDigits(verificationCode, VerificationCodeLength))
        return refuseHere(ProveBinding, BadInput, operation,
                          QStringLiteral("the code must be %1 digits").arg(VerificationCodeLength));
    if (purpose == Reset && typed != AccountSettingsStore(m_account).bindingAccount())
        return refuseHere(ProveBinding, WrongBinding, operation, QStringLiteral("not the stored binding account"));
    start(ProveBinding);
    m_then = Then::Nothing;
    // Kept for answered(), which stores m_binding as the binding account only when a Bind proof is
    // granted.
    m_purpose = purpose;
    m_binding = typed;
    m_service->verify(m_account, typed, verificationCode, purpose == Reset);
}

void SecurityCodeFlow::storeCode(const QString &newCode)
{
    if (!SecurityCodeService::isDigits(newCode, SecurityCodeLength))
        return refuseHere(StoreCode, BadInput, QStringLiteral("set the security code of %1").arg(m_account),
                          QStringLiteral("the code must be %1 digits").arg(SecurityCodeLength));
    start(StoreCode);
    m_then = Then::Nothing;
    m_service->setCode(m_account, newCode);
}

void SecurityCodeFlow::checkCode(const QString &code)
{
    const QString operation = QStringLiteral("check the security code of %1").arg(m_account);
    if (!SecurityCodeService::isDigits(code, SecurityCodeLength))
        return refuseHere(CheckCode, BadInput, operation,
                          QStringLiteral("the code must be %1 digits").arg(SecurityCodeLength));
    // Read before sending so answered() can lower the count from the value the user had; zero or
    // less refuses without asking.
    m_triesBefore = AccountSettingsStore(m_account).securityTriesLeft();
    if (m_triesBefore <= 0)
        return refuseHere(CheckCode, NoTriesLeft, operation, QStringLiteral("no try left"));
    start(CheckCode);
    m_then = Then::Nothing;
    m_service->checkCode(m_account, code);
}

void SecurityCodeFlow::setCode(const QString &binding, const QString &verificationCode, const QString &newCode)
{
    proveBinding(Bind, binding, verificationCode);
    // Set after proveBinding(), which clears m_then. If the proof was refused here, the queued
    // finish() clears it again, so no store follows.
    m_then = Then::Store;
    m_newCode = newCode;
}

void SecurityCodeFlow::resetCode(const QString &binding, const QString &verificationCode, const QString &newCode)
{
    proveBinding(Reset, binding, verificationCode);
    m_then = Then::Store;
    m_newCode = newCode;
}

void SecurityCodeFlow::changeCode(const QString &oldCode, const QString &newCode)
{
    checkCode(oldCode);
    m_then = Then::Store;
    m_newCode = newCode;
}

void SecurityCodeFlow::restoreTries()
{
    AccountSettingsStore(m_account).setSecurityTriesLeft(AccountSettingsStore::FullSecurityTries);
}

void SecurityCodeFlow::answered(int call, const OperationResult &result)
{
    static const Step steps[] = {RequestCode, ProveBinding, StoreCode, CheckCode};
    // HaveCode (4) lies past the table and is dropped.
    if (call < 0 || call >= int(std::size(steps)))
        return;
    const Step step = steps[call];
    Refusal refusal = classify(result);
    m_retryAfter = result ? 0 : m_service->retryAfterSeconds();
    AccountSettingsStore store(m_account);
    switch (SecurityCodeService::Call(call)) {
    case SecurityCodeService::Verify:
        if (result && m_purpose == Bind)
            store.setBindingAccount(m_binding);
        break;
    case SecurityCodeService::CheckCode:
        if (result) {
            if (m_triesBefore != AccountSettingsStore::FullSecurityTries)
                restoreTries();
        } else if (refusal == Blocked || refusal == TooManyTries) {
            // Example: 3 tries before becomes 1; 1 or 0 is left as it is.
            if (m_triesBefore > 1)
                store.setSecurityTriesLeft(1);
        } else if (refusal == Refused && result.code == OperationResult::PeerRefused) {
            const int left = attemptsAfterRefusal(m_triesBefore, m_service->triesLeft(), false);
            store.setSecurityTriesLeft(left);
            refusal = left > 0 ? WrongCode : NoTriesLeft;
        }
        break;
    case SecurityCodeService::SetCode:
        if (result) {
            store.setHasSecurityCode(true);
            if (store.securityTriesLeft() != AccountSettingsStore::FullSecurityTries)
                restoreTries();
        }
        break;
    default:
        break;
    }
    // Only the proof or the check of a sequence leads on to storing.
    const bool storeNext = result && m_then == Then::Store && (step == ProveBinding || step == CheckCode);
    // A code request answered mid-sequence must not cancel the pending store, so only other steps
    // clear m_then.
    if (step != RequestCode)
        m_then = Then::Nothing;
    finish(step, result, refusal);
    // storeNext was taken before finish(), which clears m_then on refusal; storing starts only
    // after the proof's or check's answer was emitted.
    if (storeNext)
        storeCode(m_newCode);
}

void SecurityCodeFlow::learnWhetherCodeIsSet(const QString &account, const QString &baseUrl,
                                             const TransportPolicy &policy, QObject *parent)
{
    // Only for an enrolled device, so that start-up never prompts.
    if (AccountSettingsStore(account).hasSecurityCode() || baseUrl.isEmpty() || !ServiceToken::exists(account))
        return;
    // Parented to `parent` so it goes with it if no answer arrives. The service is the
    // connection's context, so its deleteLater() also ends the connection.
    auto *service = new SecurityCodeService(baseUrl, policy, parent);
    connect(service, &SecurityCodeService::signalFinished, service,
            [service, account](SecurityCodeService::Call, const OperationResult &result) {
                if (result)
                    AccountSettingsStore(account).setHasSecurityCode(true);
                service->deleteLater();
            });
    service->haveCode(account);
}

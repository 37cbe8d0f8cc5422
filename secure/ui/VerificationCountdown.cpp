/*
 * Moves a set of send buttons between an enabled send label and a disabled countdown. setUp()
 * takes the opening state from the account's stored time of its last request. started() and
 * waitFor() begin a count on a one-second timer made when first needed, and tick() lowers the
 * count until the buttons come back on. requestAnswered() ties a request's outcome to that count
 * and to a page's tip.
 */
#include "secure/ui/VerificationCountdown.h"

#include "accounts/AccountSettingsStore.h"
#include "app/Language.h"
#include "app/OperationResult.h"
#include "secure/SecurityCodeFlow.h"
#include "secure/ui/SecurityCodeWords.h"

#include <QPushButton>
#include <QTimer>
#include <QToolButton>

VerificationCountdown::VerificationCountdown(const QList<QPushButton *> &buttons, QObject *parent)
    : QObject(parent)
{
    for (QPushButton *button : buttons)
        m_buttons << button;
}

void VerificationCountdown::setButtons(bool enabled, const QString &text)
{
    for (const QPointer<QPushButton> &button : std::as_const(m_buttons)) {
        if (!button)
            continue;
        button->setEnabled(enabled);
        button->setText(text);
    }
}

void VerificationCountdown::setUp(const QString &address)
{
    // A running count keeps its own text rather than being overwritten from the stored time.
    if (isCounting())
        return;
    if (AccountSettingsStore(address).secondsSinceCodeSent() > ResendSeconds)
        setButtons(true, Language::pair("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode"));
    else
        setButtons(false, Language::pair("securityCodeSet_tryAgainLater", "securityCodeSet_tryAgainLater"));
}

void VerificationCountdown::started()
{
    waitFor(ResendSeconds);
}

void VerificationCountdown::waitFor(int seconds)
{
    // At least 1, so a wait of 0 from the service still disables the buttons for one tick. A
    // second call while counting restarts from the new number on the same timer.
    m_countdown = qMax(1, seconds);
    setButtons(false, Language::pair("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds")
                          + QString::number(m_countdown));
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, &VerificationCountdown::tick);
    }
    m_timer->start();
}

void VerificationCountdown::requestAnswered(const SecurityCodeFlow &flow, const OperationResult &result, QToolButton *tip)
{
    // A sent code answers the earlier refusal: its tip is stale now.
    if (result) {
        tip->hide();
        return;
    }
    // The service sends codes only so often: the button waits as long as
    // the tip says.
    if (flow.retryAfterSeconds() > 0)
        waitFor(flow.retryAfterSeconds());
    const QString text = SecurityCodeWords::requestRefusalText(flow);
    if (!text.isEmpty())
        SecurityCodeWords::showTip(tip, text);
}

bool VerificationCountdown::isCounting() const
{
    return m_timer && m_timer->isActive();
}

void VerificationCountdown::tick()
{
    // Counting from 3, the buttons read 3, then 2, then 1, and the third tick turns them back on.
    if (m_countdown > 1) {
        --m_countdown;
        setButtons(false, Language::pair("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds")
                              + QString::number(m_countdown));
        return;
    }
    // Called from the timer's own signal: it goes once that returned.
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
    // Back to the default wait, with the timer gone, so isCounting() is false and the next
    // waitFor() builds a new one.
    m_countdown = ResendSeconds;
    setButtons(true, Language::pair("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode"));
}

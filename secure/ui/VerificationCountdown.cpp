#include "secure/ui/VerificationCountdown.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"

#include <QDateTime>
#include <QPushButton>
#include <QTimer>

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
    if (isCounting())
        return;
    if (getUserAccountInfo().secondsSinceCodeSent(address) > ResendSeconds)
        setButtons(true, Language::pair("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode"));
    else
        setButtons(false, Language::pair("securityCodeSet_tryAgainLater", "securityCodeSet_tryAgainLater"));
}

void VerificationCountdown::started(const QString &address)
{
    setButtons(false, Language::pair("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds")
                          + QString::number(ResendSeconds));
    getUserAccountInfo().writeAccountValue(
        address, QString::fromLatin1(getUserAccountInfo::SettingsTable), QStringLiteral("sendcodetime"),
        QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd(ddd) hh:mm:ss")));
    m_countdown = ResendSeconds;
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, &VerificationCountdown::tick);
    }
    m_timer->start();
}

void VerificationCountdown::waitAtLeast(int seconds)
{
    if (!isCounting() || seconds <= m_countdown)
        return;
    m_countdown = seconds;
    setButtons(false, Language::pair("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds")
                          + QString::number(m_countdown));
}

bool VerificationCountdown::isCounting() const
{
    return m_timer && m_timer->isActive();
}

void VerificationCountdown::tick()
{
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
    m_countdown = ResendSeconds;
    setButtons(true, Language::pair("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode"));
}

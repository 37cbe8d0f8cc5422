#pragma once

#include <QString>

// The questions MailLockFlow needs a person to answer. The window implements
// it with its dialogs; a headless caller answers without asking. Each call
// returns once answered (the window runs its dialog modally).
class SecurityGate
{
public:
    virtual ~SecurityGate() = default;

    // The device is enrolled with the secure service for `account`, or the
    // user enrolled it now; false when the user declined.
    virtual bool ensureEnrolled(const QString &account) = 0;
    // The account has no security code yet: true when the user set one now.
    virtual bool askToSetCode(const QString &account) = 0;
    // True when the user entered the right security code (the asking side
    // checks it and counts the attempts).
    virtual bool askForCode(const QString &account) = 0;
    // No attempts are left; `offerReset`: the box was being opened, so the
    // notice offers the way to resetting the code.
    virtual void tellNoAttemptsLeft(const QString &account, bool offerReset) = 0;
};

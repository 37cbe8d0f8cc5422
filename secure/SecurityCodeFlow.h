#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QObject>
#include <QString>

class SecurityCodeService;

// The one sequence of an account's security code: proving the binding
// account with a mailed (or texted) verification code, setting a first
// code, changing it after the old one was checked, resetting a forgotten
// one, and the local count of tries ("securitytimes") that follows the
// service's own. The three security-code dialogs, the mail view's prompt
// and the settings pages all drive it; they only collect input and show
// the outcome.
//
// Every step ends in exactly one signalStepAnswered(step, result), also for
// a refusal made before anything is sent (then queued). A sequence
// (setCode, resetCode, changeCode) answers each step it ran and stops at the
// first refused one. A refusal is classified in refusal(); the service's
// wait is in retryAfterSeconds(), the local tries in triesLeft().
// The service's base URL and the transport policy are handed in; codes
// never reach a log.
class SecurityCodeFlow : public QObject
{
    Q_OBJECT

public:
    enum Step { RequestCode, ProveBinding, CheckCode, StoreCode };
    Q_ENUM(Step)
    enum Refusal {
        NotRefused,
        BadInput,     // refused here: not the digits the service takes
        WrongBinding, // a reset names another binding account than the stored one
        WrongCode,    // the security code was wrong; triesLeft() > 0
        NoTriesLeft,  // wrong with no local try left, or none left before asking
        Blocked,      // the service refuses every try for retryAfterSeconds()
        TooManyCodes, // the service sends no code for retryAfterSeconds()
        TooManyTries, // the service takes no verification code for retryAfterSeconds()
        Unreachable,  // no judgement: the service could not be asked
        Refused,      // any other refusal (a wrong verification code, ...)
    };
    Q_ENUM(Refusal)
    enum Purpose { Bind, Reset };

    static constexpr int SecurityCodeLength = 4;
    static constexpr int VerificationCodeLength = 6;

    SecurityCodeFlow(const QString &account, const QString &baseUrl, const TransportPolicy &policy,
                     QObject *parent = nullptr);
    ~SecurityCodeFlow() override;

    QString account() const { return m_account; }

    // Sends a verification code to `binding`; records the moment, which
    // the resend wait counts from.
    void requestCode(const QString &binding);
    // Bind: `binding` becomes the account's binding account once proven.
    // Reset: `binding` must be the stored binding account.
    void proveBinding(Purpose purpose, const QString &binding, const QString &verificationCode);
    // Stores `newCode` once the service took it; needs a proof or a checked
    // code before, on the service's side.
    void storeCode(const QString &newCode);
    // Checks the code and keeps the local tries: full again when right,
    // one fewer (never more than the service still allows) when wrong, at
    // most one while the service blocks, so the code can be entered once
    // the wait is over. With no try left nothing is sent.
    void checkCode(const QString &code);

    // Whole sequences.
    void setCode(const QString &binding, const QString &verificationCode, const QString &newCode);
    void resetCode(const QString &binding, const QString &verificationCode, const QString &newCode);
    void changeCode(const QString &oldCode, const QString &newCode);

    // The local tries back to full (the settings page's delayed release).
    void restoreTries();

    bool isBusy() const { return m_pending > 0; }
    Refusal refusal() const { return m_refusal; }
    int retryAfterSeconds() const { return m_retryAfter; }
    int triesLeft() const;

    // The tries left after the service refused a code: one fewer than
    // `current`, and never more than the service itself still allows
    // (`serviceTriesLeft`, -1 when it named none; 0 when it blocked).
    static int attemptsAfterRefusal(int current, int serviceTriesLeft, bool blocked);

    // Start-up: when the account does not yet know of a code, asks the
    // service and records a granted answer. The asking object goes once the
    // answer came (or with `parent`).
    static void learnWhetherCodeIsSet(const QString &account, const QString &baseUrl, const TransportPolicy &policy,
                                      QObject *parent);

Q_SIGNALS:
    void signalStepAnswered(SecurityCodeFlow::Step step, const OperationResult &result);

private:
    enum class Then { Nothing, Store };
    void answered(int call, const OperationResult &result);
    void finish(Step step, const OperationResult &result, Refusal refusal);
    void refuseHere(Step step, Refusal refusal, const QString &operation, const QString &why);
    void start(Step step);
    Refusal classify(const OperationResult &result) const;

    QString m_account;
    SecurityCodeService *m_service = nullptr;
    // Steps sent and not yet answered (a code may be asked for while a
    // proof is on its way).
    int m_pending = 0;
    Purpose m_purpose = Bind;
    QString m_binding;
    QString m_newCode;
    Then m_then = Then::Nothing;
    int m_triesBefore = 0;
    Refusal m_refusal = NotRefused;
    int m_retryAfter = 0;
};

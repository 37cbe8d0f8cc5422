#pragma once

#include "app/OperationResult.h"

#include <QObject>
#include <QString>

class QNetworkReply;

// The security code of an account on the secure mail service and the
// verification codes that prove control of its binding account. The
// security-code dialogs and the settings dialog drive this one use case.
//
// Every call ends in exactly one signalFinished(call, result), also for input
// errors (then queued). A refusal carries the service's word in
// lastError() ("wrongSafeCode", "safeCodeBlocked", "proofRequired",
// "tooManyCodes", ...), the wait it asked for in retryAfterSeconds() and,
// for a wrong security code, the tries it still allows in triesLeft().
// Codes never reach a log.
class SecurityCodeService : public QObject
{
    Q_OBJECT

public:
    enum Call { RequestCode, Verify, SetCode, CheckCode, HaveCode };
    Q_ENUM(Call)

    static constexpr const char *RequestCodePath = "/MailServer/getValidate.action?phoneNumberOrMail=%1";
    static constexpr const char *VerifyPath =
        "/MailServer/validateUser.action?isSetMailOrPhone=%1&phoneNumberOrMail=%2&validateCode=%3&userMail=%4";
    static constexpr const char *SetCodePath = "/MailServer/lockMailManager.action?op=setUserSafeCode&userMail=%1&safeCode=%2";
    static constexpr const char *CheckCodePath = "/MailServer/lockMailManager.action?op=validSafeCode&userMail=%1&safeCode=%2";
    static constexpr const char *HaveCodePath = "/MailServer/lockMailManager.action?op=isHaveSafeCode&userMail=%1";

    static constexpr int SecurityCodeLength = 4;
    static constexpr int VerificationCodeLength = 6;
    // The local attempt counter "securitytimes" when full.
    static constexpr int FullAttempts = 5;

    explicit SecurityCodeService(QObject *parent = nullptr);
    ~SecurityCodeService() override;

    // Sends a verification code to `binding` (a mail address or a phone
    // number) for `account`.
    void requestVerificationCode(const QString &account, const QString &binding);
    // `reset` false: bind `binding` to the account (setting a first code);
    // true: prove the stored binding account (resetting a forgotten code).
    void verify(const QString &account, const QString &binding, const QString &code, bool reset);
    void setCode(const QString &account, const QString &code);
    void checkCode(const QString &account, const QString &code);
    void haveCode(const QString &account);

    QString lastError() const { return m_error; }
    int retryAfterSeconds() const { return m_retryAfter; }
    // -1 when the last reply named no count.
    int triesLeft() const { return m_triesLeft; }

    // Digits only, exactly `length` of them.
    static bool isDigits(const QString &text, int length);
    // The attempts left after the service refused a code: one fewer than
    // `current`, and never more than the service itself still allows
    // (`serviceTriesLeft`, -1 when it named none; 0 when it blocked).
    static int attemptsAfterRefusal(int current, int serviceTriesLeft, bool blocked);

    // The binding account as the settings dialog shows it: "abcde@x.com"
    // -> "abc***@x.com", "13812345678" -> "138******78".
    static QString maskBindingAccount(const QString &text);

    // Start-up check: when the account does not yet know of a code, asks
    // the service and records a granted answer ("havesetseccode"). Runs
    // only for an enrolled device, so that start-up never prompts; the
    // asking object is released when the answer came.
    static void checkHaveSetSecurityCode(const QString &address, QObject *parent);
    // "havesetseccode" of the account.
    static bool hasCodeLocally(const QString &address);
    // "securitytimes" of the account; the full count when unreadable.
    static int attemptsLeft(const QString &address);
    static void writeAttemptsLeft(const QString &address, int left);

    // The refusal was the service's block after too many wrong security
    // codes, or its limit on sent verification codes.
    bool lastWasBlocked() const { return m_error == QLatin1String("safeCodeBlocked"); }
    bool lastWasTooManyCodes() const { return m_error == QLatin1String("tooManyCodes"); }

Q_SIGNALS:
    void signalFinished(SecurityCodeService::Call call, const OperationResult &result);

private:
    void send(Call call, const QString &account, const QUrl &url, const QString &operation);
    void fail(Call call, const QString &operation, const QString &why);

    QString m_error;
    int m_retryAfter = 0;
    int m_triesLeft = -1;
};

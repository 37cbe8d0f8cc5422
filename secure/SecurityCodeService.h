#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QObject>
#include <QString>

class QNetworkReply;

// The service calls behind the security code of an account and the
// verification codes that prove control of its binding account, one call
// at a time; SecurityCodeFlow strings them together. The base URL and the
// transport policy are handed in.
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
    SecurityCodeService(const QString &baseUrl, const TransportPolicy &policy, QObject *parent = nullptr);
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
    // The binding account as the settings dialog shows it: "abcde@x.com"
    // -> "abc***@x.com", "13812345678" -> "138******78".
    static QString maskBindingAccount(const QString &text);

    // The refusal was the service's block after too many wrong security
    // codes, or its limit on sent verification codes.
    bool lastWasBlocked() const { return m_error == QLatin1String("safeCodeBlocked"); }
    bool lastWasTooManyCodes() const { return m_error == QLatin1String("tooManyCodes"); }

Q_SIGNALS:
    void signalFinished(SecurityCodeService::Call call, const OperationResult &result);

private:
    void send(Call call, const QString &account, const QUrl &url, const QString &operation);
    void fail(Call call, const QString &operation, const QString &why);

    QString m_baseUrl;
    TransportPolicy m_policy;
    QString m_error;
    int m_retryAfter = 0;
    int m_triesLeft = -1;
};

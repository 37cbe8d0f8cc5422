#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

// Enrolls this device for an account with the secure mail service: the
// service mails a 6-digit code to the address itself, and the code, sent
// back, buys a device token that ServiceToken keeps. Both the enrollment
// dialog and `mailctl service enroll` drive this one use case.
//
// Each start() ends in one signalCodeSent(), each finish() in one
// signalFinished(), also for input errors (then queued, never from inside
// the call). One call at a time: a call made while another waits fails with
// Busy.
//
// A service on this machine (started for local use with trust in the first
// enrollment) takes finish() with an empty code for an account that never
// enrolled; callers try that first when isLocalService() and fall back to
// the code when it is refused.
class ServiceEnrollment : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *StartPath = "/MailServer/enroll.action?op=start&userMail=%1";
    static constexpr const char *FinishPath = "/MailServer/enroll.action?op=finish&userMail=%1&code=%2";
    static constexpr int CodeLength = 6;
    // The service sends at most one code a minute to an address.
    static constexpr int ResendWaitSeconds = 60;

    // Enrolls with the service `env` names.
    explicit ServiceEnrollment(const ClientEnvironment &env, QObject *parent = nullptr);
    // A step still waiting is dropped without a signal.
    ~ServiceEnrollment() override;

    // Asks the service to mail a code to `address`.
    void start(const QString &address);
    // Sends the code (6 digits, or empty for a trusted local service); on
    // success the token is stored before signalFinished() reports Ok. A
    // refused code reports LoginFailed, a limit RateLimited.
    void finish(const QString &address, const QString &code);

    bool isBusy() const { return !m_pending.isNull(); }
    // The wait the service asked for with the last refusal, in seconds; 0
    // when it named none.
    int retryAfterSeconds() const { return m_retryAfter; }
    // What the service said with the last refusal (its "message"), or the
    // network's error when no answer came; for windows that show it quoted.
    QString lastDetail() const { return m_detail; }

    static bool isEnrolled(const QString &address);
    // True when the service's `baseUrl` names a loopback host.
    static bool isLocalService(const QString &baseUrl);
    // The secret a local service of this profile wants with every
    // enrollment: "service/enroll.secret" of the profile folder, which only
    // the profile's owner can read. Empty when there is none or the
    // service is not local; it then goes with no request.
    static QString localEnrollmentSecret(const QString &baseUrl);
    static constexpr const char *EnrollmentSecretFile = "service/enroll.secret";
    // Six ASCII digits, after trimming.
    static bool isCodeWellFormed(const QString &code);

Q_SIGNALS:
    void signalCodeSent(const OperationResult &result);
    void signalFinished(const OperationResult &result);

private:
    enum class Step { Start, Finish };
    // Checks what can be checked before the network; a failure is reported
    // through the step's signal and the call goes no further.
    bool admit(Step step, const QString &address, const QString &operation);
    void report(Step step, const OperationResult &result, bool queued);
    void replied(Step step, QNetworkReply *reply, const QString &address, const QString &operation);
    void publishOwnKey(const QString &address, const OperationResult &enrolled);

    QUrl enrollUrl(const char *pathTemplate, QStringList values) const;

    ClientEnvironment m_env;
    QPointer<QNetworkReply> m_pending;
    int m_retryAfter = 0;
    QString m_detail;
};

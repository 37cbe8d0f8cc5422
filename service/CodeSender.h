#pragma once

#include "service/ServiceConfig.h"

#include <QObject>
#include <QString>

class QThread;

// Sends verification codes: by mail through Codes/SmtpServer (STARTTLS when
// offered, certificates verified), or to a phone by running
// Codes/PhoneCommand with the number and the code as its two arguments (no
// shell). The work runs on a thread of its own, so a slow mail server holds
// up no request; callers hand a code over and return.
class CodeSender : public QObject
{
    Q_OBJECT

public:
    explicit CodeSender(const ServiceConfig &config);
    ~CodeSender() override;

    bool canMail() const { return !m_config.smtpHost.isEmpty(); }
    bool canPhone() const { return !m_config.phoneCommand.isEmpty(); }

    // Thread-safe; queued to the sender's thread.
    void sendMail(const QString &to, const QString &subject, const QString &text);
    void sendPhone(const QString &number, const QString &code);

Q_SIGNALS:
    // After each attempt, for tests and the log.
    void finished(bool ok);

private:
    void mailNow(const QString &to, const QString &subject, const QString &text);
    void phoneNow(const QString &number, const QString &code);

    ServiceConfig m_config;
    QThread *m_thread;
};

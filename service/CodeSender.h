#pragma once

#include "service/ServiceConfig.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QWaitCondition>


class QThread;

// Sends verification codes: by mail through Codes/SmtpServer (STARTTLS when
// offered, certificates verified, the relay login only over TLS), or to a
// phone by running Codes/PhoneCommand with the number and the code as its
// two arguments (no shell).
//
// Codes wait in one bounded queue (Codes/QueueLimit) and are sent by a fixed
// set of sender threads (Codes/Sessions), one code at a time each. A sender
// thread runs no event loop of its own: it takes the next code from the
// queue, so a code never starts inside another one's wait, and a flood of
// requests can open no more than that many SMTP sessions. A full queue
// refuses at once instead of growing: the caller answers "try later".
//
// stop() (also run by the destructor) takes no more codes, drops those
// still waiting, lets the sessions under way finish for up to the drain
// time and then cuts them off: it returns in bounded time whatever the relay
// does.
class CodeSender : public QObject
{
    Q_OBJECT

public:
    // What a client is told to wait when the queue is full: a few sessions'
    // worth of relay time.
    static constexpr int RetryAfterSeconds = 30;

    explicit CodeSender(const ServiceConfig &config);
    ~CodeSender() override;

    bool canMail() const { return !m_config.smtpHost.isEmpty(); }
    bool canPhone() const { return !m_config.phoneCommand.isEmpty(); }

    // Thread-safe. False, and nothing queued, when the queue is full or the
    // sender is stopping.
    bool sendMail(const QString &to, const QString &subject, const QString &text);
    bool sendPhone(const QString &number, const QString &code);

    void stop();

Q_SIGNALS:
    // After each attempt, from the sender thread, for tests and the log.
    void finished(bool ok);

private:
    struct Job
    {
        bool phone = false;
        QString to;
        QString subject;
        QString text;
    };

    bool enqueue(Job job);
    void serve();
    bool mailNow(const Job &job);
    bool phoneNow(const Job &job);

    const ServiceConfig m_config;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QQueue<Job> m_queue;
    bool m_stopping = false;
    QList<QThread *> m_threads;
};

/*
 * Hands verification codes to a fixed pool of threads through one mutex-guarded queue. sendMail()
 * and sendPhone() wrap a Job and enqueue() it, waking one thread. Each thread takes a job in
 * serve(), runs mailNow() or phoneNow() and emits finished(). The flag m_stopping, set by stop(),
 * both refuses new jobs and ends the serve() loops, and the destructor runs stop() before deleting
 * the threads.
 */
#include "service/CodeSender.h"
#include "app/LogCategories.h"

#include "app/TransportPolicy.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "compose/MimeText.h"
#include "compose/SmtpClient.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QProcess>
#include <QThread>

namespace {
// A code is worth little after its ten minutes; a hung helper is not waited for.
constexpr int PhoneCommandTimeoutMs = 30000;
// How often a wait for the phone helper looks whether the service stops.
constexpr int PhoneCommandPollMs = 100;
} // namespace

CodeSender::CodeSender(const ServiceConfig &config)
    : m_config(config)
{
    // At least one thread, even when codeSessions is 0 or less.
    const int sessions = qMax(1, m_config.codeSessions);
    for (int i = 0; i < sessions; ++i) {
        QThread *thread = QThread::create([this] { serve(); });
        thread->setObjectName(QStringLiteral("codeSender-%1").arg(i));
        m_threads.append(thread);
        thread->start();
    }
}

CodeSender::~CodeSender()
{
    stop();
    qDeleteAll(m_threads);
}

bool CodeSender::sendMail(const QString &to, const QString &subject, const QString &text)
{
    return enqueue({false, to, subject, text});
}

bool CodeSender::sendPhone(const QString &number, const QString &code)
{
    return enqueue({true, number, QString(), code});
}

bool CodeSender::enqueue(Job job)
{
    QMutexLocker locker(&m_mutex);
    // The limit is at least 1 as well; for example, with codeQueue at 5, a sixth waiting job is
    // refused until a thread takes one.
    if (m_stopping || m_queue.size() >= qMax(1, m_config.codeQueue))
        return false;
    m_queue.enqueue(std::move(job));
    // One job wakes one thread; threads that are already busy pick up the rest when they loop
    // back.
    m_wake.wakeOne();
    return true;
}

void CodeSender::stop()
{
    qsizetype dropped = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        dropped = m_queue.size();
        // Jobs still queued are dropped here under the lock, so no thread can take one after
        // stopping is set.
        m_queue.clear();
        m_wake.wakeAll();
    }
    if (dropped > 0)
        qCWarning(lcService).noquote() << "stopping: dropped" << dropped << "code messages not yet sent";
    // One deadline is shared by all the waits, so the drain time bounds the whole first pass, not
    // each thread.
    const QDeadlineTimer drain(qMax(0, m_config.drainMs));
    for (QThread *thread : std::as_const(m_threads))
        thread->wait(drain);
    // Past the drain time: every SMTP wait ends when its thread is asked
    // to stop, so this second wait is short.
    for (QThread *thread : std::as_const(m_threads)) {
        thread->requestInterruption();
        thread->quit();
    }
    for (QThread *thread : std::as_const(m_threads))
        thread->wait();
}

void CodeSender::serve()
{
    for (;;) {
        Job job;
        {
            QMutexLocker locker(&m_mutex);
            while (m_queue.isEmpty() && !m_stopping)
                m_wake.wait(&m_mutex);
            if (m_stopping)
                return;
            job = m_queue.dequeue();
        }
        const bool ok = job.phone ? phoneNow(job) : mailNow(job);
        Q_EMIT finished(ok);
    }
}

bool CodeSender::mailNow(const Job &job)
{
    SmtpClient client(m_config.smtpHost, m_config.smtpPort, SmtpClient::TcpConnection);
    client.setStartTlsWhenOffered(true);
    TransportPolicy policy;
    policy.extraCaFile = m_config.extraCaFile;
    client.setTransportPolicy(policy);
    client.setConnectionTimeout(10000);
    client.setResponseTimeout(30000);
    // This thread takes its jobs from the queue; a local event loop here
    // would have nothing to serve and could only let posted work in.
    client.setBlockingWaits(true);
    bool ok = client.connectToHost();
    // SmtpClient refuses the login on a channel STARTTLS did not encrypt.
    if (ok && !m_config.smtpUser.isEmpty())
        ok = client.login(m_config.smtpUser, m_config.smtpPassword, SmtpClient::AuthPlain);
    if (ok) {
        // The message is given the addresses of sender, recipient and body, all of which live in
        // this block until sendMail() has run.
        MimeMessage message;
        EmailAddress sender(m_config.smtpFrom, QStringLiteral("Secure mail service"));
        EmailAddress recipient(job.to);
        message.setSender(&sender);
        message.addRecipient(&recipient);
        message.setSubject(job.subject);
        MimeText body(job.text);
        message.addPart(&body);
        ok = client.sendMail(message, message.renderedText());
        if (ok)
            client.quit();
    }
    if (ok)
        qCInfo(lcService).noquote() << "code mail handed to" << m_config.smtpHost;
    else
        qCWarning(lcService).noquote() << "code mail failed:" << client.result().message;
    return ok;
}

bool CodeSender::phoneNow(const Job &job)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The number and the code go as separate arguments; standard output is discarded and errors go
    // to this process's stderr.
    process.start(m_config.phoneCommand, {job.to, job.text});
    bool ok = process.waitForStarted(PhoneCommandTimeoutMs);
    if (ok) {
        const QDeadlineTimer deadline(PhoneCommandTimeoutMs);
        bool done = false;
        while (!done && !deadline.hasExpired() && !QThread::currentThread()->isInterruptionRequested())
            done = process.waitForFinished(PhoneCommandPollMs) || process.state() == QProcess::NotRunning;
        if (!done) {
            // A process hung past the deadline or cut off by stop() is killed, given a second to
            // end and counted as a failure.
            process.kill();
            process.waitForFinished(1000);
            ok = false;
        }
    }
    // Success needs a started process that exited normally with code 0.
    ok = ok && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        qCInfo(lcService).noquote() << "phone code handed to the phone command";
    else
        qCWarning(lcService).noquote() << "phone command failed:" << process.errorString();
    return ok;
}

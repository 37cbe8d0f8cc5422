#include "service/CodeSender.h"
#include "app/LogCategories.h"

#include "app/TransportPolicy.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "compose/MimeText.h"
#include "compose/SmtpClient.h"

#include <QDebug>
#include <QProcess>
#include <QThread>

namespace {
// A code is worth little after its ten minutes; a hung helper is not waited for.
constexpr int PhoneCommandTimeoutMs = 30000;
} // namespace

CodeSender::CodeSender(const ServiceConfig &config)
    : m_config(config)
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("codeSender"));
    m_thread->start();
    moveToThread(m_thread);
}

CodeSender::~CodeSender()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void CodeSender::sendMail(const QString &to, const QString &subject, const QString &text)
{
    QMetaObject::invokeMethod(this, [this, to, subject, text] { mailNow(to, subject, text); }, Qt::QueuedConnection);
}

void CodeSender::sendPhone(const QString &number, const QString &code)
{
    QMetaObject::invokeMethod(this, [this, number, code] { phoneNow(number, code); }, Qt::QueuedConnection);
}

void CodeSender::mailNow(const QString &to, const QString &subject, const QString &text)
{
    SmtpClient client(m_config.smtpHost, m_config.smtpPort, SmtpClient::TcpConnection);
    client.setStartTlsWhenOffered(true);
    TransportPolicy policy;
    policy.extraCaFile = m_config.extraCaFile;
    client.setTransportPolicy(policy);
    client.setConnectionTimeout(10000);
    client.setResponseTimeout(30000);
    bool ok = client.connectToHost();
    if (ok && !m_config.smtpUser.isEmpty())
        ok = client.login(m_config.smtpUser, m_config.smtpPassword, SmtpClient::AuthPlain);
    if (ok) {
        MimeMessage message;
        EmailAddress sender(m_config.smtpFrom, QStringLiteral("Secure mail service"));
        EmailAddress recipient(to);
        message.setSender(&sender);
        message.addRecipient(&recipient);
        message.setSubject(subject);
        MimeText body(text);
        message.addPart(&body);
        ok = client.sendMail(message, message.renderedText());
        client.quit();
    }
    if (ok)
        qCInfo(lcService).noquote() << "code mail handed to" << m_config.smtpHost;
    else
        qCWarning(lcService).noquote() << "code mail failed:" << client.result().message;
    Q_EMIT finished(ok);
}

void CodeSender::phoneNow(const QString &number, const QString &code)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(m_config.phoneCommand, {number, code});
    bool ok = process.waitForStarted(PhoneCommandTimeoutMs);
    if (ok && !process.waitForFinished(PhoneCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        ok = false;
    }
    ok = ok && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        qCInfo(lcService).noquote() << "phone code handed to the phone command";
    else
        qCWarning(lcService).noquote() << "phone command failed:" << process.errorString();
    Q_EMIT finished(ok);
}

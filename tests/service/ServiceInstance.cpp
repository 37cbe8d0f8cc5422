/*
 * Runs the service binary as a child process for one test and talks HTTPS to it. The constructor
 * writes an INI file from a settings map, with baseSettings() supplying the shared defaults.
 * start() launches the binary with --config, sends its stderr to a log file and polls that file
 * for the listening line to learn the port the OS picked. stop() and stopWithin() end it with
 * SIGTERM and then SIGKILL. get() and raw() open a fresh TLS socket per call, so they need a
 * successful start(); until then the port stays 0 and every reply has status 0.
 */
#include "ServiceInstance.h"

#include "ServerHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

QMap<QString, QString> ServiceInstance::baseSettings(const ServerHarness &servers, const QString &dir)
{
    // The server certificate and key are expected in the same directory as the harness CA file.
    const QString tlsDir = QFileInfo(servers.caFile()).absolutePath();
    // Listening on port 0 lets the OS pick a free port, which start() later reads back from the
    // log.
    return {
        {QStringLiteral("Server/Listen"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("Server/Certificate"), tlsDir + QStringLiteral("/server.pem")},
        {QStringLiteral("Server/PrivateKey"), tlsDir + QStringLiteral("/server.key")},
        {QStringLiteral("Server/Threads"), QStringLiteral("2")},
        {QStringLiteral("Store/Url"), QStringLiteral("sqlite:") + dir + QStringLiteral("/store.sqlite")},
        {QStringLiteral("Keys/MasterKeyFile"), dir + QStringLiteral("/master.key")},
        {QStringLiteral("Codes/SmtpServer"), QStringLiteral("127.0.0.1:%1").arg(servers.smtpSubmissionPort())},
        {QStringLiteral("Codes/SmtpUser"), QStringLiteral("dave@tls.test")},
        {QStringLiteral("Codes/SmtpPassword"), servers.password(QStringLiteral("dave@tls.test"))},
        {QStringLiteral("Codes/SmtpFrom"), QStringLiteral("securemaild@test.local")},
        {QStringLiteral("Codes/ExtraCaFile"), servers.caFile()},
    };
}

ServiceInstance::ServiceInstance(const QString &dir, const QMap<QString, QString> &settings, const QString &caFile)
    : m_dir(dir)
    , m_caFile(caFile)
{
    // The counter numbers each instance within this test process, so several services sharing one
    // directory still get their own INI and log files.
    static int serial = 0;
    const QString name = QStringLiteral("securemaild-%1").arg(++serial);
    m_configFile = QDir(dir).filePath(name + QStringLiteral(".ini"));
    m_logFile = QDir(dir).filePath(name + QStringLiteral(".log"));
    QSettings ini(m_configFile, QSettings::IniFormat);
    // In IniFormat, QSettings stores a key such as Server/Listen as Listen in the [Server]
    // section.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
}

ServiceInstance::~ServiceInstance()
{
    stop();
}

bool ServiceInstance::start()
{
    // A test that aborts must not leave its service running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Appends rather than truncates; both start() and log() read the service's output from this
    // file.
    m_process.setStandardErrorFile(m_logFile, QIODevice::Append);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral(SECUREMAILD_PATH), {QStringLiteral("--config"), m_configFile});
    if (!m_process.waitForStarted(10000))
        return false;
    // Polls for up to 30 s, rereading the whole log each round. waitForFinished(50) is the pause
    // between rounds and also returns true if the service died before listening, which ends the
    // wait with false at once.
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch match = listening.match(log());
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        if (m_process.waitForFinished(50))
            return false;
    }
    return false;
}

void ServiceInstance::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first with 10 s to exit, then SIGKILL with 5 s more; a process that is not running
    // is left alone, so calling this twice or from the destructor is harmless.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ServiceInstance::stopWithin(int timeoutMs)
{
    // A service that has already exited, even cleanly, gives false here because there is nothing
    // left to stop.
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    if (m_process.waitForFinished(timeoutMs))
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

QString ServiceInstance::log() const
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

ServiceInstance::Reply ServiceInstance::get(const QByteArray &target, const QByteArray &token) const
{
    // Connection: close makes the server end the connection after its answer, which also ends
    // raw()'s read loop.
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return raw(request + "\r\n");
}

ServiceInstance::Reply ServiceInstance::raw(const QByteArray &request, int timeoutMs) const
{
    Reply reply;
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list, so only the harness CA is trusted for this connection.
    tls.setCaCertificates(QSslCertificate::fromPath(m_caFile));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    // The reply keeps status 0 when the handshake fails, including when start() never set the
    // port.
    if (!socket.waitForEncrypted(10000))
        return reply;
    socket.write(request);
    QByteArray data;
    const QDeadlineTimer deadline(timeoutMs);
    // Done when the server closes or the body of Content-Length is in.
    auto complete = [&data] {
        // For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", end is the index of the blank
        // line, at+17 skips the 17 characters of "\r\ncontent-length:", the value reads 5 and
        // size-end-4 gives 5 body bytes, so the read is complete. A Content-Length found only
        // after end lies in the body and is ignored.
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const qsizetype at = data.toLower().indexOf("\r\ncontent-length:");
        if (at < 0 || at > end)
            return false;
        const qsizetype lineEnd = data.indexOf("\r\n", at + 2);
        return data.size() - end - 4 >= data.mid(at + 17, lineEnd - at - 17).trimmed().toLongLong();
    };
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired() && !complete()) {
        // At least 1 ms is passed, so a deadline that has just expired never becomes a zero wait.
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        data += socket.readAll();
    }
    // Picks up bytes still buffered when the loop stopped on a close.
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.1 ") || split < 0)
        return reply;
    // After the 9 characters of "HTTP/1.1 ", the next 3 are the status code.
    reply.status = data.mid(9, 3).toInt();
    reply.headers = data.left(split);
    reply.body = data.mid(split + 4);
    // A body that is not a JSON object leaves json empty.
    reply.json = QJsonDocument::fromJson(reply.body).object();
    return reply;
}

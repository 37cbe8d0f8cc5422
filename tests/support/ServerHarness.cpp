/*
 * Reads the server description that the harness script wrote into harness.ini, and goes through
 * that script for everything that touches the servers. The factories return a harness even on
 * failure, keeping the reason in m_problem; unavailableReason() reports it before asking the
 * script for "status". Delivery, clearing, counting and doveadm all go through runScript(), which
 * passes the state folder as the second argument, feeds stdin, applies a one-minute limit to
 * starting and to finishing, and warns through qWarning on failure. The log tails feed the warning
 * that waitForMessages() prints.
 */
#include "ServerHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtDebug>

namespace {

// Delivering through doveadm takes well under a second; a minute covers a
// machine busy with parallel builds.
constexpr int ScriptTimeoutMs = 60000;

QString scriptPath()
{
    // MAILCLIENT_HARNESS_SCRIPT is a string literal supplied by the build.
    return QString::fromUtf8(MAILCLIENT_HARNESS_SCRIPT);
}

// Returns at most `lines` non-empty lines from the end of the file. A log that cannot be opened
// yields a note saying so instead of an empty string.
QString fileTail(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log at %1)").arg(path);
    // Logs of one test run stay small; the tail of the last 64 KiB is plenty.
    if (file.size() > 65536)
        file.seek(file.size() - 65536);
    // Empty lines are dropped, so they do not count toward `lines`. After a seek, the first line
    // may be cut short.
    const QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The start is clamped at 0: a log of 5 lines asked for 20 gives all 5.
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

}  // namespace

ServerHarness ServerHarness::fromEnvironment()
{
    const QString dir = qEnvironmentVariable("MAILCLIENT_HARNESS_DIR");
    // The returned harness has an empty m_stateDir, which makes runScript() refuse every command.
    if (dir.isEmpty()) {
        ServerHarness harness;
        harness.m_problem = QStringLiteral(
            "MAILCLIENT_HARNESS_DIR is not set; run this test through ctest, "
            "whose fixture \"mailservers\" starts the mail servers");
        return harness;
    }
    return fromStateDir(dir);
}

ServerHarness ServerHarness::fromStateDir(const QString &stateDir)
{
    ServerHarness harness;
    // The absolute, cleaned path gives the script the same folder whatever the working directory.
    harness.m_stateDir = QDir::cleanPath(QDir(stateDir).absolutePath());
    const QString iniPath = harness.m_stateDir + QStringLiteral("/harness.ini");
    if (!QFileInfo::exists(iniPath)) {
        harness.m_problem = QStringLiteral(
            "no mail servers: %1 is missing; run the test through ctest "
            "(fixture \"mailservers\") or start them with: %2 start %3")
                                .arg(iniPath, scriptPath(), harness.m_stateDir);
        return harness;
    }

    QSettings ini(iniPath, QSettings::IniFormat);
    harness.m_host = ini.value(QStringLiteral("server/host")).toString();
    harness.m_caFile = ini.value(QStringLiteral("server/ca_file")).toString();
    harness.m_maildirRoot = ini.value(QStringLiteral("server/maildir_root")).toString();
    harness.m_serverNames = ini.value(QStringLiteral("server/server_names"))
                                .toString()
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    harness.m_dovecotLog = ini.value(QStringLiteral("server/dovecot_log")).toString();
    harness.m_postfixLog = ini.value(QStringLiteral("server/postfix_log")).toString();
    // A missing or non-numeric port reads as 0.
    harness.m_pop3Port = quint16(ini.value(QStringLiteral("ports/pop3")).toUInt());
    harness.m_pop3sPort = quint16(ini.value(QStringLiteral("ports/pop3s")).toUInt());
    harness.m_submissionPort = quint16(ini.value(QStringLiteral("ports/smtp_submission")).toUInt());
    harness.m_smtpsPort = quint16(ini.value(QStringLiteral("ports/smtps")).toUInt());
    harness.m_plainPort = quint16(ini.value(QStringLiteral("ports/smtp_plain")).toUInt());
    harness.m_untrustedPort = quint16(ini.value(QStringLiteral("ports/smtp_untrusted")).toUInt());
    harness.m_smtpsUntrustedPort = quint16(ini.value(QStringLiteral("ports/smtps_untrusted")).toUInt());
    harness.m_imapPort = quint16(ini.value(QStringLiteral("ports/imap")).toUInt());
    harness.m_imapsPort = quint16(ini.value(QStringLiteral("ports/imaps")).toUInt());

    const int count = ini.beginReadArray(QStringLiteral("users"));
    for (int i = 0; i < count; ++i) {
        ini.setArrayIndex(i);
        harness.m_users.append({ini.value(QStringLiteral("address")).toString(),
                                ini.value(QStringLiteral("password")).toString(),
                                ini.value(QStringLiteral("maildir")).toString()});
    }
    ini.endArray();

    // Only these values are required. The IMAP ports, the untrusted ports, the maildir root and
    // the log paths may be missing without raising a problem. The values that were read are kept
    // even when a problem is recorded.
    if (ini.status() != QSettings::NoError || harness.m_host.isEmpty() || harness.m_caFile.isEmpty()
        || !harness.m_pop3Port || !harness.m_pop3sPort || !harness.m_submissionPort
        || !harness.m_smtpsPort || !harness.m_plainPort || harness.m_users.isEmpty()) {
        harness.m_problem = QStringLiteral("%1 is incomplete or unreadable").arg(iniPath);
    }
    return harness;
}

bool ServerHarness::isAvailable() const
{
    return unavailableReason().isEmpty();
}

QString ServerHarness::unavailableReason() const
{
    // A recorded problem is returned without running the script.
    if (!m_problem.isEmpty())
        return m_problem;
    QByteArray output;
    // Each call runs "status" anew. The script's output, which runScript() fills even on failure,
    // becomes part of the reason.
    if (!runScript({QStringLiteral("status"), m_stateDir}, {}, &output)) {
        return QStringLiteral("the mail servers of %1 are not running (%2)")
            .arg(m_stateDir, QString::fromUtf8(output.trimmed()));
    }
    return {};
}

// Returns the first user whose address matches exactly, compared case-sensitively. The pointer
// refers into m_users, or is null for an unknown address.
const ServerHarness::User *ServerHarness::findUser(const QString &address) const
{
    for (const User &user : m_users) {
        if (user.address == address)
            return &user;
    }
    return nullptr;
}

QString ServerHarness::password(const QString &address) const
{
    const User *user = findUser(address);
    // An unknown address gives an empty password.
    return user ? user->password : QString();
}

QString ServerHarness::maildir(const QString &address) const
{
    const User *user = findUser(address);
    return user ? user->maildir : QString();
}

bool ServerHarness::deliver(const QString &address, const QByteArray &message) const
{
    // The "-" argument makes the script read the message from stdin.
    return runScript({QStringLiteral("deliver"), m_stateDir, address, QStringLiteral("-")}, message,
                     nullptr);
}

bool ServerHarness::deliver(const QString &address, const QList<QByteArray> &messages) const
{
    // An empty list succeeds without running the script.
    if (messages.isEmpty())
        return true;
    QTemporaryDir batch;
    if (!batch.isValid())
        return false;
    QStringList arguments{QStringLiteral("deliver"), m_stateDir, address};
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Names are zero-padded to six digits, such as 000000.eml and 000001.eml, so they sort in
        // list order. Each QFile closes at the end of its iteration, so its content is written
        // before the script runs.
        QFile file(batch.filePath(QStringLiteral("%1.eml").arg(i, 6, 10, QLatin1Char('0'))));
        // A failed or short write aborts the whole batch. The temporary folder and its files are
        // removed when `batch` goes out of scope.
        if (!file.open(QIODevice::WriteOnly) || file.write(messages.at(i)) != messages.at(i).size())
            return false;
        arguments << file.fileName();
    }
    return runScript(arguments, {}, nullptr);
}

bool ServerHarness::isRequired()
{
    // Only the exact value "1" counts; any other value, or none, lets tests skip.
    return qEnvironmentVariable("MAILCLIENT_HARNESS_REQUIRED") == QLatin1String("1");
}

bool ServerHarness::clearMailbox(const QString &address) const
{
    return runScript({QStringLiteral("clear"), m_stateDir, address}, {}, nullptr);
}

bool ServerHarness::doveadm(const QStringList &arguments, QByteArray *output) const
{
    return runScript(QStringList{QStringLiteral("doveadm"), m_stateDir} + arguments, {}, output);
}

int ServerHarness::messageCount(const QString &address) const
{
    QByteArray output;
    // -1 when the script fails or prints something that is not an integer.
    if (!runScript({QStringLiteral("count"), m_stateDir, address}, {}, &output))
        return -1;
    bool ok = false;
    const int count = output.trimmed().toInt(&ok);
    return ok ? count : -1;
}

bool ServerHarness::waitForMessages(const QString &address, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    int have = -1;
    // The count is checked once more before the deadline test, so a count reached just as time
    // runs out still succeeds.
    while (true) {
        have = messageCount(address);
        if (have >= count)
            return true;
        // An unreadable count stops the wait at once instead of polling until the deadline.
        if (have < 0 || deadline.hasExpired())
            break;
        // qWait keeps this thread's event loop turning between the 200 ms polls.
        QTest::qWait(200);
    }
    // The warning shows the last count seen, which is -1 when counting failed.
    qWarning().noquote() << "ServerHarness:" << address << "has" << have << "messages, expected"
                         << count << "\nend of the Postfix log:\n" + postfixLogTail();
    return false;
}

QString ServerHarness::postfixLogTail(int lines) const
{
    return fileTail(m_postfixLog, lines);
}

QString ServerHarness::dovecotLogTail(int lines) const
{
    return fileTail(m_dovecotLog, lines);
}

bool ServerHarness::runScript(const QStringList &arguments, const QByteArray &input,
                              QByteArray *output) const
{
    // An empty state folder means no harness was found; the stored problem says why.
    if (m_stateDir.isEmpty()) {
        qWarning().noquote() << "ServerHarness:" << m_problem;
        return false;
    }
    QProcess process;
    process.start(scriptPath(), arguments);
    if (!process.waitForStarted(ScriptTimeoutMs)) {
        qWarning().noquote() << "ServerHarness: cannot run" << scriptPath() << process.errorString();
        return false;
    }
    // Input is written even when empty, and the write channel is closed so that the script sees
    // end of input.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(ScriptTimeoutMs)) {
        process.kill();
        // After kill, the process is waited for so that it is reaped before `process` goes out of
        // scope.
        process.waitForFinished();
        qWarning().noquote() << "ServerHarness:" << arguments.value(0) << "timed out";
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // The output is handed back even when the script fails, because unavailableReason() shows it.
    if (output)
        *output = out;
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // "status" failing is an answer, not a fault; everything else says why.
    if (!ok && arguments.value(0) != QLatin1String("status")) {
        qWarning().noquote() << "ServerHarness:" << arguments.join(QLatin1Char(' ')) << "failed:"
                             << QString::fromUtf8(err.trimmed());
    }
    return ok;
}

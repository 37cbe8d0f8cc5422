/*
 * Runs the mailctl named by $MAILCTL with MAILCLIENT_HOME set to the profile folder, plus any
 * extra entries. start() leaves the process to the caller; run() feeds stdin, waits for the end
 * and collects the output.
 */
#include "MailCtlProcess.h"

void MailCtlProcess::start(QProcess &process, const QString &home, const QStringList &args, const Environment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MAILCLIENT_HOME"), home);
    // Extra entries are inserted after MAILCLIENT_HOME, so an entry of that name replaces the home
    // folder.
    for (const auto &entry : extra)
        env.insert(entry.first, entry.second);
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("MAILCTL"), args);
}

MailCtlResult MailCtlProcess::run(const QString &home, const QStringList &args, const QByteArray &input,
                                  const Environment &extra, int timeoutMs)
{
    QProcess process;
    start(process, home, args, extra);
    process.write(input);
    process.closeWriteChannel();
    MailCtlResult result;
    // On a time-out the process is killed and reaped, and the result keeps status -1 with empty
    // output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash reports -1 instead of its exit code.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

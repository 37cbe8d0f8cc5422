/*
 * Finds the secure mail service through service.ini and reads codes mailed to a user straight from
 * the Maildir of the ServerHarness's Dovecot. Availability is decided once, in fromStateDir(): the
 * file must exist and name a base URL and a pid whose /proc entry exists, and any shortfall is
 * kept as m_problem. mailFiles() takes a snapshot of a user's message files, so that waitForCode()
 * can skip those that were there before the code was requested.
 */
#include "ServiceHarness.h"

#include "ServerHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

ServiceHarness ServiceHarness::fromEnvironment()
{
    const QString dir = qEnvironmentVariable("MAILCLIENT_SERVICE_DIR");
    if (dir.isEmpty()) {
        ServiceHarness harness;
        // With the variable unset, m_problem is set at once and no file is read.
        harness.m_problem = QStringLiteral("MAILCLIENT_SERVICE_DIR is not set (run under CTest)");
        return harness;
    }
    return fromStateDir(dir);
}

ServiceHarness ServiceHarness::fromStateDir(const QString &stateDir)
{
    ServiceHarness harness;
    const QString file = QDir(stateDir).filePath(QStringLiteral("service.ini"));
    if (!QFileInfo::exists(file)) {
        // The service is reported unavailable when service.ini is missing.
        harness.m_problem = QStringLiteral("no %1: the secureservice fixture did not start the service").arg(file);
        return harness;
    }
    QSettings ini(file, QSettings::IniFormat);
    harness.m_baseUrl = ini.value(QStringLiteral("service/base_url")).toString();
    harness.m_caFile = ini.value(QStringLiteral("service/ca_file")).toString();
    harness.m_logFile = ini.value(QStringLiteral("service/log")).toString();
    const QString pid = ini.value(QStringLiteral("service/pid")).toString();
    // The pid is checked only for having an entry under /proc, which is Linux-specific.
    if (harness.m_baseUrl.isEmpty() || pid.isEmpty() || !QFileInfo::exists(QStringLiteral("/proc/") + pid))
        harness.m_problem = QStringLiteral("the secure mail service of %1 is not running").arg(stateDir);
    return harness;
}

QStringList ServiceHarness::mailFiles(const ServerHarness &servers, const QString &address)
{
    const QString local = address.section(QLatin1Char('@'), 0, 0);
    const QString domain = address.section(QLatin1Char('@'), 1);
    const QDir maildir(QStringLiteral("%1/%2/%3/Maildir").arg(servers.maildirRoot(), domain, local));
    QStringList files;
    // Files in new/ are listed before those in cur/, each folder in QDir's default order.
    for (const QString &sub : {QStringLiteral("new"), QStringLiteral("cur")}) {
        const QDir folder(maildir.filePath(sub));
        for (const QString &name : folder.entryList(QDir::Files))
            files.append(folder.filePath(name));
    }
    return files;
}

QString ServiceHarness::waitForCode(const ServerHarness &servers, const QString &address, const QStringList &before,
                                    int timeoutMs)
{
    // Dovecot moves a message from new/ to cur/ once read; the unique part
    // of the name before ":" stays.
    auto key = [](const QString &path) { return QFileInfo(path).fileName().section(QLatin1Char(':'), 0, 0); };
    // Only the name part before ":" of the earlier files is kept, so a message counts as known
    // even after Dovecot moves it to cur/ and changes its flags.
    QStringList known;
    for (const QString &path : before)
        known.append(key(path));
    // The match is the first six digits that follow "is: " in the file.
    static const QRegularExpression codeLine(QStringLiteral("is: (\\d{6})"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QString &path : mailFiles(servers, address)) {
            if (known.contains(key(path)))
                continue;
            QFile file(path);
            // A file that cannot be opened is tried again in the next round.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QRegularExpressionMatch match = codeLine.match(QString::fromUtf8(file.readAll()));
            // The first new file that contains a code wins. New files without one are read again
            // in every round.
            if (match.hasMatch())
                return match.captured(1);
        }
        // The request that asks for the code may still be on its way out
        // through this thread's event loop: keep it turning.
        QTest::qWait(100);
    }
    // An empty string means no code arrived before the deadline.
    return {};
}

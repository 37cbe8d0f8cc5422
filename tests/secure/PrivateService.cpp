/*
 * Runs a securemaild process of its own for one test, from a config file in a temporary folder.
 * start copies every key of the shared service's ini, found through MAILCLIENT_SERVICE_DIR. It
 * points the store and master key at new files and applies the caller's overrides. It then polls
 * the process's log until a "listening on" line gives the base URL. The destructor stops the
 * process, and logTail reads the same log.
 */
#include "PrivateService.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

PrivateService::~PrivateService()
{
    // terminate is tried first with a 10-second wait, then kill, then up to 5 more seconds for the
    // process to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PrivateService::start(const QString &securemaild, const QMap<QString, QVariant> &overrides)
{
    if (!m_dir.isValid())
        return false;
    const QString sharedDir = qEnvironmentVariable("MAILCLIENT_SERVICE_DIR");
    const QString config = m_dir.filePath("securemaild.ini");
    {
        const QSettings shared(sharedDir + "/securemaild.ini", QSettings::IniFormat);
        QSettings own(config, QSettings::IniFormat);
        for (const QString &key : shared.allKeys())
            own.setValue(key, shared.value(key));
        own.setValue("Store/Url", "sqlite:" + m_dir.filePath("store.sqlite"));
        own.setValue("Keys/MasterKeyFile", m_dir.filePath("master.key"));
        // Overrides are applied last, so they win over both the shared settings and the store and
        // key paths.
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            own.setValue(it.key(), it.value());
    }
    // The output goes to a file, to be read back when a test fails.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath("securemaild.log"));
    m_process.start(securemaild, {"--config", config});
    static const QRegularExpression listening("listening on (127\\.0\\.0\\.1:\\d+)");
    QString log;
    const QDeadlineTimer deadline(30000);
    // The log is reread about every 100 ms for up to 30 seconds. The loop stops early if the
    // process exits, and the whole log is then printed as a warning.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QFile file(m_dir.filePath("securemaild.log"));
        if (file.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(file.readAll());
        const QRegularExpressionMatch match = listening.match(log);
        if (match.hasMatch()) {
            m_baseUrl = "https://" + match.captured(1);
            return true;
        }
        m_process.waitForFinished(100);
    }
    qWarning().noquote() << log;
    return false;
}

QString PrivateService::logTail(int lines) const
{
    QFile file(m_dir.filePath("securemaild.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList all = QString::fromUtf8(file.readAll()).split('\n');
    // qMax makes a log shorter than the requested lines come back whole; a trailing newline counts
    // as one empty line.
    return all.mid(qMax(0, int(all.size()) - lines)).join('\n');
}


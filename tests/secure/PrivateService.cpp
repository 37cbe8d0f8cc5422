#include "PrivateService.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSettings>

PrivateService::~PrivateService()
{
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
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            own.setValue(it.key(), it.value());
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(securemaild, {"--config", config});
    static const QRegularExpression listening("listening on (127\\.0\\.0\\.1:\\d+)");
    QByteArray log;
    while (m_process.waitForReadyRead(30000)) {
        log += m_process.readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch()) {
            m_baseUrl = "https://" + match.captured(1);
            // Later output is dropped so the pipe never fills.
            QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_process.readAll(); });
            return true;
        }
    }
    qWarning().noquote() << log;
    return false;
}

/*
 * Runs the peer script as a child process, given the CA file, the CA key and a temporary root
 * folder, and reads the two ports it prints. While it runs, the test writes the zone and the
 * documents under that root. start() must succeed before the ports mean anything; the destructor
 * ends the process.
 */
#include "DiscoveryPeers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

DiscoveryPeers::~DiscoveryPeers()
{
    // Closing stdin first gives the script up to 5 s to exit on its own before it is killed; the
    // second wait reaps the killed process.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DiscoveryPeers::start(const QString &caFile, const QStringList &certificateNames, QString *problem)
{
    // An empty zone is written before the process starts, so zone.json exists from the first query
    // on.
    if (!m_root.isValid() || !writeZone({})) {
        *problem = QStringLiteral("no temporary folder");
        return false;
    }
    // The CA key is looked for as ca.key in the same folder as the CA file.
    const QString caKey = QFileInfo(caFile).dir().filePath(QStringLiteral("ca.key"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Run as a program: its first line names the system Python, which has dnslib.
    m_process.start(QStringLiteral(MAIL_DISCOVERY_PEERS), QStringList{caFile, caKey, m_root.path()} + certificateNames);
    if (!m_process.waitForStarted()) {
        *problem = m_process.errorString();
        return false;
    }
    // Lines are read until both ports are nonzero, with up to 20 s per wait. Each line must have
    // exactly two words: "dns 53531" sets the DNS port, and any other first word sets the HTTPS
    // port. A port that does not parse gives 0 and keeps the loop going.
    while (m_dnsPort == 0 || m_httpsPort == 0) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(20000)) {
            *problem = QStringLiteral("the DNS and HTTPS peers did not start");
            return false;
        }
        if (!m_process.canReadLine())
            continue;
        const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
        if (words.size() != 2) {
            *problem = QStringLiteral("unexpected peer output");
            return false;
        }
        (words.first() == "dns" ? m_dnsPort : m_httpsPort) = words.last().toUShort();
    }
    return true;
}

bool DiscoveryPeers::writeZone(const QJsonObject &zone) const
{
    QFile f(m_root.filePath(QStringLiteral("zone.json")));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(QJsonDocument(zone).toJson()) > 0;
}

bool DiscoveryPeers::writeDocument(const QString &host, const QString &path, const QByteArray &body) const
{
    // The path is appended directly after the host, so host "a.test" with path "/x/y" gives
    // www/a.test/x/y; the missing folders are created first.
    const QString file = m_root.filePath(QStringLiteral("www/") + host + path);
    QFile f(file);
    return QDir().mkpath(QFileInfo(file).path()) && f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && f.write(body) == body.size();
}

void DiscoveryPeers::removeDocuments() const
{
    // Removes the whole www tree, every host at once.
    QDir(m_root.filePath(QStringLiteral("www"))).removeRecursively();
}

#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// discovery_peers.py run by a test: a DNS server answering from a zone the
// test writes, and an HTTPS host (certificate of the harness CA for the
// names given) serving the documents the test writes.
class DiscoveryPeers
{
public:
    ~DiscoveryPeers();

    // False with `problem` set when the peers did not come up.
    bool start(const QString &caFile, const QStringList &certificateNames, QString *problem);
    quint16 dnsPort() const { return m_dnsPort; }
    quint16 httpsPort() const { return m_httpsPort; }

    // The zone format of discovery_peers.py; read again for every query.
    bool writeZone(const QJsonObject &zone) const;
    bool writeDocument(const QString &host, const QString &path, const QByteArray &body) const;
    void removeDocuments() const;

private:
    QTemporaryDir m_root;
    QProcess m_process;
    quint16 m_dnsPort = 0;
    quint16 m_httpsPort = 0;
};

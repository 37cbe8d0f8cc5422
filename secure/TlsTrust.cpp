#include "secure/TlsTrust.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QFile>
#include <QSslSocket>

QList<QSslCertificate> TlsTrust::caCertificates(const QString &extraCaFile)
{
    // Reading the system's store parses every file of it (a tenth of a
    // second or more); it does not change while the program runs.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> certificates = system;
    if (extraCaFile.isEmpty())
        return certificates;
    QFile file(extraCaFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcSecure).noquote() << "extra CA file not readable:" << extraCaFile << file.errorString();
        return certificates;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty())
        qCDebug(lcSecure).noquote() << "extra CA file holds no PEM certificate:" << extraCaFile;
    certificates += extra;
    return certificates;
}

QSslConfiguration TlsTrust::configuration(const QString &extraCaFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates(caCertificates(extraCaFile));
    return config;
}

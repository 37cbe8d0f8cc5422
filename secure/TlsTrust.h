#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The one trust store of every TLS client in the program (secure mail
// service, SMTP, POP3): the system's CA certificates plus those of an extra
// PEM file handed in (Security/ExtraCaFile of config.ini, read at the top
// into TransportPolicy), so private or test CAs are trusted without ever
// turning verification off.
class TlsTrust
{
public:
    // System CAs followed by the extra file's certificates. The file is read
    // on every call (relative paths resolve in the profile folder); a missing
    // or unreadable file, or one without certificates, writes a debug line and
    // leaves the system CAs alone.
    static QList<QSslCertificate> caCertificates(const QString &extraCaFile);

    // Client configuration: TLS 1.2 or newer, peer verification required,
    // caCertificates(extraCaFile) as the only CA list. Hand it to
    // QNetworkRequest::setSslConfiguration or QSslSocket::setSslConfiguration
    // before connecting; the host name check stays with the socket.
    static QSslConfiguration configuration(const QString &extraCaFile);
};

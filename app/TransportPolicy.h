#pragma once

#include "app/ConnectTo.h"

#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

// What a network client of the core needs to know about trust and routing,
// handed to it rather than read by it: the PEM file of extra CA certificates
// (empty: the system's CAs only) and the connection redirections. Protocol
// code (SMTP, POP3, the service client) takes a policy; only the layer that
// wires a use case reads the program's settings through fromSettings().
struct TransportPolicy
{
    QString extraCaFile;
    QList<ConnectTo::Entry> redirections;
    // Host names (lower case) the user allowed to get a password over a
    // plain channel, each chosen with a warning; everyone else gets it only
    // over TLS.
    QStringList plainAllowedHosts;

    // Security/ExtraCaFile and Security/PlainAllowedServers of config.ini and
    // MAILCLIENT_CONNECT_TO.
    static TransportPolicy fromSettings();

    // TLS 1.2 or newer, peer verification required, the system CAs plus the
    // extra file's.
    QSslConfiguration sslConfiguration() const;
    // Where a connection meant for host:port goes.
    ConnectTo::Target resolve(const QString &host, quint16 port) const;
    // Whether a password may go to `host` without TLS.
    bool allowsPlain(const QString &host) const;
};

#pragma once

#include "app/TransportPolicy.h"

#include <QByteArray>
#include <QString>

// What the use cases need to know of the program's settings, read once by
// the layer that wires them (the windows, mailctl) and handed in, so that
// core code never reads config.ini itself and a test states its values.
struct ClientEnvironment
{
    TransportPolicy policy;
    // Decrypts the account passwords kept in the account databases.
    QByteArray storedValueKey;
    // The secure mail service, without a trailing "/"; empty when none is
    // configured.
    QString serviceBaseUrl;
    // Addresses of this domain receive over POP3 with implicit TLS.
    QString tlsProviderDomain;
    // A retrieval keeps each mail's original text.
    bool keepOriginals = true;

    bool hasService() const { return !serviceBaseUrl.isEmpty(); }

    // The one place that reads config.ini (and MAILCLIENT_CONNECT_TO) for
    // the use cases; only the top layers call it.
    static ClientEnvironment fromConfig();
    // `url` as serviceBaseUrl wants it: trimmed, without trailing "/".
    static QString normalizedBaseUrl(const QString &url);
};

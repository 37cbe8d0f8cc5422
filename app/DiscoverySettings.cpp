/*
 * Reads the discovery overrides from the configuration. Any missing value, or one outside 1–65535,
 * keeps the defaults: the system resolver on port 53 and HTTPS on 443.
 */
#include "app/DiscoverySettings.h"

#include "app/ConfigSettings.h"

DiscoverySettings DiscoverySettings::fromConfig()
{
    DiscoverySettings s;
    const QString nameserver = ConfigSettings::text(NameserverKey).trimmed();
    const int colon = nameserver.lastIndexOf(QLatin1Char(':'));
    const int port = colon > 0 ? nameserver.mid(colon + 1).toInt() : 53;
    if (!nameserver.isEmpty() && port >= 1 && port <= 65535) {
        s.nameserver = colon > 0 ? nameserver.left(colon) : nameserver;
        s.nameserverPort = quint16(port);
    }
    const int httpsPort = ConfigSettings::text(HttpsPortKey).toInt();
    if (httpsPort >= 1 && httpsPort <= 65535)
        s.httpsPort = quint16(httpsPort);
    return s;
}

#pragma once

#include <QString>

// The settings of finding servers from an address, read from config.ini by
// the top layers and handed to the discovery: the DNS server asked
// (Discovery/Nameserver, "IP" or "IP:PORT"; empty: the system's resolver)
// and the port configuration documents are fetched from
// (Discovery/HttpsPort, 443 when unset). For private set-ups and tests.
struct DiscoverySettings
{
    static constexpr const char *NameserverKey = "Discovery/Nameserver";
    static constexpr const char *HttpsPortKey = "Discovery/HttpsPort";

    QString nameserver;
    quint16 nameserverPort = 53;
    quint16 httpsPort = 443;

    static DiscoverySettings fromConfig();
};

/*
 * Fills a policy from the settings once; after that, each query uses only the policy's own fields.
 */
#include "app/TransportPolicy.h"

#include "app/ConfigSettings.h"
#include "secure/TlsTrust.h"

TransportPolicy TransportPolicy::fromSettings()
{
    TransportPolicy policy;
    policy.extraCaFile = ConfigSettings::extraCaFile().trimmed();
    policy.redirections = ConnectTo::entries();
    policy.plainAllowedHosts = ConfigSettings::plainAllowedServers();
    return policy;
}

QSslConfiguration TransportPolicy::sslConfiguration() const
{
    return TlsTrust::configuration(extraCaFile);
}

ConnectTo::Target TransportPolicy::resolve(const QString &host, quint16 port) const
{
    return ConnectTo::resolve(redirections, host, port);
}

bool TransportPolicy::allowsPlain(const QString &host) const
{
    // The host is trimmed and lowercased first, so " Mail.Example.ORG " is looked up as
    // "mail.example.org". An empty or blank host is refused whatever the list holds.
    const QString h = host.trimmed().toLower();
    return !h.isEmpty() && plainAllowedHosts.contains(h);
}

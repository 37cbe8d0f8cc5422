#include "app/TransportPolicy.h"

#include "app/ConfigSettings.h"
#include "secure/TlsTrust.h"

TransportPolicy TransportPolicy::fromSettings()
{
    TransportPolicy policy;
    policy.extraCaFile = ConfigSettings::extraCaFile().trimmed();
    policy.redirections = ConnectTo::entries();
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

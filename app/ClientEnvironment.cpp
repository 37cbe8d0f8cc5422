/*
 * Fills a ClientEnvironment from ConfigSettings; keepOriginals is the inverse of the OriginalsOff
 * flag, so a missing key keeps the originals.
 */
#include "app/ClientEnvironment.h"

#include "app/ConfigSettings.h"

ClientEnvironment ClientEnvironment::fromConfig()
{
    ClientEnvironment env;
    env.policy = TransportPolicy::fromSettings();
    env.storedValueKey = ConfigSettings::storedValueKey();
    env.serviceBaseUrl = normalizedBaseUrl(ConfigSettings::secureServiceBaseUrl());
    env.tlsProviderDomain = ConfigSettings::tlsProviderDomain();
    env.keepOriginals = !ConfigSettings::flag(ConfigSettings::OriginalsOffKey);
    return env;
}

QString ClientEnvironment::normalizedBaseUrl(const QString &url)
{
    QString base = url.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

/*
 * Checks that outside text is a plain DNS host name before it is used for a connection.
 */
#include "accounts/DiscoveredServer.h"

#include <QStringList>

bool DiscoveredServer::isHostName(const QString &host)
{
    // The longest name DNS carries (RFC 1035), labels of at most 63.
    if (host.isEmpty() || host.size() > 253)
        return false;
    // A trailing dot, as in "mail.example.org.", yields an empty last label and is refused, as is
    // "a..b".
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')))
            return false;
        // Underscore passes alongside ASCII letters, digits and hyphen; any other character fails.
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
            if (!ok)
                return false;
        }
    }
    return true;
}

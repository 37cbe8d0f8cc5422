/*
 * Reads and writes config.ini keys through a QSettings object opened in INI format on each call,
 * so every read sees the file as it is now. The typed getters are built on text and flag and add
 * the defaults, trimming and range checks.
 */
#include "app/ConfigSettings.h"

#include <QSettings>

namespace {

QSettings openConfig()
{
    return QSettings(QString::fromLatin1(ConfigSettings::FileName), QSettings::IniFormat);
}

} // namespace

bool ConfigSettings::flag(const char *key)
{
    // A missing key, or a missing file, reads as false.
    return openConfig().value(QString::fromLatin1(key), false).toBool();
}

void ConfigSettings::setFlag(const char *key, bool value)
{
    QSettings settings(QString::fromLatin1(FileName), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(key), value);
}

QString ConfigSettings::text(const char *key, const QString &fallback)
{
    QSettings settings(QString::fromLatin1(FileName), QSettings::IniFormat);
    const QVariant v = settings.value(QString::fromLatin1(key));
    // A list-valued key read as text would come back joined oddly; take the
    // raw form for lists.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    const QString s = v.toString();
    // An empty value counts as unset, so a key written empty still yields the fallback.
    return s.isEmpty() ? fallback : s;
}

void ConfigSettings::setText(const char *key, const QString &value)
{
    QSettings settings(QString::fromLatin1(FileName), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(key), value);
}

QString ConfigSettings::extraCaFile()
{
    return text(ExtraCaFileKey);
}

QByteArray ConfigSettings::storedValueKey()
{
    return text(StoredValueKeyKey, QString::fromLatin1(DefaultStoredValueKey)).toLatin1();
}

QString ConfigSettings::secureServiceBaseUrl()
{
    return text(SecureServiceBaseUrlKey);
}

QString ConfigSettings::tlsProviderDomain()
{
    return text(TlsProviderDomainKey, QString::fromLatin1(DefaultTlsProviderDomain));
}

QStringList ConfigSettings::completionDomains()
{
    static const QStringList defaults{
        QStringLiteral("@163.com"), QStringLiteral("@126.com"), QStringLiteral("@qq.com"),
        QStringLiteral("@sina.com"), QStringLiteral("@sohu.com"), QStringLiteral("@yeah.net"),
    };
    QSettings settings(QString::fromLatin1(FileName), QSettings::IniFormat);
    const QVariant v = settings.value(QString::fromLatin1(CompletionDomainsKey));
    // Both the list form and plain text are accepted: " qq.com,@x.org" gives "@qq.com" and
    // "@x.org".
    QStringList domains = v.typeId() == QMetaType::QStringList
        ? v.toStringList()
        : v.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &d : domains) {
        d = d.trimmed();
        if (!d.startsWith(QLatin1Char('@')))
            d.prepend(QLatin1Char('@'));
    }
    // Blank entries became a lone "@" in the loop above and are dropped here; if nothing is left,
    // the built-in defaults are used.
    domains.removeAll(QStringLiteral("@"));
    return domains.isEmpty() ? defaults : domains;
}

QString ConfigSettings::helpUrl()
{
    return text(HelpUrlKey, QString());
}

QStringList ConfigSettings::plainAllowedServers()
{
    QStringList hosts;
    for (const QString &h : text(PlainAllowedServersKey).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString host = h.trimmed().toLower();
        // Hosts are trimmed, lower-cased and deduplicated, keeping the first occurrence in order.
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
    }
    return hosts;
}

void ConfigSettings::setPlainAllowedServers(const QStringList &hosts)
{
    QStringList clean;
    // setPlainAllowedServers cleans the list the same way as plainAllowedServers, so a round trip
    // stores nothing the reader would change.
    for (const QString &h : hosts) {
        const QString host = h.trimmed().toLower();
        if (!host.isEmpty() && !clean.contains(host))
            clean << host;
    }
    setText(PlainAllowedServersKey, clean.join(QLatin1Char(',')));
}

int ConfigSettings::lockKeyIdleMinutes()
{
    bool ok = false;
    const int minutes = text(LockKeyIdleMinutesKey).trimmed().toInt(&ok);
    // "30" gives 30, while "0", "2000" and "abc" all give 5.
    return ok && minutes >= 1 && minutes <= 24 * 60 ? minutes : 5;
}

#pragma once

#include <QString>
#include <QStringList>

// Keys of "config.ini" and their defaults. Every reader goes through here so
// a key is spelled once and a missing file gives the documented defaults.
class ConfigSettings
{
public:
    static constexpr const char *FileName = "config.ini";

    // General options, written by the settings dialog; missing reads false.
    static constexpr const char *SetDefaultKey = "GenaralSettings/SetDefault";
    static constexpr const char *AutoStartKey = "GenaralSettings/AutoStart";
    static constexpr const char *MinimizeKey = "GenaralSettings/Minimize";
    static constexpr const char *CloseKey = "GenaralSettings/Close";
    static constexpr const char *NewMessageTipKey = "GenaralSettings/NewMessageTip";

    static constexpr const char *ExtraCaFileKey = "Security/ExtraCaFile";
    static constexpr const char *StoredValueKeyKey = "Security/StoredValueKey";
    // Servers (host names, comma separated) the user allowed to receive a
    // password without TLS; empty by default.
    static constexpr const char *PlainAllowedServersKey = "Security/PlainAllowedServers";
    static constexpr const char *SecureServiceBaseUrlKey = "SecureService/BaseUrl";
    static constexpr const char *TlsProviderDomainKey = "Retrieval/TlsProviderDomain";
    // On: a retrieval keeps no original text of the mails.
    static constexpr const char *OriginalsOffKey = "Retrieval/OriginalsOff";
    static constexpr const char *CompletionDomainsKey = "Compose/CompletionDomains";
    static constexpr const char *HelpUrlKey = "Help/Url";
    // Minutes an opened lock key stays unused before the code is asked again.
    static constexpr const char *LockKeyIdleMinutesKey = "Security/LockKeyIdleMinutes";

    static constexpr const char *DefaultStoredValueKey = "Dovk582";
    static constexpr const char *DefaultTlsProviderDomain = "qq.com";

    static bool flag(const char *key);
    static void setFlag(const char *key, bool value);

    static QString extraCaFile();
    static QByteArray storedValueKey();
    static QString secureServiceBaseUrl();
    static QString tlsProviderDomain();
    static QStringList completionDomains();
    // Lower case, trimmed, without empty entries.
    static QStringList plainAllowedServers();
    static void setPlainAllowedServers(const QStringList &hosts);
    // The configured help address; empty (the default) means the help page
    // shipped with the program (HelpPage).
    static QString helpUrl();
    // 1..1440, 5 when unset or out of range.
    static int lockKeyIdleMinutes();

    static QString text(const char *key, const QString &fallback = QString());
    static void setText(const char *key, const QString &value);
};

#pragma once

#include <QByteArray>
#include <QString>

// The desktop keyring (the Secret Service, through qtkeychain), where the
// program keeps account passwords and service tokens when there is one.
// Calls wait for the keyring's answer. Whether a keyring answers is asked
// once per process; a keyring that appears is used from the next start,
// and what was written without one moves into it then.
class SecretKeyring
{
public:
    // The entries' service name in the keyring.
    static constexpr const char *ServiceName = "Mail Client";

    static bool available();
    // False when the entry is missing or the keyring did not answer.
    static bool read(const QString &key, QByteArray *value);
    static bool write(const QString &key, const QByteArray &value);
    // True when the entry is gone (also when there was none).
    static bool remove(const QString &key);

    // Forgets the answer of available(), so it is asked again (tests).
    static void reset();
};

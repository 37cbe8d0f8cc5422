#pragma once

#include <QByteArray>
#include <QString>

// The private halves of the accounts' lock keys, as the service gave them
// with a right security code: in memory only, for this session. A key not
// used for idleSeconds() is dropped, and the mail view drops them all when
// it closes; then the code is asked for again.
class LockKeySession
{
public:
    static constexpr int IdleSeconds = 5 * 60;

    // The idle time before a key is dropped (the program's setting); at
    // least one second.
    static void setIdleSeconds(int seconds);
    static int idleSeconds();

    static void keep(const QString &account, const QByteArray &privateKey);
    // Empty when none is held (or it idled out); a use restarts the wait.
    static QByteArray key(const QString &account);
    static void drop(const QString &account);
    static void dropAll();
};

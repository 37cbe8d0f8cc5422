#pragma once

#include <QByteArray>
#include <QString>

// The private halves of the accounts' lock keys, as the service gave them
// with a right security code: in memory only, for this session. A key not
// used for IdleSeconds is dropped, and the mail view drops them all when
// it closes; then the code is asked for again.
class LockKeySession
{
public:
    static constexpr int IdleSeconds = 5 * 60;

    static void keep(const QString &account, const QByteArray &privateKey);
    // Empty when none is held (or it idled out); a use restarts the wait.
    static QByteArray key(const QString &account);
    static void drop(const QString &account);
    static void dropAll();
};

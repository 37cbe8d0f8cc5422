#include "secure/ServiceLogin.h"

#include "secure/UserKeys.h"

#include <QTimer>

ServiceLogin::ServiceLogin(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

void ServiceLogin::accountOpened(const QString &account)
{
    QTimer::singleShot(0, this, [this, account] {
        // One request object per account asked: a quick second folder click
        // must not have the first answer reported as the second account's.
        auto *keys = new UserKeys(m_env, this);
        connect(keys, &UserKeys::signalUserKeysReplied, this, [this, keys, account](bool granted) {
            keys->deleteLater();
            Q_EMIT loggedIn(account, granted);
        });
        keys->requestUserKeys(account);
    });
}

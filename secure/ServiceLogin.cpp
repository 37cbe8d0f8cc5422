#include "secure/ServiceLogin.h"

#include "secure/UserKeys.h"

#include <QTimer>

ServiceLogin::ServiceLogin(QObject *parent)
    : QObject(parent)
    , m_keys(new UserKeys(this))
{
    connect(m_keys, &UserKeys::signalUserKeysReplied, this, [this](bool granted) {
        Q_EMIT loggedIn(m_pending, granted);
    });
}

void ServiceLogin::accountOpened(const QString &account)
{
    m_pending = account;
    QTimer::singleShot(0, this, [this, account] { m_keys->requestUserKeys(account); });
}

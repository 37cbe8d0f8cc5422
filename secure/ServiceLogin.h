#pragma once

#include "app/ClientEnvironment.h"

#include <QObject>
#include <QString>

// Logs an account in to the secure mail service when the user turns to
// one of its folders, so that its key pair is at hand for the next send.
// The window only says which account it opened.
class ServiceLogin : public QObject
{
    Q_OBJECT

public:
    // Logs in to the service `env` names.
    explicit ServiceLogin(const ClientEnvironment &env, QObject *parent = nullptr);

    // Asks once the event loop runs again: the folder's list is drawn
    // first, the answer arrives whenever the service gives it.
    void accountOpened(const QString &account);

Q_SIGNALS:
    void loggedIn(const QString &account, bool granted);

private:
    ClientEnvironment m_env;
};

#pragma once

#include "app/ClientEnvironment.h"

#include <QByteArray>
#include <QSqlRecord>
#include <QString>

class QNetworkReply;
class QObject;

// Keeps an account's sealed mail in step with its lock flags: a locked
// mail is sealed to the account's lock key (its public half fetched once
// from the service and kept in the account's database), an unlocked one is
// unsealed with the private half this session holds (LockKeySession). The
// lock flow runs it after every granted change and lock-list sync, first
// fetching the public half when it is not kept yet; the mail view opens a
// sealed mail for reading through it.
class MailSealer
{
public:
    static constexpr const char *LockKeyPath = "/MailServer/lockMailManager.action?op=lockKey&userMail=%1";
    static constexpr const char *KeyTable = "sealKey";

    // Seals the locked mails not sealed yet, and unseals the unlocked ones
    // while the session holds the key (the others wait for it). False with
    // a problem when mails wait for a lock key not kept yet.
    static bool follow(const QString &account, QString *problem);
    // Mails wait to be sealed and the account's lock key is not kept yet.
    static bool lockKeyNeeded(const QString &account);
    // Asks the service `env` names for the account's lock key (public half);
    // storeLockKey() keeps it from the finished reply.
    static QNetworkReply *requestLockKey(const ClientEnvironment &env, const QString &account, QObject *owner);
    static bool storeLockKey(const QString &account, QNetworkReply *reply, QString *problem);
    static bool isSealed(const QString &account, const QString &mailId);
    // The record with its sealed fields opened (files written to a private
    // folder outside the profile, for this session); false when the session
    // holds no key that opens it.
    static bool openRecord(const QString &account, QSqlRecord *record);
    // Removes the folders openRecord() wrote.
    static void forgetOpened();
};

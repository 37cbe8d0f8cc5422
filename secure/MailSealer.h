#pragma once

#include <QByteArray>
#include <QSqlRecord>
#include <QString>

// Keeps an account's sealed mail in step with its lock flags: a locked
// mail is sealed to the account's lock key (its public half fetched once
// from the service and kept in the account's database), an unlocked one is
// unsealed with the private half this session holds (LockKeySession). The
// lock flow runs it after every granted change and lock-list sync; the mail
// view opens a sealed mail for reading through it. Waits for the service
// when the public half is not known yet.
class MailSealer
{
public:
    static constexpr const char *LockKeyPath = "/MailServer/lockMailManager.action?op=lockKey&userMail=%1";
    static constexpr const char *KeyTable = "sealKey";

    // Seals the locked mails not sealed yet, and unseals the unlocked ones
    // while the session holds the key (the others wait for it).
    static bool follow(const QString &account, QString *problem);
    static bool isSealed(const QString &account, const QString &mailId);
    // The record with its sealed fields opened (files written to a private
    // folder outside the profile, for this session); false when the session
    // holds no key that opens it.
    static bool openRecord(const QString &account, QSqlRecord *record);
    // Removes the folders openRecord() wrote.
    static void forgetOpened();

    static QByteArray publicKey(const QString &account, QString *problem);
};

/*
 * Keeps an account's mails sealed or plain to match their lock flags, on top of MailSealStore. The
 * public lock key sits as the single row of a table in the account database, filled by
 * storeLockKey() from a service reply. follow() first runs recover(), then seals each locked,
 * encrypted mail that is not yet in the sealed table, and unseals each sealed mail whose lock was
 * lifted, but only while LockKeySession yields the private key. openRecord() decrypts a sealed
 * mail into a QSqlRecord for display and keeps its files in a temporary folder held in a shared
 * map until forgetOpened().
 */
#include "secure/MailSealer.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "app/OperationResult.h"
#include "retrieval/AttachmentStore.h"
#include "secure/LockKeySession.h"
#include "secure/MailSeal.h"
#include "secure/MailSealStore.h"
#include "secure/SecureService.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace {

// Keyed by account + '/' + mailId. Inserting the same key again drops the earlier folder, and a
// QTemporaryDir deletes its folder from disk once its last holder goes.
QHash<QString, std::shared_ptr<QTemporaryDir>> &openedFolders()
{
    static QHash<QString, std::shared_ptr<QTemporaryDir>> folders;
    return folders;
}

// A failing query gives an empty list, which callers treat as nothing to do.
QStringList ids(QSqlDatabase db, const QString &sql)
{
    QStringList out;
    QSqlQuery q(db);
    if (q.exec(sql)) {
        while (q.next())
            out << q.value(0).toString();
    }
    return out;
}

// Creates the key table when missing and returns the first stored key, or empty when none is kept.
// Callers compare the size with MailSeal::KeySize, so a stored key of the wrong size counts as
// absent.
QByteArray cachedKey(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (publickey BLOB NOT NULL)").arg(QLatin1String(MailSealer::KeyTable)));
    if (q.exec(QStringLiteral("SELECT publickey FROM %1").arg(QLatin1String(MailSealer::KeyTable))) && q.next())
        return q.value(0).toByteArray();
    return {};
}

} // namespace

namespace {

// Mails that already have a sealed row are excluded, so no mail is sealed twice.
QStringList mailsToSeal(QSqlDatabase db)
{
    return ids(db, QStringLiteral("SELECT mailid FROM mailInfoTable WHERE islock = 1 AND isencrypt = 1 "
                                  "AND mailid NOT IN (SELECT mailid FROM %1)")
                       .arg(QLatin1String(MailSealStore::TableName)));
}

} // namespace

bool MailSealer::lockKeyNeeded(const QString &account)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    if (!db.isOpen() || !MailSealStore::ensureTable(db))
        return false;
    // A fetch is needed only when both hold: no usable key is kept, and at least one mail waits to
    // be sealed.
    return cachedKey(db).size() != MailSeal::KeySize && !mailsToSeal(db).isEmpty();
}

QNetworkReply *MailSealer::requestLockKey(const ClientEnvironment &env, const QString &account, QObject *owner)
{
    return SecureService::get(SecureService::url(env.serviceBaseUrl, QString::fromLatin1(LockKeyPath), {account}),
                              account, owner, env.policy);
}

bool MailSealer::storeLockKey(const QString &account, QNetworkReply *reply, QString *problem)
{
    const QString operation = QStringLiteral("fetch the lock key of %1").arg(account);
    const QByteArray body = SecureService::readReply(reply);
    const OperationResult result = SecureService::outcome(reply, body, operation);
    const QByteArray key = QByteArray::fromBase64(
        QJsonDocument::fromJson(body).object().value(QLatin1String("publicKey")).toString().toLatin1());
    // A successful reply that lacks a decodable key of the right size still fails, reported as a
    // protocol error.
    if (!result || key.size() != MailSeal::KeySize) {
        if (problem)
            *problem = result ? OperationResult::failure(OperationResult::ProtocolError, operation,
                                                         QStringLiteral("no lock key in the reply")).message
                              : result.message;
        return false;
    }
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    cachedKey(db); // makes the table
    QSqlQuery q(db);
    // Deleting before inserting leaves the new key as the only row that cachedKey() can read.
    q.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(KeyTable)));
    q.prepare(QStringLiteral("INSERT INTO %1 (publickey) VALUES (?)").arg(QLatin1String(KeyTable)));
    q.addBindValue(key);
    return q.exec();
}

bool MailSealer::follow(const QString &account, QString *problem)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    if (!db.isOpen() || !MailSealStore::ensureTable(db))
        return false;
    // Runs before the lists are read, so plain files left by an interrupted seal are gone before
    // anything new is sealed or unsealed.
    MailSealStore::recover(db);
    const QString sealed = QLatin1String(MailSealStore::TableName);
    const QStringList toSeal = mailsToSeal(db);
    const QStringList toUnseal = ids(db, QStringLiteral("SELECT s.mailid FROM %1 s JOIN mailInfoTable m "
                                                        "ON m.mailid = s.mailid WHERE m.islock = 0")
                                             .arg(sealed));
    bool ok = true;
    if (!toSeal.isEmpty()) {
        const QByteArray key = cachedKey(db);
        if (key.size() != MailSeal::KeySize) {
            if (problem)
                *problem = QStringLiteral("no lock key of %1 kept yet").arg(account);
            return false;
        }
        // The seal call stands before '&& ok' so that each mail is still tried after an earlier
        // one failed; ok ends false if any failed.
        for (const QString &id : toSeal)
            ok = MailSealStore::seal(db, id, key, problem) && ok;
    }
    // Without a private key in this session, the unlocked mails stay sealed for a later run and do
    // not lower ok.
    const QByteArray privateKey = toUnseal.isEmpty() ? QByteArray() : LockKeySession::key(account);
    if (!privateKey.isEmpty()) {
        for (const QString &id : toUnseal)
            ok = MailSealStore::unseal(db, id, privateKey, problem) && ok;
    }
    if (!toSeal.isEmpty())
        MailSealStore::scrub(db);
    if (!ok)
        qCDebug(lcSecure) << "sealing did not follow every lock of" << account;
    return ok;
}

bool MailSealer::isSealed(const QString &account, const QString &mailId)
{
    return MailSealStore::isSealed(getUserAccountInfo::openAccountDatabase(account), mailId);
}

bool MailSealer::openRecord(const QString &account, QSqlRecord *record)
{
    const QString mailId = record->value(QStringLiteral("mailid")).toString();
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    if (!MailSealStore::isSealed(db, mailId))
        return true;
    const QByteArray key = LockKeySession::key(account);
    MailSealStore::Opened mail;
    QString problem;
    if (key.isEmpty() || !MailSealStore::open(db, mailId, key, &mail, &problem)) {
        if (!problem.isEmpty())
            qCDebug(lcSecure) << problem;
        return false;
    }
    // The files go to a folder of this session only, never the profile.
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid())
        return false;
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The stored content and attachment text name files under the mail's folder in the working
    // folder. Replacing that path with its temporary counterpart points them at the decrypted
    // copies.
    const QString home = QDir::current().absoluteFilePath(AttachmentStore::mailFolder(mailId));
    const QString there = folder->filePath(AttachmentStore::mailFolder(mailId));
    for (const auto &file : std::as_const(mail.files)) {
        const QString path = folder->filePath(file.first);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return false;
    }
    QString content = mail.content;
    QString attachment = mail.attachment;
    content.replace(home, there);
    attachment.replace(home, there);
    record->setValue(QStringLiteral("subject"), mail.subject);
    record->setValue(QStringLiteral("content"), content);
    record->setValue(QStringLiteral("quickreplycontent"), mail.quickReply);
    record->setValue(QStringLiteral("attachment"), attachment);
    // Holding the folder in the map is what keeps the files on disk after this function returns.
    openedFolders().insert(account + QLatin1Char('/') + mailId, folder);
    return true;
}

void MailSealer::forgetOpened()
{
    openedFolders().clear();
}

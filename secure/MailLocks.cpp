#include "secure/MailLocks.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecureService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlError>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>

MailLocks::MailLocks(QObject *parent)
    : QObject(parent)
{
}

MailLocks::~MailLocks()
{
    // Replies are children of this object (SecureService::get owner) and go
    // with it; only their connections to us must not fire on the way.
    const auto replies = findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
}

QString MailLocks::nameList(const QStringList &keys)
{
    return keys.join(QLatin1Char(','));
}

QStringList MailLocks::lockKeysOf(QSqlDatabase db, const QStringList &mailIds, bool locked, QStringList *notEncrypted,
                                  QStringList *unknown)
{
    QStringList keys;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT isencrypt, islock, encryptedattachname FROM mailInfoTable WHERE mailid = ?"));
    for (const QString &id : mailIds) {
        query.addBindValue(id);
        if (!query.exec() || !query.next()) {
            if (unknown)
                unknown->append(id);
            continue;
        }
        const QString key = query.value(2).toString().trimmed();
        if (query.value(0).toInt() != 1 || key.isEmpty()) {
            if (notEncrypted)
                notEncrypted->append(id);
            continue;
        }
        if ((query.value(1).toInt() == 1) != locked && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

bool MailLocks::setLocalLockState(QSqlDatabase db, const QStringList &keys, bool locked)
{
    if (!db.isOpen())
        return false;
    if (!db.transaction())
        return false;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE mailInfoTable SET islock = ? WHERE isencrypt = 1 AND encryptedattachname = ?"));
    for (const QString &key : keys) {
        query.addBindValue(locked ? 1 : 0);
        query.addBindValue(key);
        if (!query.exec()) {
            qDebug() << "数据库修改失败--" << query.lastError().text();
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

bool MailLocks::applyLockList(QSqlDatabase db, const QStringList &lockList)
{
    if (!db.isOpen() || !db.transaction())
        return false;
    QSqlQuery rows(db);
    if (!rows.exec(QStringLiteral("SELECT mailid, encryptedattachname, islock FROM mailInfoTable"))) {
        db.rollback();
        return false;
    }
    const QSet<QString> listed(lockList.cbegin(), lockList.cend());
    QList<QPair<QString, bool>> changes;
    while (rows.next()) {
        const QString key = rows.value(1).toString().trimmed();
        const bool locked = !key.isEmpty() && listed.contains(key);
        if (locked != (rows.value(2).toInt() == 1))
            changes.append({rows.value(0).toString(), locked});
    }
    rows.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE mailInfoTable SET islock = ? WHERE mailid = ?"));
    for (const auto &change : changes) {
        update.addBindValue(change.second ? 1 : 0);
        update.addBindValue(change.first);
        if (!update.exec()) {
            qDebug() << "lock list: write failed" << update.lastError().text();
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

QStringList MailLocks::lockedMailIds(QSqlDatabase db)
{
    QStringList ids;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE islock = 1 ORDER BY date DESC, mailid")))
        while (query.next())
            ids.append(query.value(0).toString());
    return ids;
}

void MailLocks::lock(const QString &address, const QStringList &keys)
{
    send(Kind::Lock, address, keys);
}

void MailLocks::unlock(const QString &address, const QStringList &keys)
{
    send(Kind::Unlock, address, keys);
}

void MailLocks::syncLockList(const QString &address)
{
    send(Kind::List, address, QStringList());
}

void MailLocks::report(Kind kind, const OperationResult &result, const QStringList &keys, bool queued)
{
    auto emitIt = [this, kind, result, keys] {
        switch (kind) {
        case Kind::Lock:
            Q_EMIT signalLockFinished(result, keys);
            break;
        case Kind::Unlock:
            Q_EMIT signalUnlockFinished(result, keys);
            break;
        case Kind::List:
            Q_EMIT signalGetSecurityListFinished(result, keys);
            break;
        }
    };
    if (queued)
        QTimer::singleShot(0, this, emitIt);
    else
        emitIt();
}

void MailLocks::send(Kind kind, const QString &address, const QStringList &keys)
{
    const QString operation = kind == Kind::Lock     ? QStringLiteral("lock mails of %1").arg(address)
                              : kind == Kind::Unlock ? QStringLiteral("unlock mails of %1").arg(address)
                                                     : QStringLiteral("read the lock list of %1").arg(address);
    QString why;
    if (!AccountAddress::validate(address, nullptr, &why)) {
        report(kind, OperationResult::failure(OperationResult::InvalidInput, operation, why), keys, true);
        return;
    }
    if (kind != Kind::List && keys.isEmpty()) {
        report(kind, OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no lock key")),
               keys, true);
        return;
    }
    const QUrl url = kind == Kind::List ? SecureService::url(QString::fromLatin1(ListPath), {address})
                                        : SecureService::url(QString::fromLatin1(kind == Kind::Lock ? LockPath : UnlockPath),
                                                             {address, nameList(keys)});
    QNetworkReply *reply = SecureService::get(url, address, this);
    connect(reply, &QNetworkReply::finished, this,
            [this, kind, reply, address, keys, operation] { replied(kind, reply, address, keys, operation); });
}

void MailLocks::replied(Kind kind, QNetworkReply *reply, const QString &address, const QStringList &keys,
                        const QString &operation)
{
    reply->deleteLater();
    const QByteArray body = SecureService::readReply(reply);
    OperationResult result = SecureService::outcome(reply, body, operation, &m_retryAfter);
    if (!result) {
        report(kind, result, keys, false);
        return;
    }
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    const auto stored = [&](bool ok) {
        return ok ? OperationResult::success()
                  : OperationResult::failure(OperationResult::StorageFailed, operation,
                                             QStringLiteral("the local lock flags could not be written"));
    };
    if (kind != Kind::List) {
        report(kind, stored(setLocalLockState(db, keys, kind == Kind::Lock)), keys, false);
        return;
    }
    QStringList list;
    const QJsonValue value = QJsonDocument::fromJson(body).object().value(QLatin1String("lockMailList"));
    if (!value.isArray()) {
        report(kind, OperationResult::failure(OperationResult::ProtocolError, operation, QStringLiteral("no lockMailList")),
               list, false);
        return;
    }
    for (const QJsonValue &item : value.toArray()) {
        const QString key = item.toString();
        if (!key.isEmpty() && !list.contains(key))
            list.append(key);
    }
    result = stored(applyLockList(db, list));
    report(kind, result, result ? list : QStringList(), false);
}

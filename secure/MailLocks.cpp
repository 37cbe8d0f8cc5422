/*
 * Sends lock, unlock and lock-list requests to the mail service and copies each granted state into
 * the account database's islock flags. Each public call goes through send, which checks the input
 * and builds a shared Call. sendNext then issues one request per key batch, and replied handles
 * each answer. For lock and unlock, replied writes the batch's flags locally before it asks for
 * the next batch, so batches go strictly one after another. A refusal or a storage failure ends
 * the Call, and report emits the one signal that matches its kind; the static database helpers
 * need no instance.
 */
#include "secure/MailLocks.h"
#include "app/LogCategories.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecureService.h"
#include "secure/ServiceRetry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlError>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>

// The environment is copied; setEnvironment changes it only for later requests, because sendNext
// reads m_env each time it builds a URL.
MailLocks::MailLocks(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

MailLocks::~MailLocks()
{
    // Replies are children of this object (SecureService::get owner) and go
    // with it; only their connections to us must not fire on the way.
    const auto replies = findChildren<QNetworkReply *>();
    // An outstanding reply that finishes during teardown then calls no lambda on this
    // half-destroyed object, so waiting requests end without any signal.
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
}

QString MailLocks::nameList(const QStringList &keys)
{
    // An empty list gives an empty string, and a single key comes back unchanged.
    return keys.join(QLatin1Char(','));
}

QList<QStringList> MailLocks::requestBatches(const QStringList &keys)
{
    QList<QStringList> batches;
    QStringList batch;
    qsizetype bytes = 0;
    for (const QString &key : keys) {
        // As it goes on the wire: percent-encoded, after an encoded comma.
        const qsizetype size = QUrl::toPercentEncoding(key).size();
        // A new batch starts only when the current one is not empty, so a key longer than
        // MaxNameListBytes still travels, alone. Example: with 6140 bytes counted, a 2-byte key
        // needs 6140 + 3 + 2 = 6145 > 6144 and opens the next batch. The 501st key opens one
        // whatever its size.
        if (!batch.isEmpty() && (bytes + 3 + size > MaxNameListBytes || batch.size() >= MaxKeysPerRequest)) {
            batches.append(batch);
            batch.clear();
            bytes = 0;
        }
        // The first key of a batch has no comma before it, so it adds only its own size.
        bytes += size + (batch.isEmpty() ? 0 : 3);
        batch.append(key);
    }
    if (!batch.isEmpty())
        batches.append(batch);
    return batches;
}

QStringList MailLocks::lockKeysOf(QSqlDatabase db, const QStringList &mailIds, bool locked, QStringList *notEncrypted,
                                  QStringList *unknown)
{
    QStringList keys;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT isencrypt, islock, encryptedattachname FROM mailInfoTable WHERE mailid = ?"));
    // One prepared query runs per id. A failed query or a missing row puts the id in unknown. A
    // row with isencrypt other than 1, or with a blank key, goes to notEncrypted. A mail already
    // in the wanted state adds nothing.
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
        // Keys stay in first-seen order, and two mails that share a key give it once.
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
    // The keys go through a temporary table so the mails are walked once,
    // not once per key: a group lock can name hundreds.
    QSqlQuery query(db);
    // Every failure path logs the driver's error, rolls back and returns false, so a half-done
    // update never stays.
    const auto fail = [&] {
        qCDebug(lcSecure) << "数据库修改失败--" << query.lastError().text();
        db.rollback();
        return false;
    };
    // The temp table belongs to this connection. It is emptied before use in case an earlier run
    // left rows, and emptied again after the update.
    if (!query.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS lockKeyBatch (key TEXT PRIMARY KEY)"))
        || !query.exec(QStringLiteral("DELETE FROM temp.lockKeyBatch")))
        return fail();
    // INSERT OR IGNORE against the primary key drops repeated keys instead of failing.
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.lockKeyBatch (key) VALUES (?)"));
    for (const QString &key : keys) {
        query.addBindValue(key);
        if (!query.exec())
            return fail();
    }
    // Only encrypted mails change, and every such mail that carries a listed key gets the flag,
    // not just the mails the caller picked.
    query.prepare(QStringLiteral("UPDATE mailInfoTable SET islock = ? WHERE isencrypt = 1 AND encryptedattachname IN "
                                 "(SELECT key FROM temp.lockKeyBatch)"));
    query.addBindValue(locked ? 1 : 0);
    if (!query.exec() || !query.exec(QStringLiteral("DELETE FROM temp.lockKeyBatch")))
        return fail();
    // An empty key list commits without changing any row.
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
    // Every mail row is checked, not just encrypted ones. A row whose key is blank or not listed
    // ends unlocked, so an empty lockList unlocks every locked mail.
    const QSet<QString> listed(lockList.cbegin(), lockList.cend());
    QList<QPair<QString, bool>> changes;
    while (rows.next()) {
        const QString key = rows.value(1).toString().trimmed();
        const bool locked = !key.isEmpty() && listed.contains(key);
        // Only rows whose stored flag differs are collected, so a list that is already in step
        // writes nothing.
        if (locked != (rows.value(2).toInt() == 1))
            changes.append({rows.value(0).toString(), locked});
    }
    // The read is finished before any update runs on the same connection.
    rows.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE mailInfoTable SET islock = ? WHERE mailid = ?"));
    for (const auto &change : changes) {
        update.addBindValue(change.second ? 1 : 0);
        update.addBindValue(change.first);
        if (!update.exec()) {
            qCDebug(lcSecure) << "lock list: write failed" << update.lastError().text();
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
    // A failed query yields an empty list; mails with the same date come in mailid order.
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
    // The lambda captures result and keys by value, so a queued emission still carries them after
    // the caller's arguments are gone.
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
    // A zero timer routes the emission through the event loop, so the signal arrives after the
    // public call has returned.
    if (queued)
        QTimer::singleShot(0, this, emitIt);
    else
        emitIt();
}

void MailLocks::send(Kind kind, const QString &address, const QStringList &keys)
{
    // This text names the account and travels in every OperationResult of the call.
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
    auto call = std::make_shared<Call>(Call{kind, address, keys, operation, {}, 0});
    // A list request gets one empty batch so sendNext always finds a batch at index zero; lock and
    // unlock split their keys. The shared Call outlives send and carries progress in next from one
    // reply to the next.
    call->batches = kind == Kind::List ? QList<QStringList>{QStringList()} : requestBatches(keys);
    sendNext(call);
}

void MailLocks::sendNext(const std::shared_ptr<Call> &call)
{
    // call->next must index an existing batch; replied calls this only after checking it against
    // batches.size().
    const QStringList &batch = call->batches.at(call->next);
    const QUrl url = call->kind == Kind::List
        ? SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(ListPath), {call->address})
        : SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(call->kind == Kind::Lock ? LockPath : UnlockPath),
                             {call->address, nameList(batch)});
    // Locks, unlocks and the list leave the same state when repeated.
    ServiceRetry *request = ServiceRetry::get(url, call->address, this, m_env.policy);
    // The lambda holds a copy of the shared pointer, which keeps the Call alive until this request
    // answers.
    connect(request, &ServiceRetry::finished, this, [this, call](QNetworkReply *reply) { replied(call, reply); });
}

void MailLocks::replied(const std::shared_ptr<Call> &call, QNetworkReply *reply)
{
    // deleteLater defers deletion until control returns to the event loop, so reading the reply
    // below stays valid.
    reply->deleteLater();
    const Kind kind = call->kind;
    const QByteArray body = SecureService::readReply(reply);
    // outcome also stores any wait the service asked for in m_retryAfter.
    OperationResult result = SecureService::outcome(reply, body, call->operation, &m_retryAfter);
    if (!result) {
        // Batches below next were granted and already written locally. Example: 1200 keys in
        // batches of 500, 500 and 200, refused on the third, give next = 2 and the note "1000 of
        // the 1200 lock keys".
        if (call->next > 0) {
            qsizetype changed = 0;
            for (qsizetype i = 0; i < call->next; ++i)
                changed += call->batches.at(i).size();
            result.message += QStringLiteral(" (%1 of the %2 lock keys were changed before)")
                                  .arg(changed)
                                  .arg(call->keys.size());
        }
        report(kind, result, call->keys, false);
        return;
    }
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(call->address);
    const auto stored = [&](bool ok) {
        return ok ? OperationResult::success()
                  : OperationResult::failure(OperationResult::StorageFailed, call->operation,
                                             QStringLiteral("the local lock flags could not be written"));
    };
    if (kind != Kind::List) {
        // A storage failure here stops further batches and reports StorageFailed with the whole
        // key list.
        result = stored(setLocalLockState(db, call->batches.at(call->next), kind == Kind::Lock));
        if (result && ++call->next < call->batches.size()) {
            sendNext(call);
            return;
        }
        report(kind, result, call->keys, false);
        return;
    }
    QStringList list;
    QSet<QString> seen;
    // A body that is not a JSON object yields an empty object and so lands in the missing-list
    // branch.
    const QJsonValue value = QJsonDocument::fromJson(body).object().value(QLatin1String("lockMailList"));
    if (!value.isArray()) {
        report(kind, OperationResult::failure(OperationResult::ProtocolError, call->operation,
                                              QStringLiteral("no lockMailList")),
               list, false);
        return;
    }
    // Items that are empty or not strings are dropped, and repeats keep their first position.
    for (const QJsonValue &item : value.toArray()) {
        const QString key = item.toString();
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            list.append(key);
        }
    }
    result = stored(applyLockList(db, list));
    // On a storage failure the signal carries an empty list, so listeners never see a list that
    // was not applied.
    report(kind, result, result ? list : QStringList(), false);
}

/*
 * Carries out the address-book calls against the secure mail service and mirrors the granted
 * results into the account's contactListFromServer table. Each public call first checks its input
 * with admit and its own field rules. A refusal is reported through later, on a following
 * event-loop turn. An admitted call builds a URL from a path template and goes out either as a
 * ServiceRetry request (reload, update) or through send (add, remove), which tracks the reply in
 * m_pending. Each finished handler reads the reply and derives an OperationResult. It writes the
 * cache only on success and emits its call's one signal. The static search helpers read the cache
 * without asking the service.
 */
#include "contacts/ContactBook.h"
#include "app/LogCategories.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "secure/SecureService.h"
#include "secure/ServiceRetry.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QSqlError>
#include <QTimer>

namespace {

// Numbers are printed in 'g' form with 17 significant digits, so an id sent as 42 reads "42". Any
// other type, including a missing key, gives an empty string, and storeList takes that as "no id".
QString text(const QJsonValue &value)
{
    // Ids and flags come as strings from this service; numbers are taken too.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

// Every result is labelled with the call and the account, e.g. "contacts delete for " followed by
// the account.
QString operationName(const char *what, const QString &account)
{
    return QStringLiteral("contacts %1 for %2").arg(QLatin1String(what), account);
}

} // namespace

ContactBook::ContactBook(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
    // Registered so that OperationResult and Contact can travel as signal arguments over queued
    // connections.
    qRegisterMetaType<OperationResult>();
    qRegisterMetaType<Contact>();
}

ContactBook::~ContactBook()
{
    // An owner that goes first aborts its replies; their finished() must not
    // reach a book that is half destroyed.
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_pending)) {
        // A QPointer reads null once its reply has been deleted after finishing, so only live
        // replies are touched.
        if (reply) {
            // Disconnecting must come before abort(): abort emits finished() at once, and the
            // handlers capture this.
            reply->disconnect(this);
            reply->abort();
        }
    }
}

void ContactBook::later(std::function<void()> report)
{
    // A zero-delay single shot runs the report after the caller has returned, so no signal fires
    // from inside reload, add, update or remove. With this as the context object, the report is
    // dropped if the book is destroyed first.
    QTimer::singleShot(0, this, std::move(report));
}

bool ContactBook::admit(const QString &account, const QString &operation, OperationResult *refusal) const
{
    QString why;
    // The address must validate and carry no surrounding blanks. One with a leading space is
    // InvalidInput before the account list is even read.
    if (!AccountAddress::validate(account, nullptr, &why) || account != account.trimmed()) {
        *refusal = OperationResult::failure(OperationResult::InvalidInput, operation,
                                            why.isEmpty() ? QStringLiteral("bad account address") : why);
        return false;
    }
    // Only accounts in the stored account list are served; any other valid address is NotFound.
    if (!getUserAccountInfo().loadAccountList().contains(account)) {
        *refusal = OperationResult::failure(OperationResult::NotFound, operation,
                                            QStringLiteral("no account %1").arg(account));
        return false;
    }
    return true;
}

QNetworkReply *ContactBook::send(const QString &account, const QString &pathTemplate, const QStringList &values)
{
    QNetworkReply *reply = SecureService::get(SecureService::url(m_env.serviceBaseUrl, pathTemplate, values), account, this, m_env.policy);
    // Pruning nulls before appending keeps m_pending from growing with replies their handlers
    // already deleted.
    m_pending.removeAll(nullptr);
    m_pending.append(reply);
    return reply;
}

void ContactBook::reload(const QString &account)
{
    const QString operation = operationName("list", account);
    OperationResult refusal;
    if (!admit(account, operation, &refusal)) {
        // The refusal is copied into the lambda so that it outlives this call.
        later([this, account, refusal] { Q_EMIT signalReloaded(account, refusal); });
        return;
    }
    // A read: sent again while the service fails over.
    ServiceRetry *request =
        ServiceRetry::get(SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(SelectPath), {account}), account,
                          this, m_env.policy);
    connect(request, &ServiceRetry::finished, this, [this, account, operation](QNetworkReply *reply) {
        const QByteArray body = SecureService::readReply(reply);
        OperationResult result = SecureService::outcome(reply, body, operation);
        // The body was already read, so the reply can be scheduled for deletion before the cache
        // is touched.
        reply->deleteLater();
        if (result)
            result = storeList(account, body);
        Q_EMIT signalReloaded(account, result);
    });
}

void ContactBook::add(const QString &account, const QString &mail, const QString &name, const QString &important)
{
    const QString operation = operationName("add", account);
    OperationResult refusal;
    // The field checks run only when admit passed, so an account refusal is never overwritten by
    // them.
    if (admit(account, operation, &refusal) && (mail.trimmed().isEmpty() || name.trimmed().isEmpty()))
        refusal = OperationResult::failure(OperationResult::InvalidInput, operation,
                                           QStringLiteral("a contact needs an address and a name"));
    if (!refusal) {
        // A refused add reports an empty id.
        later([this, account, refusal] { Q_EMIT signalAdded(account, QString(), refusal); });
        return;
    }
    // One attempt, without retry, tracked in m_pending so that the destructor can abort it.
    QNetworkReply *reply = send(account, QString::fromLatin1(AddPath), {account, mail, name, important});
    connect(reply, &QNetworkReply::finished, this, [this, reply, account, operation] {
        const QByteArray body = SecureService::readReply(reply);
        const OperationResult result = SecureService::outcome(reply, body, operation);
        reply->deleteLater();
        // The new id is read from "dataId" only on success; a granted reply without that key still
        // yields an empty id.
        const QString id = result ? text(QJsonDocument::fromJson(body).object().value(QLatin1String("dataId")))
                                  : QString();
        Q_EMIT signalAdded(account, id, result);
    });
}

void ContactBook::update(const QString &account, const Contact &contact)
{
    const QString operation = operationName("update", account);
    OperationResult refusal;
    if (admit(account, operation, &refusal)) {
        // The id is checked before the fields, so a contact with neither reports "no contact id".
        if (contact.dataId.trimmed().isEmpty())
            refusal = OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no contact id"));
        else if (contact.friendMail.trimmed().isEmpty() || contact.friendNickName.trimmed().isEmpty())
            refusal = OperationResult::failure(OperationResult::InvalidInput, operation,
                                               QStringLiteral("a contact needs an address and a name"));
    }
    if (!refusal) {
        later([this, account, contact, refusal] { Q_EMIT signalUpdated(account, contact, refusal); });
        return;
    }
    Contact changed = contact;
    // The copy carries the calling account as userMail, so the cache row and the signal match the
    // account whatever the caller put there.
    changed.userMail = account;
    // An update by id leaves the same row when repeated: sent again while
    // the service fails over.
    ServiceRetry *request = ServiceRetry::get(
        SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(UpdatePath),
                           {account, contact.friendMail, contact.friendNickName, contact.important, contact.dataId}),
        account, this, m_env.policy);
    connect(request, &ServiceRetry::finished, this, [this, account, changed, operation](QNetworkReply *reply) {
        const QByteArray body = SecureService::readReply(reply);
        OperationResult result = SecureService::outcome(reply, body, operation);
        reply->deleteLater();
        if (result)
            result = storeUpdate(account, changed);
        Q_EMIT signalUpdated(account, changed, result);
    });
}

void ContactBook::remove(const QString &account, const QStringList &dataIds)
{
    const QString operation = operationName("delete", account);
    QStringList ids;
    // Ids are trimmed, blanks dropped and repeats kept once: {" 7", "7", "", "9"} becomes {"7",
    // "9"}.
    for (const QString &id : dataIds) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !ids.contains(trimmed))
            ids.append(trimmed);
    }
    OperationResult refusal;
    if (admit(account, operation, &refusal) && ids.isEmpty())
        refusal = OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no contact id"));
    if (!refusal) {
        later([this, account, ids, refusal] { Q_EMIT signalRemoved(account, ids, refusal); });
        return;
    }
    // All ids go in one request, e.g. "7,9" for the list above; the signal carries the cleaned
    // list, not the caller's.
    QNetworkReply *reply = send(account, QString::fromLatin1(DeletePath), {account, ids.join(QLatin1Char(','))});
    connect(reply, &QNetworkReply::finished, this, [this, reply, account, ids, operation] {
        const QByteArray body = SecureService::readReply(reply);
        OperationResult result = SecureService::outcome(reply, body, operation);
        reply->deleteLater();
        if (result)
            result = storeRemoval(account, ids);
        Q_EMIT signalRemoved(account, ids, result);
    });
}

// ---- the cache -------------------------------------------------------------

OperationResult ContactBook::storeList(const QString &account, const QByteArray &replyText)
{
    const QString operation = operationName("cache", account);
    const QJsonObject object = QJsonDocument::fromJson(replyText).object();
    const QJsonValue listValue = object.value(QLatin1String("friendList"));
    // A reply without "friendList" counts as an empty list and so empties the cache. One holding
    // something other than a list is refused before the database is opened.
    if (!listValue.isArray() && !listValue.isUndefined())
        return OperationResult::failure(OperationResult::ProtocolError, operation,
                                        QStringLiteral("\"friendList\" is not a list"));
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    // Clearing and refilling share one transaction, so a failure at any step rolls back to the old
    // list.
    if (!db.isOpen() || !db.transaction())
        return OperationResult::failure(OperationResult::StorageFailed, operation, db.lastError().text());
    QSqlQuery clear(db);
    // Every row of the table goes; the reply's list then becomes the whole cache.
    if (!clear.exec(QStringLiteral("DELETE FROM contactListFromServer"))) {
        qCDebug(lcContacts) << "ContactInfoForm delete mail from mailInfoForm failed:" << clear.lastError().text();
        db.rollback();
        return OperationResult::failure(OperationResult::StorageFailed, operation, clear.lastError().text());
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO contactListFromServer (dataId, important, friendMail, friendNickName, "
                                  "userMail) VALUES (?, ?, ?, ?, ?)"));
    // Elements that are not objects read as empty objects, and so are skipped for lack of an id.
    for (const QJsonValue &element : listValue.toArray()) {
        const QJsonObject row = element.toObject();
        const QString id = text(row.value(QLatin1String("dataId")));
        if (id.isEmpty())
            continue;
        insert.addBindValue(id);
        insert.addBindValue(text(row.value(QLatin1String("important"))));
        insert.addBindValue(text(row.value(QLatin1String("friendMail"))));
        insert.addBindValue(text(row.value(QLatin1String("friendNickName"))));
        insert.addBindValue(text(row.value(QLatin1String("userMail"))));
        if (!insert.exec()) {
            qCDebug(lcContacts) << "ContactInfoForm insert db failed!" << insert.lastError().text();
            db.rollback();
            return OperationResult::failure(OperationResult::StorageFailed, operation, insert.lastError().text());
        }
    }
    // If the commit fails, the failure is reported.
    if (!db.commit())
        return OperationResult::failure(OperationResult::StorageFailed, operation, db.lastError().text());
    return OperationResult::success();
}

OperationResult ContactBook::storeUpdate(const QString &account, const Contact &contact)
{
    const QString operation = operationName("cache", account);
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE contactListFromServer SET important = ?, friendMail = ?, friendNickName = ?, "
                             "userMail = ? WHERE dataId = ?"));
    // The bind order follows the placeholders: the four SET values, then dataId for the WHERE.
    for (const QString &value : {contact.important, contact.friendMail, contact.friendNickName, account, contact.dataId})
        q.addBindValue(value);
    // A dataId no longer in the cache updates no row and still reports success.
    if (!q.exec()) {
        qCDebug(lcContacts) << "update contact in ContactInfoForm failed:" << q.lastError().text();
        return OperationResult::failure(OperationResult::StorageFailed, operation, q.lastError().text());
    }
    return OperationResult::success();
}

OperationResult ContactBook::storeRemoval(const QString &account, const QStringList &dataIds)
{
    const QString operation = operationName("cache", account);
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    if (!db.isOpen() || !db.transaction())
        return OperationResult::failure(OperationResult::StorageFailed, operation, db.lastError().text());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM contactListFromServer WHERE dataId = ?"));
    // One prepared DELETE is run per id inside the transaction; the first failing id rolls back
    // every earlier deletion.
    for (const QString &id : dataIds) {
        q.addBindValue(id);
        if (!q.exec()) {
            qCDebug(lcContacts) << "delete mail from ContactInfoForm failed:" << q.lastError().text();
            db.rollback();
            return OperationResult::failure(OperationResult::StorageFailed, operation, q.lastError().text());
        }
    }
    if (!db.commit())
        return OperationResult::failure(OperationResult::StorageFailed, operation, db.lastError().text());
    return OperationResult::success();
}

QString ContactBook::escapeLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Each backslash, percent sign and underscore gets a backslash in front, e.g. 50%_a becomes
    // 50\%\_a.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QSqlQuery ContactBook::searchQuery(const QSqlDatabase &db, const QString &search)
{
    QSqlQuery q(db);
    QString sql = QStringLiteral("SELECT dataId, important, friendMail, friendNickName, userMail "
                                 "FROM contactListFromServer");
    // The WHERE clause and its bound value are added together only for a non-empty search, so the
    // placeholder count matches.
    if (!search.isEmpty())
        sql += QStringLiteral(" WHERE friendNickName LIKE ? ESCAPE '\\'");
    // Names sort descending. Ties sort by dataId read as a number, so "9" comes before "10".
    sql += QStringLiteral(" ORDER BY friendNickName DESC, CAST(dataId AS INTEGER)");
    q.prepare(sql);
    if (!search.isEmpty())
        q.addBindValue(QLatin1Char('%') + escapeLike(search) + QLatin1Char('%'));
    // A failed query is only logged and returned as it stands, so callers just see no rows.
    if (!q.exec())
        qCDebug(lcContacts) << "contact search failed:" << q.lastError().text();
    return q;
}

QList<Contact> ContactBook::cached(const QString &account, const QString &search)
{
    QList<Contact> contacts;
    // An invalid account yields an empty list without opening any database.
    if (!AccountAddress::isValid(account))
        return contacts;
    QSqlQuery q = searchQuery(getUserAccountInfo::openAccountDatabase(account), search);
    while (q.next())
        contacts.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                         q.value(4).toString()});
    return contacts;
}

#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkReply;

// One cached contact: a row of the account's contactListFromServer.
struct Contact
{
    QString dataId;
    QString important;
    QString friendMail;
    QString friendNickName;
    QString userMail;
};

// The account's address book, kept by the secure mail service and cached in
// the account's database. The contacts view, the address picker, the
// new-contact dialog and `mailctl contacts` all go through it.
//
// The service is the master copy and is asked first: the cache changes only
// after the service granted a call, in one transaction, so a refused or
// failed call leaves the cache exactly as it was. Every call ends in exactly
// one of the signals, also for bad input (then queued, never from inside the
// call). Calls may overlap; each signal names its account. Use on the
// thread that owns the account's database connection.
class ContactBook : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *SelectPath = "/MailServer/friendManager.action?op=select&userMail=%1";
    static constexpr const char *AddPath =
        "/MailServer/friendManager.action?op=add&userMail=%1&friendMail=%2&friendNickName=%3&important=%4";
    static constexpr const char *UpdatePath = "/MailServer/friendManager.action?op=update&userMail=%1&friendMail=%2"
                                              "&friendNickName=%3&important=%4&dataId=%5";
    static constexpr const char *DeletePath = "/MailServer/friendManager.action?op=del&userMail=%1&dataId=%2";

    // Asks the service `env` names.
    explicit ContactBook(const ClientEnvironment &env, QObject *parent = nullptr);
    // Calls still waiting are dropped without a signal.
    ~ContactBook() override;

    // Asks the service for the whole list and, when granted, replaces the
    // cache with it (elements without "dataId" are skipped).
    void reload(const QString &account);
    // Adds a contact on the service; the cache is left to the next reload.
    void add(const QString &account, const QString &mail, const QString &name, const QString &important);
    // Changes a contact on the service, then its cache row.
    void update(const QString &account, const Contact &contact);
    // Deletes contacts on the service in one request (ids joined by ","),
    // then their cache rows. Repeated ids count once.
    void remove(const QString &account, const QStringList &dataIds);

    // The cached contacts whose name contains `search` literally ("%", "_"
    // and "\" are plain characters), all of them for an empty text; sorted
    // by name, descending.
    static QList<Contact> cached(const QString &account, const QString &search = QString());
    // The same rows as an executed query over the columns dataId, important,
    // friendMail, friendNickName, userMail, for a view's model.
    static QSqlQuery searchQuery(const QSqlDatabase &db, const QString &search);
    // `text` inside a LIKE pattern with ESCAPE '\'.
    static QString escapeLike(const QString &text);

Q_SIGNALS:
    void signalReloaded(const QString &account, const OperationResult &result);
    void signalAdded(const QString &account, const QString &dataId, const OperationResult &result);
    void signalUpdated(const QString &account, const Contact &contact, const OperationResult &result);
    void signalRemoved(const QString &account, const QStringList &dataIds, const OperationResult &result);

private:
    bool admit(const QString &account, const QString &operation, OperationResult *refusal) const;
    QNetworkReply *send(const QString &account, const QString &pathTemplate, const QStringList &values);
    void later(std::function<void()> report);

    ClientEnvironment m_env;
    QList<QPointer<QNetworkReply>> m_pending;

    OperationResult storeList(const QString &account, const QByteArray &replyText);
    OperationResult storeUpdate(const QString &account, const Contact &contact);
    OperationResult storeRemoval(const QString &account, const QStringList &dataIds);
};

Q_DECLARE_METATYPE(Contact)

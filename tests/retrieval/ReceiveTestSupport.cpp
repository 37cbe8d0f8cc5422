/*
 * Provides helpers for the receive tests. They build numbered test messages, add and remove POP
 * accounts in the test profile, read an account's mailInfoTable with SQL, list the ids the server
 * reports, and build connect-to entries. Every table reader goes through column(), which returns
 * an empty list when the query fails.
 */
#include "TestProfile.h"
#include "ReceiveTestSupport.h"

#include "accounts/getUserAccountInfo.h"
#include "app/TransportPolicy.h"
#include "component/ComponentPop3.h"

#include <QDebug>
#include <QSqlQuery>
#include <QUuid>

namespace ReceiveTestSupport {

QByteArray message(int n, const QByteArray &extraHeaders)
{
    const QByteArray number = QByteArray::number(n);
    // The same n appears in sender, subject and body, but the Message-ID comes from a fresh UUID,
    // so two calls with the same n still give different messages. extraHeaders go just before the
    // blank line, so each of their lines must end in CRLF or the header block runs into the body.
    return "From: Sender " + number + " <sender" + number + "@test.local>\r\n"
           "To: receiver@test.local\r\n"
           "Subject: Message " + number + "\r\n"
           "Date: Mon, 3 Jun 2024 10:00:00 +0200\r\n"
           "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@test.local>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           + extraHeaders +
           "\r\n"
           "Body of message " + number + ".\r\n";
}

bool createAccount(const QString &address, const QString &password, quint16 port, bool recssl)
{
    getUserAccountInfo info;
    AccountSettings settings;
    settings.mailtype = QStringLiteral("POP");
    settings.mailaddress = address;
    // The password is stored encoded with the test profile's key, the way the account store keeps
    // it.
    settings.password = getUserAccountInfo::encodeStoredValue(password, TestProfile::storedValueKey());
    settings.recserver = QStringLiteral("127.0.0.1");
    settings.recport = QString::number(port);
    settings.sendserver = QStringLiteral("127.0.0.1");
    settings.sendport = QStringLiteral("25");
    settings.settime = false;
    if (!info.createAccount(settings)) {
        qWarning() << "createAccount failed:" << info.lastError();
        return false;
    }
    // The TLS flag is written straight into the server table's "recssl" column after the account
    // exists. When recssl is false, the column stays as createAccount left it.
    if (recssl)
        TestProfile::setColumn(address, QString::fromLatin1(getUserAccountInfo::ServerTable),
                               QStringLiteral("recssl"), QStringLiteral("1"));
    return true;
}

void removeAccount(const QString &address)
{
    getUserAccountInfo info;
    info.removeAccount(address);
}

QStringList column(const QString &address, const QString &statement)
{
    QStringList values;
    // The account database is opened through the account store for each call.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        qWarning() << "query failed:" << statement;
        return values;
    }
    while (query.next())
        values << query.value(0).toString();
    return values;
}

int rowCount(const QString &address)
{
    // count(*) always yields one row, so an empty list can only mean a failed query. value(0,
    // "-1") then gives -1, which keeps a failure from looking like an empty table (0).
    return column(address, QStringLiteral("SELECT count(*) FROM mailInfoTable")).value(0, QStringLiteral("-1")).toInt();
}

QStringList storedIds(const QString &address)
{
    QStringList ids = column(address, QStringLiteral("SELECT mailid FROM mailInfoTable"));
    // Sorted so the result can be compared with serverIds(), which sorts the same way.
    ids.sort();
    return ids;
}

QStringList storedSubjectsInOrder(const QString &address)
{
    // Ordered by rowid, so tests can check the order in which rows were stored.
    return column(address, QStringLiteral("SELECT subject FROM mailInfoTable ORDER BY rowid"));
}

QStringList serverIds(const ServerHarness &servers, const QString &address)
{
    QStringList ids;
    ComponentPop3 pop3(TransportPolicy::fromSettings());
    // On a failed connection the caller gets an empty list and a warning, not an error.
    if (!pop3.Connect(address, servers.password(address), servers.host(), servers.pop3Port())) {
        qWarning() << "listing the server's ids failed:" << pop3.lastError();
        return ids;
    }
    // POP3 message numbers are 1-based and run up to Count() inclusive.
    for (int k = 1; k <= pop3.Count(); ++k)
        ids << pop3.GetMessageUID(k);
    ids.sort();
    return ids;
}

QByteArray connectPop3sEntry(const ServerHarness &servers, const QString &domain)
{
    return "pop." + domain.toLatin1() + ":995:" + servers.host().toLatin1() + ':'
        + QByteArray::number(servers.pop3sPort());
}

} // namespace ReceiveTestSupport

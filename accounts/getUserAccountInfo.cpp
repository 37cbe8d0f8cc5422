#include "accounts/getUserAccountInfo.h"

#include "accounts/AccountAddress.h"
#include "accounts/UserNotifier.h"
#include "app/ConfigSettings.h"
#include "secure/DesCipher.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>

getUserAccountInfo::getUserAccountInfo(QObject *parent)
    : QObject(parent)
{
}

QStringList getUserAccountInfo::loadAccountList() const
{
    QStringList accounts;
    QFile file(QString::fromLatin1(AccountListFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return accounts;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty())
            accounts.append(line);
    }
    return accounts;
}

void getUserAccountInfo::writeAccountList(const QStringList &accounts, const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString &account : accounts)
        out << account << '\n';
}

QString getUserAccountInfo::databasePath(const QString &address)
{
    return QStringLiteral("Accounts/%1/AccountDB").arg(address);
}

namespace {

void configureConnection(QSqlDatabase &db)
{
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(getUserAccountInfo::BusyTimeoutMs));
}

void enableWal(QSqlDatabase &db)
{
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        qDebug() << "enable WAL failed:" << pragma.lastError().text();
}

bool tableHasColumn(QSqlDatabase &db, const QString &table, const QString &column)
{
    return db.tables().contains(table) && db.record(table).contains(column);
}

} // namespace

QSqlDatabase getUserAccountInfo::openAccountDatabase(const QString &address)
{
    return openAccountDatabase(address, address);
}

QSqlDatabase getUserAccountInfo::openAccountDatabase(const QString &address, const QString &connectionName)
{
    if (!AccountAddress::isValid(address) || address != address.trimmed())
        return QSqlDatabase();
    QSqlDatabase db;
    if (QSqlDatabase::contains(connectionName)) {
        db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            return db;
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(databasePath(address));
        configureConnection(db);
    }
    // Opening a missing file would create an empty database outside any
    // account; only open what createAccount made.
    if (!QFile::exists(databasePath(address)))
        return db;
    if (db.open())
        enableWal(db);
    return db;
}

QStringList getUserAccountInfo::schemaStatements()
{
    return {
        QStringLiteral("create table systemSettingAccountSet (mailaddress varchar(100) primary key, password varchar(100),displayname varchar(100),sendername varchar(100),settime varchar(1),interval varchar(5),bindingaccount varchar(15),havesetseccode bool,securitytimes varchar(2),sendcodetime varchar(10))"),
        QStringLiteral("create table systemSettingAccountServer (mailaddress varchar(100) primary key, mailtype varchar(20),recserver varchar(100),recssl bool,recport varchar(10),sendserver varchar(100),sendssl bool,sendport varchar(10))"),
        QStringLiteral("create table mailInfoTable (mailid varchar(30) primary key,attachmark bool,sendernick varchar(20),subject varchar(40),date varchar(40), size varchar(40),isencrypt bool,receiver varchar(40), cc varchar(40), bcc varchar(40), content varchar(40),attachment varchar(255),contenttype varchar(15),sendercomplete varchar(40),isnormalmail bool,islock bool,boxtype varchar(2),encryptedattachname varchar(10),quickreplycontent varchar(10))"),
        QStringLiteral("create table contactListFromServer (dataId varchar(5) primary key, important varchar(1),friendMail varchar(20),friendNickName varchar(10),userMail varchar(20))"),
    };
}

QString getUserAccountInfo::readAccountValue(const QString &address, const QString &table, const QString &column)
{
    QSqlDatabase db = openAccountDatabase(address);
    if (!db.isOpen() || !tableHasColumn(db, table, column))
        return QString();
    QSqlQuery query(db);
    // Names were checked against the schema above; they cannot carry SQL.
    if (!query.exec(QStringLiteral("SELECT \"%1\" FROM \"%2\" LIMIT 1").arg(column, table)) || !query.next())
        return QString();
    return query.value(0).toString();
}

void getUserAccountInfo::writeAccountValue(const QString &address, const QString &table, const QString &column,
                                           const QString &text)
{
    QSqlDatabase db = openAccountDatabase(address);
    if (!db.isOpen() || !tableHasColumn(db, table, column))
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ? WHERE rowid = (SELECT rowid FROM \"%1\" LIMIT 1)")
                      .arg(table, column));
    query.addBindValue(text);
    if (!query.exec())
        qDebug() << "write account value failed:" << query.lastError().text();
}

void getUserAccountInfo::writeBindingAccount(const QString &address, const QString &text)
{
    QSqlDatabase db = openAccountDatabase(address);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE systemSettingAccountSet SET bindingaccount = ? "
                                 "WHERE rowid = (SELECT rowid FROM systemSettingAccountSet LIMIT 1)"));
    query.addBindValue(text);
    if (!db.isOpen() || !query.exec() || query.numRowsAffected() != 1)
        qDebug() << "write binding account into db failed";
}

void getUserAccountInfo::writeSecurityCodeState(const QString &address, bool isSet)
{
    QSqlDatabase db = openAccountDatabase(address);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE systemSettingAccountSet SET havesetseccode = ? "
                                 "WHERE rowid = (SELECT rowid FROM systemSettingAccountSet LIMIT 1)"));
    query.addBindValue(isSet ? 1 : 0);
    if (!db.isOpen() || !query.exec() || query.numRowsAffected() != 1)
        qDebug() << "write security code into db failed";
}

qint64 getUserAccountInfo::secondsSinceCodeSent(const QString &address)
{
    const QString stamp = readAccountValue(address, QString::fromLatin1(SettingsTable), QStringLiteral("sendcodetime"));
    // The day name in brackets follows the locale of whoever wrote it; the
    // date and time around it are enough to read the moment back.
    static const QRegularExpression dayName(QStringLiteral("\\([^)]*\\)"));
    QString plain = stamp;
    plain.replace(dayName, QString());
    const QDateTime sent = QDateTime::fromString(plain.simplified(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QDateTime now = QDateTime::currentDateTime();
    if (stamp.isEmpty() || !sent.isValid() || sent.daysTo(now) >= 2)
        return 61;
    return sent.secsTo(now);
}

QString getUserAccountInfo::encodeStoredValue(const QString &plain)
{
    return QString::fromLatin1(desEncrypt(plain.toUtf8(), ConfigSettings::storedValueKey()).toBase64());
}

QString getUserAccountInfo::decodeStoredValue(const QString &stored)
{
    const QByteArray cipher = QByteArray::fromBase64(stored.toLatin1());
    return QString::fromUtf8(desDecrypt(cipher, ConfigSettings::storedValueKey())).trimmed();
}

bool getUserAccountInfo::createAccount(const AccountSettings &settings)
{
    m_lastError.clear();
    m_createError = NoError;
    QString address;
    QString reason;
    if (!AccountAddress::validate(settings.mailaddress, &address, &reason)) {
        m_lastError = QStringLiteral("invalid account address \"%1\": %2").arg(settings.mailaddress, reason);
        m_createError = InvalidAddress;
        return false;
    }

    QFile list(QString::fromLatin1(AccountListFile));
    if (!list.open(QIODevice::Append | QIODevice::Text)) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(list.fileName(), list.errorString());
        m_createError = ListNotWritable;
        return false;
    }
    if (loadAccountList().contains(address)) {
        UserNotifier::current()->notice(UserNotifier::TitleTip,
                                        {"msg_content_repeatAccount", "msgContentRepeatAccount"},
                                        UserNotifier::Information);
        m_lastError = QStringLiteral("the account %1 already exists").arg(address);
        m_createError = AlreadyListed;
        return false;
    }
    const QByteArray entry = "\n" + address.toUtf8() + "\n";
    if (list.write(entry) != entry.size() || !list.flush()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(list.fileName(), list.errorString());
        m_createError = ListNotWritable;
        return false;
    }
    list.close();

    QDir here;
    here.mkpath(QStringLiteral("Accounts/") + address);

    // A connection left from an earlier account of this address points at
    // the emptied file; start it afresh.
    if (QSqlDatabase::contains(address)) {
        QSqlDatabase::database(address, false).close();
    }
    QFile dbFile(databasePath(address));
    if (!dbFile.exists() && dbFile.open(QIODevice::WriteOnly))
        dbFile.close();
    QSqlDatabase db = openAccountDatabase(address);
    qDebug() << (db.isOpen() ? "create AccountDB success" : "create AccountDB failed");

    for (const QString &statement : schemaStatements()) {
        QSqlQuery query(db);
        query.exec(statement);
    }

    QSqlQuery identity(db);
    identity.prepare(QStringLiteral("INSERT INTO systemSettingAccountSet (mailaddress, password, displayname, "
                                    "sendername, settime, interval, bindingaccount, havesetseccode, securitytimes, "
                                    "sendcodetime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QString &v : {address, settings.password, address, address,
                             QString(settings.settime ? QStringLiteral("1") : QStringLiteral("0")),
                             settings.interval, QString(QLatin1String("")), QStringLiteral("0"),
                             QStringLiteral("5"), QString(QLatin1String(""))})
        identity.addBindValue(v);
    if (!identity.exec())
        qDebug() << "insert account settings failed:" << identity.lastError().text();

    QSqlQuery server(db);
    server.prepare(QStringLiteral("INSERT INTO systemSettingAccountServer (mailaddress, mailtype, recserver, "
                                  "recssl, recport, sendserver, sendssl, sendport) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QString &v : {address, settings.mailtype, settings.recserver, QStringLiteral("0"), settings.recport,
                             settings.sendserver, QStringLiteral("0"), settings.sendport})
        server.addBindValue(v);
    if (!server.exec())
        qDebug() << "insert account server failed:" << server.lastError().text();
    return true;
}

void getUserAccountInfo::removeAccount(const QString &address)
{
    QStringList accounts = loadAccountList();
    accounts.removeAll(address);
    writeAccountList(accounts, QString::fromLatin1(AccountListFile));

    if (!AccountAddress::isValid(address) || address != address.trimmed())
        return;
    // Close first: a WAL file left beside the emptied database would bring
    // the old rows back on the next open.
    if (QSqlDatabase::contains(address))
        QSqlDatabase::database(address, false).close();
    QFile dbFile(databasePath(address));
    if (dbFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        dbFile.close();
    QFile::remove(databasePath(address) + QStringLiteral("-wal"));
    QFile::remove(databasePath(address) + QStringLiteral("-shm"));
}

/*
 * Keeps accounts as lines of a text list file plus one SQLite database per account at
 * Accounts/<address>/AccountDB, relative to the working directory. createAccount makes the folders
 * and an empty file, opens it through openAccountDatabase, builds the tables and the two settings
 * rows in one transaction, and only then appends the list line, undoing its own steps on any
 * failure. removeAccount goes the other way: list first, then connection, then folder.
 * openAccountDatabase reuses one named connection per name and sets WAL, cache size and indexes on
 * each fresh open; stored values pass through desEncrypt or desDecrypt with the given key and are
 * carried as base64 text.
 */
#include "accounts/getUserAccountInfo.h"
#include "app/LogCategories.h"

#include "accounts/AccountAddress.h"
#include "accounts/MailRecordTable.h"
#include "accounts/MailReadState.h"
#include "accounts/UserNotifier.h"
#include "secure/DesCipher.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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
    // A missing or unreadable list file reads as no accounts.
    QStringList accounts;
    QFile file(QString::fromLatin1(AccountListFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return accounts;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // createAccount appends "\n<address>\n", which leaves blank lines between entries; they
        // are skipped here, not returned as accounts.
        if (!line.isEmpty())
            accounts.append(line);
    }
    return accounts;
}

OperationResult getUserAccountInfo::writeAccountList(const QStringList &accounts, const QString &path) const
{
    const QString operation = QStringLiteral("write the account list %1").arg(path);
    QByteArray bytes;
    // Every entry ends in a newline; an empty list writes an empty file.
    for (const QString &account : accounts)
        bytes += account.toUtf8() + '\n';
    // Written aside and renamed over the old file: a full disk or a crash
    // leaves the old list, never a cut one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return OperationResult::failure(OperationResult::StorageFailed, operation, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return OperationResult::failure(OperationResult::StorageFailed, operation, file.errorString());
    return OperationResult::success();
}

QString getUserAccountInfo::databasePath(const QString &address)
{
    return QStringLiteral("Accounts/%1/AccountDB").arg(address);
}

namespace {

void configureConnection(QSqlDatabase &db)
{
    // Connect options must be set before the connection opens, which is why this runs only for a
    // newly added connection.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(getUserAccountInfo::BusyTimeoutMs));
}

void enableWal(QSqlDatabase &db)
{
    QSqlQuery pragma(db);
    // A failure is only logged; the connection stays usable in its previous journal mode.
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        qCDebug(lcAccounts) << "enable WAL failed:" << pragma.lastError().text();
    // The list index of a large folder (about 20 MB for 100,000 mails) stays
    // in the connection's cache instead of being read again on every folder
    // click and search; the cache grows only as far as it is used.
    if (!pragma.exec(QStringLiteral("PRAGMA cache_size = -32768")))
        qCDebug(lcAccounts) << "set the page cache failed:" << pragma.lastError().text();
}

} // namespace

QSqlDatabase getUserAccountInfo::openAccountDatabase(const QString &address)
{
    // On the user-interface thread the address is the connection name, so every call there shares
    // one connection.
    return openAccountDatabase(address, address);
}

QSqlDatabase getUserAccountInfo::openAccountDatabase(const QString &address, const QString &connectionName)
{
    // An invalid or space-padded address gets an invalid, unopened handle; no path is ever built
    // from it.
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
    // When open fails, the closed handle is returned and its lastError() holds the reason, which
    // createAccount quotes.
    if (db.open()) {
        enableWal(db);
        MailRecordTable::ensureListIndex(db);
        MailRecordTable::ensureSearchIndexSoon(db);
        // Before any mail is stored through this connection, so new mail
        // arrives unread.
        MailReadState::ensureTable(db);
    }
    return db;
}

QStringList getUserAccountInfo::schemaStatements()
{
    // These are plain "create table" statements, so they fail on a database that already has the
    // tables; buildAccountDatabase then rolls back and createAccount leaves such a file as it was.
    return {
        QStringLiteral("create table systemSettingAccountSet (mailaddress varchar(100) primary key, password varchar(100),displayname varchar(100),sendername varchar(100),settime varchar(1),interval varchar(5),bindingaccount varchar(15),havesetseccode bool,securitytimes varchar(2),sendcodetime varchar(10))"),
        QStringLiteral("create table systemSettingAccountServer (mailaddress varchar(100) primary key, mailtype varchar(20),recserver varchar(100),recssl bool,recport varchar(10),sendserver varchar(100),sendssl bool,sendport varchar(10))"),
        QStringLiteral("create table mailInfoTable (mailid varchar(30) primary key,attachmark bool,sendernick varchar(20),subject varchar(40),date varchar(40), size varchar(40),isencrypt bool,receiver varchar(40), cc varchar(40), bcc varchar(40), content varchar(40),attachment varchar(255),contenttype varchar(15),sendercomplete varchar(40),isnormalmail bool,islock bool,boxtype varchar(2),encryptedattachname varchar(10),quickreplycontent varchar(10))"),
        QStringLiteral("create table contactListFromServer (dataId varchar(5) primary key, important varchar(1),friendMail varchar(20),friendNickName varchar(10),userMail varchar(20))"),
    };
}

QString getUserAccountInfo::encodeStoredValue(const QString &plain, const QByteArray &storedValueKey)
{
    // The UTF-8 bytes are encrypted, then base64-encoded, so the result is ASCII text fit for a
    // varchar column.
    return QString::fromLatin1(desEncrypt(plain.toUtf8(), storedValueKey).toBase64());
}

QString getUserAccountInfo::decodeStoredValue(const QString &stored, const QByteArray &storedValueKey)
{
    const QByteArray cipher = QByteArray::fromBase64(stored.toLatin1());
    // Whitespace at either end of the decrypted text is dropped, so a value stored with leading or
    // trailing spaces comes back without them.
    return QString::fromUtf8(desDecrypt(cipher, storedValueKey)).trimmed();
}
namespace {

// The four tables and the two settings rows, all or nothing.
QString buildAccountDatabase(QSqlDatabase &db, const QString &address, const AccountSettings &settings)
{
    if (!db.transaction())
        return QStringLiteral("cannot start a transaction: %1").arg(db.lastError().text());
    // Rolls back and hands the reason through, so each failure below is a single return that
    // leaves no table behind.
    const auto abandon = [&db](const QString &why) {
        db.rollback();
        return why;
    };
    for (const QString &statement : getUserAccountInfo::schemaStatements()) {
        QSqlQuery query(db);
        if (!query.exec(statement))
            return abandon(QStringLiteral("\"%1\" failed: %2").arg(statement.left(40), query.lastError().text()));
    }

    QSqlQuery identity(db);
    identity.prepare(QStringLiteral("INSERT INTO systemSettingAccountSet (mailaddress, password, displayname, "
                                    "sendername, settime, interval, bindingaccount, havesetseccode, securitytimes, "
                                    "sendcodetime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values follow the ten columns in order: the address, the password exactly as the settings
    // hold it, the address again as display and sender name, settime as "1" or "0", the interval,
    // an empty bindingaccount, "0", "5" and an empty sendcodetime.
    for (const QString &v : {address, settings.password, address, address,
                             QString(settings.settime ? QStringLiteral("1") : QStringLiteral("0")),
                             settings.interval, QString(QLatin1String("")), QStringLiteral("0"),
                             QStringLiteral("5"), QString(QLatin1String(""))})
        identity.addBindValue(v);
    if (!identity.exec())
        return abandon(QStringLiteral("insert account settings failed: %1").arg(identity.lastError().text()));

    QSqlQuery server(db);
    server.prepare(QStringLiteral("INSERT INTO systemSettingAccountServer (mailaddress, mailtype, recserver, "
                                  "recssl, recport, sendserver, sendssl, sendport) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The booleans go in as the text "1" or "0" and the ports as text, matching the varchar port
    // columns.
    for (const QString &v : {address, settings.mailtype, settings.recserver,
                             QString(settings.recssl ? QStringLiteral("1") : QStringLiteral("0")), settings.recport,
                             settings.sendserver, QString(settings.sendssl ? QStringLiteral("1") : QStringLiteral("0")),
                             settings.sendport})
        server.addBindValue(v);
    if (!server.exec())
        return abandon(QStringLiteral("insert account server failed: %1").arg(server.lastError().text()));

    if (!db.commit())
        return abandon(QStringLiteral("commit failed: %1").arg(db.lastError().text()));
    // The connection was opened before the tables existed, so its open did
    // not make the list indexes.
    MailRecordTable::ensureListIndex(db);
    if (!MailRecordTable::ensureSearchIndex(db))
        return QStringLiteral("the mail search index was not made");
    return QString();
}

} // namespace

OperationResult getUserAccountInfo::createAccount(const AccountSettings &settings)
{
    // Both error fields are cleared so lastError() and lastCreateError() describe this call only.
    m_lastError.clear();
    m_createError = NoError;
    // Records the error kind and message on the object and returns the same failure, so each
    // failure path stays one statement.
    const auto failed = [this](CreateError kind, OperationResult::Code code, const QString &operation,
                               const QString &detail) {
        m_createError = kind;
        const OperationResult result = OperationResult::failure(code, operation, detail);
        m_lastError = result.message;
        return result;
    };

    QString address;
    QString reason;
    // From here on the address returned by validate is used, not the text as typed in
    // settings.mailaddress.
    if (!AccountAddress::validate(settings.mailaddress, &address, &reason))
        return failed(InvalidAddress, OperationResult::InvalidInput, QStringLiteral("create account"),
                      QStringLiteral("invalid account address \"%1\": %2").arg(settings.mailaddress, reason));
    const QString operation = QStringLiteral("create account %1").arg(address);

    // A listed address fails before anything on disk is touched, so undo is not needed here.
    if (loadAccountList().contains(address)) {
        UserNotifier::current()->notice(UserNotifier::TitleTip,
                                        {"msg_content_repeatAccount", "msgContentRepeatAccount"},
                                        UserNotifier::Information);
        return failed(AlreadyListed, OperationResult::AlreadyExists, operation,
                      QStringLiteral("the account already exists in %1").arg(QLatin1String(AccountListFile)));
    }

    // What this call made, so a failure can take it back.
    QStringList madeFolders;
    const QString dbPath = databasePath(address);
    const QFileInfo dbBefore(dbPath);
    // The file's earlier state decides what undo does: absent, it is removed; existing and empty,
    // it is cut back to empty; existing with content, it is left alone.
    const bool dbExisted = dbBefore.exists();
    const bool dbWasEmpty = dbExisted && dbBefore.isFile() && dbBefore.size() == 0;
    bool dbTouched = false;
    // Closes the connection before touching the files, restores the database file as above, then
    // removes only the folders this call made; rmdir removes a folder only when it is empty.
    const auto undo = [&] {
        if (QSqlDatabase::contains(address))
            QSqlDatabase::database(address, false).close();
        if (dbTouched) {
            if (!dbExisted) {
                QFile::remove(dbPath);
            } else if (dbWasEmpty) {
                QFile db(dbPath);
                if (db.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    db.close();
            }
            // The -wal and -shm files are removed only where the database held nothing before this
            // call.
            if (!dbExisted || dbWasEmpty) {
                QFile::remove(dbPath + QStringLiteral("-wal"));
                QFile::remove(dbPath + QStringLiteral("-shm"));
            }
        }
        QDir here;
        for (const QString &folder : std::as_const(madeFolders))
            here.rmdir(folder);
    };

    QDir here;
    for (const QString &folder : {QStringLiteral("Accounts"), QStringLiteral("Accounts/") + address}) {
        if (QFileInfo(folder).isDir())
            continue;
        if (!here.mkdir(folder)) {
            undo();
            return failed(DatabaseFailed, OperationResult::StorageFailed, operation,
                          QStringLiteral("cannot make the folder %1").arg(folder));
        }
        madeFolders.prepend(folder);
    }

    // A connection left from an earlier account of this address points at
    // the emptied file; start it afresh.
    if (QSqlDatabase::contains(address))
        QSqlDatabase::database(address, false).close();
    // openAccountDatabase refuses to open a missing file, so the empty file must exist first.
    if (!dbExisted) {
        QFile dbFile(dbPath);
        if (!dbFile.open(QIODevice::WriteOnly)) {
            undo();
            return failed(DatabaseFailed, OperationResult::StorageFailed, operation,
                          QStringLiteral("cannot create %1: %2").arg(dbPath, dbFile.errorString()));
        }
        dbFile.close();
    }
    // Set even for a file that existed: from here undo may need to empty it or delete the WAL
    // files.
    dbTouched = true;
    QSqlDatabase db = openAccountDatabase(address);
    qCDebug(lcAccounts) << (db.isOpen() ? "create AccountDB success" : "create AccountDB failed");
    if (!db.isOpen()) {
        const QString why = db.lastError().text();
        // Drops the local handle so it no longer refers to the connection that undo closes.
        db = QSqlDatabase();
        undo();
        return failed(DatabaseFailed, OperationResult::StorageFailed, operation,
                      QStringLiteral("cannot open %1: %2").arg(dbPath, why));
    }
    const QString dbProblem = buildAccountDatabase(db, address, settings);
    db = QSqlDatabase();
    if (!dbProblem.isEmpty()) {
        undo();
        return failed(DatabaseFailed, OperationResult::StorageFailed, operation,
                      QStringLiteral("database %1: %2").arg(dbPath, dbProblem));
    }

    // Listed last: an account in the list always has its database.
    QFile list(QString::fromLatin1(AccountListFile));
    // -1 records that no list existed, so a failed append removes the file instead of resizing it.
    const qint64 listSize = list.exists() ? list.size() : -1;
    const QByteArray entry = "\n" + address.toUtf8() + "\n";
    // Flushing here makes a write error show before success is reported.
    if (!list.open(QIODevice::Append) || list.write(entry) != entry.size() || !list.flush()) {
        const QString why = list.errorString();
        if (list.isOpen()) {
            // Take back a partly written line.
            if (listSize >= 0)
                list.resize(listSize);
            list.close();
            if (listSize < 0)
                list.remove();
        }
        // The list is put back first; undo then removes the database and folders, so nothing of
        // the failed account stays.
        undo();
        return failed(ListNotWritable, OperationResult::StorageFailed, operation,
                      QStringLiteral("cannot write %1: %2").arg(list.fileName(), why));
    }
    list.close();
    return OperationResult::success();
}

OperationResult getUserAccountInfo::removeAccount(const QString &address)
{
    // Every line equal to the address is dropped; an address not in the list still rewrites the
    // file unchanged.
    QStringList accounts = loadAccountList();
    accounts.removeAll(address);
    const OperationResult written = writeAccountList(accounts, QString::fromLatin1(AccountListFile));
    if (!written) {
        // Still listed: its database must stay as it is.
        qCDebug(lcAccounts) << "remove account failed:" << written.message;
        return written;
    }

    // An invalid or space-padded address is only dropped from the list; no connection or folder
    // name is built from it.
    if (!AccountAddress::isValid(address) || address != address.trimmed())
        return OperationResult::success();
    // The connection goes first: an open one would keep the files, and a
    // WAL beside them would bring old rows back to a later account.
    if (QSqlDatabase::contains(address)) {
        QSqlDatabase::database(address, false).close();
        QSqlDatabase::removeDatabase(address);
    }
    // The address was checked as an address: no separator, no "..".
    QDir folder(QStringLiteral("Accounts/") + address);
    // A folder that is already gone counts as removed.
    if (folder.exists() && !folder.removeRecursively())
        return OperationResult::failure(OperationResult::StorageFailed,
                                        QStringLiteral("remove account %1").arg(address),
                                        QStringLiteral("cannot remove the folder %1").arg(folder.path()));
    return OperationResult::success();
}

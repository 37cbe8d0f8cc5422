#pragma once

#include "accounts/AccountSettings.h"
#include "app/OperationResult.h"

#include <QObject>

#include <QSqlDatabase>
#include <QStringList>

// Account-level operations: the account list, per-account databases and
// stored-value protection; the values of the two settings rows are read and
// written through AccountSettingsStore. Cheap to create; it keeps no
// state between operations beyond the last error text.
class getUserAccountInfo : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *AccountListFile = "loginAccount.txt";
    static constexpr const char *SettingsTable = "systemSettingAccountSet";
    static constexpr const char *ServerTable = "systemSettingAccountServer";
    static constexpr const char *MailTable = "mailInfoTable";
    static constexpr const char *ContactsTable = "contactListFromServer";
    // A receive run and the user interface may write at the same moment; a
    // writer waits this long for the other's lock instead of failing.
    static constexpr int BusyTimeoutMs = 10000;

    explicit getUserAccountInfo(QObject *parent = nullptr);

    QStringList loadAccountList() const;
    // Replaces the file as a whole (never left half written); a failure
    // leaves the old file and is reported.
    OperationResult writeAccountList(const QStringList &accounts, const QString &path) const;

    // Protection of a stored password with the stored-value key handed in
    // (Security/StoredValueKey, read at the top).
    static QString encodeStoredValue(const QString &plain, const QByteArray &storedValueKey);
    static QString decodeStoredValue(const QString &stored, const QByteArray &storedValueKey);

    // The database is made in one transaction and the list line added only
    // after it committed; any failure removes what this call made (list
    // line, database file, folders), so no half account is left. Fails with
    // InvalidInput, AlreadyExists (after the repeated-account notice) or
    // StorageFailed, naming the file or quoting the database's error;
    // lastError() and lastCreateError() say the same.
    OperationResult createAccount(const AccountSettings &settings);
    // Takes the account out of the list, then its folder (database, service
    // token) and its database connection, so nothing of it is left. Fails,
    // leaving the account as it was, when the list cannot be rewritten.
    OperationResult removeAccount(const QString &address);

    enum CreateError { NoError, InvalidAddress, AlreadyListed, ListNotWritable, DatabaseFailed };

    QString lastError() const { return m_lastError; }
    CreateError lastCreateError() const { return m_createError; }

    // The one way to an account's database on the user-interface thread: the
    // connection named by the address, opened in WAL mode with a busy wait.
    static QSqlDatabase openAccountDatabase(const QString &address);
    // A private connection for another thread, on the same file.
    static QSqlDatabase openAccountDatabase(const QString &address, const QString &connectionName);
    static QString databasePath(const QString &address);

    // The four table statements, in creation order.
    static QStringList schemaStatements();

private:
    QString m_lastError;
    CreateError m_createError = NoError;
};

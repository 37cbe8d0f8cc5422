#pragma once

#include "accounts/AccountSettings.h"
#include "app/OperationResult.h"

#include <QObject>

#include <QSqlDatabase>
#include <QStringList>

// Account-level operations: the account list, per-account databases, the two
// settings rows and stored-value protection. Cheap to create; it keeps no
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

    QString readAccountValue(const QString &address, const QString &table, const QString &column);
    void writeAccountValue(const QString &address, const QString &table, const QString &column,
                           const QString &text);
    // Several columns of the table's one row in one statement; false when a
    // column is unknown or the write failed.
    bool writeAccountValues(const QString &address, const QString &table,
                            const QList<QPair<QString, QString>> &values);
    void writeBindingAccount(const QString &address, const QString &text);
    void writeSecurityCodeState(const QString &address, bool isSet);
    qint64 secondsSinceCodeSent(const QString &address);

    static QString encodeStoredValue(const QString &plain);
    static QString decodeStoredValue(const QString &stored);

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

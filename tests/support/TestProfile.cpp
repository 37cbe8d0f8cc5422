/*
 * Sets up a throw-away profile for tests. The constructor points MAILCLIENT_HOME at a fresh
 * temporary folder and enters it as the profile. The destructor restores the working folder and
 * variable saved at construction. In between, helpers write the language setting, create an
 * account through the program's own account code, and read or overwrite one raw column of an
 * account's database.
 */
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ProfileFolder.h"

#include "app/ConfigSettings.h"

#include <QDir>
#include <QSettings>
#include <QSqlQuery>

TestProfile::TestProfile()
    : m_previousDir(QDir::currentPath())
    , m_previousHome(qgetenv("MAILCLIENT_HOME"))
{
    // If the temporary folder could not be made, m_valid stays false and the environment is left
    // as it was.
    if (!m_dir.isValid())
        return;
    qputenv("MAILCLIENT_HOME", m_dir.path().toLocal8Bit());
    m_valid = ProfileFolder::enter();
}

TestProfile::~TestProfile()
{
    QDir::setCurrent(m_previousDir);
    // An empty saved value means the variable was unset or empty before, so it is removed rather
    // than set to an empty string.
    if (m_previousHome.isEmpty())
        qunsetenv("MAILCLIENT_HOME");
    else
        qputenv("MAILCLIENT_HOME", m_previousHome);
}

void TestProfile::setLanguage(const QString &code) const
{
    QSettings settings(m_dir.filePath(QString::fromLatin1(Language::SettingsFile)), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(Language::ActiveLangKey), code);
}

bool TestProfile::addAccount(const QString &address, const QString &password) const
{
    AccountSettings settings;
    settings.mailtype = QStringLiteral("POP");
    settings.mailaddress = address;
    settings.password = getUserAccountInfo::encodeStoredValue(password, storedValueKey());
    getUserAccountInfo accounts;
    if (!accounts.createAccount(settings)) {
        qWarning("addAccount: %s", qPrintable(accounts.lastError()));
        return false;
    }
    return true;
}

QByteArray TestProfile::storedValueKey()
{
    return QByteArray(ConfigSettings::DefaultStoredValueKey);
}

QString TestProfile::column(const QString &address, const QString &table, const QString &column)
{
    QSqlQuery query(getUserAccountInfo::openAccountDatabase(address));
    if (!query.exec(QStringLiteral("SELECT \"%1\" FROM \"%2\" LIMIT 1").arg(column, table)) || !query.next())
        return QString();
    return query.value(0).toString();
}

bool TestProfile::setColumn(const QString &address, const QString &table, const QString &column, const QString &value)
{
    QSqlQuery query(getUserAccountInfo::openAccountDatabase(address));
    query.prepare(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ?").arg(table, column));
    query.addBindValue(value);
    // Succeeds only when the statement runs and exactly one row changed.
    return query.exec() && query.numRowsAffected() == 1;
}

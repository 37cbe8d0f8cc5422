#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ProfileFolder.h"

#include <QDir>
#include <QSettings>

TestProfile::TestProfile()
    : m_previousDir(QDir::currentPath())
    , m_previousHome(qgetenv("MAILCLIENT_HOME"))
{
    if (!m_dir.isValid())
        return;
    qputenv("MAILCLIENT_HOME", m_dir.path().toLocal8Bit());
    m_valid = ProfileFolder::enter();
}

TestProfile::~TestProfile()
{
    QDir::setCurrent(m_previousDir);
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
    settings.password = getUserAccountInfo::encodeStoredValue(password);
    getUserAccountInfo accounts;
    if (!accounts.createAccount(settings)) {
        qWarning("addAccount: %s", qPrintable(accounts.lastError()));
        return false;
    }
    return true;
}

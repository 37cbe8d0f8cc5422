/*
 * Picks the help page to open. A configured address wins; otherwise it is the shipped page for the
 * stored language, resolved as a local file under the help folder of the current working folder.
 */
#include "app/HelpPage.h"

#include "app/ConfigSettings.h"
#include "app/Language.h"

#include <QDir>
#include <QSettings>

QString HelpPage::fileName(const QString &activeLanguage)
{
    // These are substring tests, so a stored "lang_CH" matches here, and CH is tested before TC.
    if (activeLanguage.contains(QLatin1String("CH")))
        return QStringLiteral("help_CH.html");
    if (activeLanguage.contains(QLatin1String("TC")))
        return QStringLiteral("help_TC.html");
    return QStringLiteral("help_EN.html");
}

QUrl HelpPage::url()
{
    const QString configured = ConfigSettings::helpUrl().trimmed();
    if (!configured.isEmpty())
        return QUrl::fromUserInput(configured);
    const QSettings language(QString::fromLatin1(Language::SettingsFile), QSettings::IniFormat);
    const QString page = fileName(language.value(QString::fromLatin1(Language::ActiveLangKey)).toString());
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(QLatin1String(Folder) + QLatin1Char('/') + page));
}

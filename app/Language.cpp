/*
 * Chooses and stores the interface language code, loads the program's and the toolkit's catalogues
 * for it, and looks up messages by key pair. chooseLanguage() writes the code derived from the
 * locale back on first use, so later starts and languageRequest() read one stored value. The
 * loaders only fill a translator; installing it is up to the caller.
 */
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

// Every key pair lives in this one catalogue context, so a pair has exactly
// one translation wherever it is shown.
static const char *const MessageContext = "mailclient";

QString Language::codeForLocale(const QString &localeName)
{
    // These are lower-cased substring tests, with "cn" tested first. For example, "zh_CN" gives
    // lang_CH, "zh_TW" gives lang_TC, and "en_US" gives lang_EN.
    const QString name = localeName.toLower();
    if (name.contains(QLatin1String("cn")))
        return QStringLiteral("lang_CH");
    if (name.contains(QLatin1String("tw")))
        return QStringLiteral("lang_TC");
    return QStringLiteral("lang_EN");
}

QString Language::chooseLanguage()
{
    return chooseLanguage(QLocale::system().name());
}

QString Language::chooseLanguage(const QString &systemLocaleName)
{
    // The path is relative, so it resolves in the current working folder.
    QSettings settings(QString::fromLatin1(SettingsFile), QSettings::IniFormat);
    const QString stored = settings.value(QString::fromLatin1(ActiveLangKey)).toString();
    if (!stored.isEmpty())
        return stored;
    const QString code = codeForLocale(systemLocaleName);
    // Written only when nothing was stored; sync() puts it on disk at once.
    settings.setValue(QString::fromLatin1(ActiveLangKey), code);
    settings.sync();
    return code;
}

QString Language::languageRequest(const QString &suffix, QSettings &languageSettings)
{
    const QString stored = languageSettings.value(QString::fromLatin1(ActiveLangKey)).toString();
    // For example, suffix "CH" with "lang_CH" stored returns empty. An empty stored value never
    // matches, so a code is returned.
    if (stored.contains(suffix))
        return QString();
    return QStringLiteral("lang_") + suffix;
}

bool Language::loadCatalogue(QTranslator &translator, const QString &code)
{
    // The path is relative to the working folder, and QTranslator also tries the name with ".qm"
    // appended.
    return translator.load(QStringLiteral("language/") + code);
}

QString Language::toolkitCatalogue(const QString &code)
{
    if (code == QLatin1String("lang_CH"))
        return QStringLiteral("qtbase_zh_CN");
    if (code == QLatin1String("lang_TC"))
        return QStringLiteral("qtbase_zh_TW");
    return QString();
}

bool Language::loadToolkitCatalogue(QTranslator &translator, const QString &code, const QString &folder)
{
    const QString name = toolkitCatalogue(code);
    if (name.isEmpty())
        return false;
    return translator.load(name, folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder);
}

QString Language::pair(const char *key, const char *disambiguation)
{
    // Every lookup shares one context, so only the disambiguation tells apart two pairs with the
    // same key.
    return QCoreApplication::translate(MessageContext, key, disambiguation);
}

#pragma once

#include <QString>

class QSettings;
class QTranslator;

// Language choice ("language/Language.ini") and message lookup by key pair.
class Language
{
public:
    static constexpr const char *SettingsFile = "language/Language.ini";
    static constexpr const char *ActiveLangKey = "Default/ActiveLang";

    // Stored code, or the code the locale rule gives (written back when the
    // key was empty).
    static QString chooseLanguage();
    static QString chooseLanguage(const QString &systemLocaleName);

    // Pure locale rule: "cn" -> lang_CH, "tw" -> lang_TC, else lang_EN.
    static QString codeForLocale(const QString &localeName);

    // A view's language menu asked for suffix "CH", "TC" or "EN". Returns the
    // pending code ("lang_" + suffix) when it differs from the stored one, or
    // an empty text when it is already active (nothing to do).
    static QString languageRequest(const QString &suffix, QSettings &languageSettings);

    // Loads "language/<code>" into `translator`; the translator is installed
    // by the caller whether or not this succeeds.
    static bool loadCatalogue(QTranslator &translator, const QString &code);

    // The toolkit's own catalogue for a language code ("qtbase_zh_CN" for
    // lang_CH, "qtbase_zh_TW" for lang_TC); empty for English, which the
    // toolkit's texts are written in.
    static QString toolkitCatalogue(const QString &code);
    // Loads that catalogue from `folder` (the toolkit's translations folder
    // when empty) into `translator`; false when there is none to load.
    static bool loadToolkitCatalogue(QTranslator &translator, const QString &code,
                                     const QString &folder = QString());

    // A user-visible message looked up by its (snake-case key, camel-case
    // disambiguation) pair in the active catalogue.
    static QString pair(const char *key, const char *disambiguation);
};

/*
 * Checks how the interface language is chosen, stored and loaded. chooseLanguage maps a locale to
 * a code and writes it to the profile's language/Language.ini, and a stored code then outranks any
 * locale. languageRequest only reports the code to switch to, leaving the file as it is.
 * loadCatalogue fills a QTranslator, which Language::pair reads once it is installed. Each test
 * uses its own TestProfile, so codes stored by one test do not carry into the next.
 */
#include "app/Language.h"
#include "TestProfile.h"

#include <QSettings>
#include <QTranslator>
#include <QtTest>

class tst_Language : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localeRule_data();
    void localeRule();
    void storedCodeWins_data();
    void storedCodeWins();
    void languageRequest_data();
    void languageRequest();
    void catalogueLoadsAndTranslates_data();
    void catalogueLoadsAndTranslates();
};

void tst_Language::localeRule_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    // Only zh_CN and zh_TW map to Chinese codes. Every other locale, zh_HK included, gets lang_EN.
    QTest::newRow("zh_CN") << "zh_CN" << "lang_CH";
    QTest::newRow("zh_TW") << "zh_TW" << "lang_TC";
    QTest::newRow("en_US") << "en_US" << "lang_EN";
    QTest::newRow("de_DE") << "de_DE" << "lang_EN";
    QTest::newRow("zh_HK") << "zh_HK" << "lang_EN";
}

void tst_Language::localeRule()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    TestProfile profile;
    QVERIFY(profile.isValid());
    // The profile's Language.ini does not hold a code yet, so the locale decides.
    QCOMPARE(Language::chooseLanguage(locale), code);
    // The choice is written back, so the next start keeps it.
    QSettings stored(profile.filePath("language/Language.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value("Default/ActiveLang").toString(), code);
    // The second call passes zh_TW but still returns the first answer. In the en_US row, for
    // example, it stays lang_EN because the stored code now wins.
    QCOMPARE(Language::chooseLanguage("zh_TW"), code);
}

void tst_Language::storedCodeWins_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("traditional") << "lang_TC";
    // A code with no known language is returned as stored, not replaced by the locale's.
    QTest::newRow("unknown-kept-unchanged") << "lang_XX";
}

void tst_Language::storedCodeWins()
{
    QFETCH(QString, stored);
    TestProfile profile;
    profile.setLanguage(stored);
    QCOMPARE(Language::chooseLanguage("zh_CN"), stored);
}

void tst_Language::languageRequest_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("pending");
    // An empty result means no switch is pending, because the requested code is already active.
    QTest::newRow("already-active") << "lang_EN" << "EN" << "";
    QTest::newRow("switch-to-chinese") << "lang_EN" << "CH" << "lang_CH";
    QTest::newRow("switch-to-traditional") << "lang_CH" << "TC" << "lang_TC";
    // Stored codes are compared case-sensitively. "lang_en" is not "lang_EN", so requesting EN
    // still yields a pending switch.
    QTest::newRow("case-sensitive") << "lang_en" << "EN" << "lang_EN";
}

void tst_Language::languageRequest()
{
    QFETCH(QString, stored);
    QFETCH(QString, suffix);
    QFETCH(QString, pending);
    TestProfile profile;
    profile.setLanguage(stored);
    QSettings settings(profile.filePath("language/Language.ini"), QSettings::IniFormat);
    // The suffix is prefixed into a full code, e.g. "CH" becomes "lang_CH".
    QCOMPARE(Language::languageRequest(suffix, settings), pending);
    // Nothing is written until the main window closes.
    QCOMPARE(settings.value("Default/ActiveLang").toString(), stored);
}

void tst_Language::catalogueLoadsAndTranslates_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::newRow("simplified") << "lang_CH" << QString::fromUtf8("提示");
    QTest::newRow("traditional") << "lang_TC" << QString::fromUtf8("提示");
    QTest::newRow("english") << "lang_EN" << "Tip";
    // With no catalogue for the code, pair falls back to the key itself.
    QTest::newRow("missing-shows-key") << "lang_XX" << "msg_title_tip";
}

void tst_Language::catalogueLoadsAndTranslates()
{
    QFETCH(QString, code);
    QFETCH(QString, title);
    TestProfile profile;
    QTranslator translator;
    // Loading succeeds for the three shipped codes and fails only for lang_XX.
    QCOMPARE(Language::loadCatalogue(translator, code), code != "lang_XX");
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(Language::pair("msg_title_tip", "msgTitleTip"), title);
    // The translator is removed so the next row's catalogue is the only one consulted.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_GUILESS_MAIN(tst_Language)
#include "tst_Language.moc"

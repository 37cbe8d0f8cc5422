/*
 * Runs Startup::run under a throwaway TestProfile and checks three startup paths: a first run
 * whose login dialog is cancelled, a profile that already has an account, and the toolkit
 * translation chosen by the profile's language. Each test builds its own profile, so files written
 * by a run are looked for inside that profile. Dialogs are found by a QTimer that polls the
 * top-level widgets every 20 ms, since the login dialog appears while run is still executing.
 */
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/ui/Startup.h"
#include "TestProfile.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cancelledFirstRunLeavesNothing();
    void existingAccountSkipsTheDialog();
    void toolkitTextsFollowTheLanguage_data();
    void toolkitTextsFollowTheLanguage();
};

void tst_Startup::cancelledFirstRunLeavesNothing()
{
    TestProfile profile;
    int dialogs = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dlg = qobject_cast<loginDlg *>(w); dlg && dlg->isVisible()) {
                // Cancel hides the dialog, so later ticks no longer see it visible and the count
                // stays at one.
                ++dialogs;
                dlg->findChild<QPushButton *>("pushButtonPageLoginHomeCancel")->click();
            }
        }
    });
    poll.start(20);
    bool firstRun = true;
    // firstRun goes in as true; run is expected to clear it even when the user cancels.
    QCOMPARE(Startup::run(&firstRun), 0);
    QCOMPARE(dialogs, 1);
    QVERIFY(!firstRun);
    // A cancelled first run leaves neither an accounts folder nor a remembered login.
    QVERIFY(!QFile::exists(profile.filePath("Accounts")));
    QVERIFY(!QFile::exists(profile.filePath("loginAccount.txt")));
    // The language was chosen and written on the way.
    QSettings language(profile.filePath("language/Language.ini"), QSettings::IniFormat);
    // Only the "lang_" prefix is checked, since which language gets chosen is not fixed here.
    QVERIFY(language.value("Default/ActiveLang").toString().startsWith("lang_"));
}

void tst_Startup::existingAccountSkipsTheDialog()
{
    TestProfile profile;
    QVERIFY(profile.addAccount("here@x.com"));
    int dialogs = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            dialogs += qobject_cast<loginDlg *>(w) && w->isVisible();
    });
    poll.start(20);
    bool firstRun = true;
    QCOMPARE(Startup::run(&firstRun), 0);
    QVERIFY(!firstRun);
    QCOMPARE(dialogs, 0);
}

void tst_Startup::toolkitTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("undo"); // the line edit's context menu entry
    // The expected text is the translated undo entry for each language code.
    QTest::newRow("simplified Chinese") << "lang_CH" << QString::fromUtf8("撤消(&U)");
    QTest::newRow("traditional Chinese") << "lang_TC" << QString::fromUtf8("復原(&U)");
    QTest::newRow("English") << "lang_EN" << "&Undo";
}

void tst_Startup::toolkitTextsFollowTheLanguage()
{
    QFETCH(QString, code);
    QFETCH(QString, undo);
    TestProfile profile;
    QVERIFY(profile.addAccount("here@x.com"));
    profile.setLanguage(code);
    QString seen;
    // The callback runs while the language's translators are installed; its bool argument is
    // ignored and its 0 becomes run's result.
    QCOMPARE(Startup::run(nullptr, [&seen](bool) {
                 seen = QCoreApplication::translate("QLineEdit", "&Undo");
                 return 0;
             }),
             0);
    QCOMPARE(seen, undo);
    // Nothing stays installed after the run.
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QString("&Undo"));
}

QTEST_MAIN(tst_Startup)
#include "tst_Startup.moc"

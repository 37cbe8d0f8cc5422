// The main window's rules and its close path, the tray's requests and the
// popup's slide positions.
#include "app/ConfigSettings.h"
#include "app/ui/FrameHitTest.h"
#include "app/InstanceChannel.h"
#include "app/ui/MailClient.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "app/ui/SystemTray.h"
#include "contacts/ui/ContactInfoForm.h"
#include "app/Language.h"
#include "app/ui/systemPopUpDialog.h"
#include "browse/ui/MailInfoForm.h"
#include "compose/ui/WriteMail.h"
#include "accounts/ui/loginDlg.h"
#include "support/TestProfile.h"

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTranslator>
#include <QTreeWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QTextEdit>
#include <QSettings>
#include <QScopeGuard>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <thread>

// Test class for the mail client's main window; QTEST_MAIN runs each private slot as a test, and
// each one whose name ends in _data supplies rows to the slot of the same name without it.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hitTest_data();
    void hitTest();
    void initialSize_data();
    void initialSize();
    void popupPositions();
    void minimiseAndCloseFollowTheOptions_data();
    void minimiseAndCloseFollowTheOptions();
    void maximiseToggles();
    void trayBringsBackTheStateItWasLeftIn_data();
    void trayBringsBackTheStateItWasLeftIn();
    void menuQuitEndsTheProgram_data();
    void menuQuitEndsTheProgram();
    void closeCleansUpAndWritesBack();
    void listColumnsFitTheLanguage_data();
    void listColumnsFitTheLanguage();
    void shownTextsAreInTheActiveLanguage_data();
    void shownTextsAreInTheActiveLanguage();
    void laterStartHandsOverItsArguments();
    void mailtoLinkOfASecondStartOpensAFilledMail();
    void startedAsRootRunsAndSaysSo();
};

// The rows put the resize band at 10 pixels on each side of a 400 x 300 frame: x 9 is still left
// but 10 is client, and on the right the band starts at 390 (400 - 10), so 389 is client and 395
// is right.
void tst_MainWindow::hitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("code");
    // A 400 x 300 window.
    QTest::newRow("top-left") << QPoint(0, 0) << int(HitTopLeft);
    QTest::newRow("left edge") << QPoint(9, 150) << int(HitLeft);
    QTest::newRow("top-right") << QPoint(399, 9) << int(HitTopRight);
    QTest::newRow("right edge, 5 inside") << QPoint(395, 150) << int(HitRight);
    QTest::newRow("top edge") << QPoint(200, 0) << int(HitTop);
    QTest::newRow("bottom-left") << QPoint(0, 299) << int(HitBottomLeft);
    // Both coordinates are inside their bands (390 >= 390 and 290 >= 290), so the point counts as
    // the corner rather than either edge.
    QTest::newRow("bottom-right") << QPoint(390, 290) << int(HitBottomRight);
    QTest::newRow("bottom edge") << QPoint(200, 295) << int(HitBottom);
    QTest::newRow("just inside the band") << QPoint(10, 10) << int(HitClient);
    QTest::newRow("right band starts") << QPoint(389, 150) << int(HitClient);
}

// Compares as int, so each HitTest value in the rows must match the integer code that frameHitTest
// returns.
void tst_MainWindow::hitTest()
{
    QFETCH(QPoint, point);
    QFETCH(int, code);
    QCOMPARE(frameHitTest(400, 300, point), code);
}

void tst_MainWindow::initialSize_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // On a large screen the size is three quarters of each side: 1920 * 0.75 = 1440 and 1040 *
    // 0.75 = 780.
    QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1440, 780);
    // Here the expected result is a fixed 1290 x 680, not three quarters of the screen (which
    // would be 1200 x 645).
    QTest::newRow("height too small") << QSize(1600, 860) << QSize(1290, 680);
    // Three quarters of this screen would be 1290 x 900, yet this row also expects 1290 x 680.
    QTest::newRow("width too small") << QSize(1720, 1200) << QSize(1290, 680);
}

void tst_MainWindow::initialSize()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(MailClient::initialSize(available), size);
}

// With a 324 x 90 popup on a 1920 x 1040 area, x is 1920 - 324 = 1596 in both positions. The
// hidden y sits on the area's bottom edge at 1040, and the resting y is 1040 - 90 = 950, so the
// slide moves only vertically.
void tst_MainWindow::popupPositions()
{
    const QSize popup(324, 90);
    QCOMPARE(systemPopUpDialog::hiddenPosition(1920, 1040, popup), QPoint(1596, 1040));
    QCOMPARE(systemPopUpDialog::restingPosition(1920, 1040, popup), QPoint(1596, 950));
}

void tst_MainWindow::minimiseAndCloseFollowTheOptions_data()
{
    QTest::addColumn<bool>("option");
    QTest::newRow("options on") << true;
    QTest::newRow("options off (or no config.ini)") << false;
}

void tst_MainWindow::minimiseAndCloseFollowTheOptions()
{
    QFETCH(bool, option);
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    // Both flags take the same value, so the "on" row covers minimise-to-taskbar and real close,
    // and the "off" row covers hide and close-to-tray together.
    ConfigSettings::setFlag(ConfigSettings::MinimizeKey, option);
    ConfigSettings::setFlag(ConfigSettings::CloseKey, option);
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // QTRY_VERIFY is used because the minimised state is set asynchronously by the window system.
    window.slotPushButtonMainWindowMinimizeClicked();
    // Without a tray on this desktop, hiding would strand the window: it
    // is minimised instead.
    if (option || !QSystemTrayIcon::isSystemTrayAvailable())
        QTRY_VERIFY(window.isMinimized());
    else
        QVERIFY(window.isHidden());
    // ShowWindow has to bring the window back whether it was minimised or hidden, which is the
    // state left by either branch above.
    window.slotProcessSystemTrayIconClicked(SystemTray::ShowWindow);
    QTRY_VERIFY(window.isVisible() && !window.isMinimized());

    // Closing only ends the window when the option is on. Otherwise hasClosed stays false and the
    // window lives on for the tray.
    window.slotPushButtonMainWindowCloseClicked();
    QCOMPARE(window.hasClosed(), option);
    if (!option) {
        // The tray's quit ends it whatever the option says.
        window.slotProcessSystemTrayIconClicked(SystemTray::QuitProgram);
        QVERIFY(window.hasClosed());
    }
}

void tst_MainWindow::maximiseToggles()
{
    TestProfile profile;
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The spy is attached after show() so that only the two toggles below are counted.
    QSignalSpy spy(&window, &MailClient::signalNotifyMaximized);
    window.slotPushButtonMainWindowMaximizeClicked();
    QTRY_VERIFY(window.isMaximized());
    window.slotPushButtonMainWindowMaximizeClicked();
    QTRY_VERIFY(!window.isMaximized());
    QCOMPARE(spy.size(), 2);
    // The first toggle, which maximises, carries false and the second carries true, so the
    // argument matches the state the window was in before the click.
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
}

void tst_MainWindow::trayBringsBackTheStateItWasLeftIn_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("maximised") << true;
    QTest::newRow("normal") << false;
}

void tst_MainWindow::trayBringsBackTheStateItWasLeftIn()
{
    QFETCH(bool, maximised);
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    // Removes any stored geometry so that the window starts in its default state and the row alone
    // decides whether it is maximised.
    QSettings("Mail Client", "option.ini").remove("mainWindow/geometry");
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (maximised) {
        window.slotPushButtonMainWindowMaximizeClicked();
        QTRY_VERIFY(window.isMaximized());
    }
    window.slotProcessSystemTrayIconClicked(SystemTray::HideWindow);
    // Either outcome is accepted, because hiding may end up as minimising on some desktops.
    QTRY_VERIFY(window.isHidden() || window.isMinimized());
    window.slotProcessSystemTrayIconClicked(SystemTray::ShowWindow);
    QTRY_VERIFY(window.isVisible() && !window.isMinimized());
    // The maximised or normal state must survive the hide and show round trip.
    QCOMPARE(window.isMaximized(), maximised);
    // Quits through the tray so that the window really ends, whatever the close option holds.
    window.slotProcessSystemTrayIconClicked(SystemTray::QuitProgram);
}

void tst_MainWindow::menuQuitEndsTheProgram_data()
{
    QTest::addColumn<bool>("contacts");
    QTest::newRow("mail view's menu") << false;
    QTest::newRow("contacts view's menu") << true;
}

// With the default options the close button only hides the window; the
// menu's Quit closes it, and the language chosen meanwhile is written.
void tst_MainWindow::menuQuitEndsTheProgram()
{
    QFETCH(bool, contacts);
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    profile.setLanguage("lang_EN");
    ConfigSettings::setFlag(ConfigSettings::CloseKey, false);
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Requesting a language may pop up a message box, so every top-level MsgBox is closed before
    // the window is driven further.
    window.mailView()->slotLanguageRequested("CH");
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("MsgBox"))
            w->close();
    QWidget *view = window.mailView();
    if (contacts) {
        window.slotPushButtonMainWindowContactClicked();
        view = window.contactView();
    }
    // The expected caption comes from Language::pair in the active language, so the match against
    // action text follows whichever language is loaded.
    const QString quit = contacts ? Language::pair("contact_action_quit", "contactActionQuit")
                                  : Language::pair("mail_action_quit", "mailActionQuit");
    bool triggered = false;
    // Because the contacts menu already exists, its Quit action can be found and triggered
    // directly. The triggered flag stops a second matching action from firing too.
    if (contacts) {
        // Its menu is built once and kept.
        for (QMenu *menu : view->findChildren<QMenu *>())
            for (QAction *action : menu->actions())
                if (action->text() == quit && !triggered) {
                    triggered = true;
                    action->trigger();
                }
        QVERIFY(triggered);
    }
    // The timer is set before the click because the mail view's menu opens on the button and the
    // click may not return while that popup is open. For the mail view it fires after 300 ms,
    // looks for the open popup, and triggers Quit. For contacts it does nothing.
    QTimer::singleShot(contacts ? 0 : 300, this, [&] {
        if (contacts)
            return;
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == quit) {
                triggered = true;
                menu->close();
                action->trigger();
                return;
            }
        }
        // Closing a menu that has no Quit lets the click return; triggered stays false and the
        // QTRY_VERIFY below then fails.
        menu->close();
    });
    if (!contacts)
        view->findChild<QPushButton *>("pushButtonMenuExtern")->click();
    QTRY_VERIFY(triggered);
    QTRY_VERIFY(window.hasClosed());
    // The requested "CH" is stored as "lang_CH", and it is only written at the point the window
    // closes.
    QSettings language(profile.filePath("language/Language.ini"), QSettings::IniFormat);
    QCOMPARE(language.value("Default/ActiveLang").toString(), QString("lang_CH"));
}

namespace {

// Every text a user can see in `root` and its visible children: captions,
// placeholders, list headers and the window title.
QStringList shownTexts(QWidget *root)
{
    QStringList texts{root->windowTitle()};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // The root itself is always read, even though it is not counted as visible to itself.
        if (!w->isVisibleTo(root) && w != root)
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            texts << edit->placeholderText();
        else if (auto *tree = qobject_cast<QTreeWidget *>(w); tree && !tree->isHeaderHidden())
            for (int c = 0; c < tree->columnCount(); ++c)
                if (!tree->isColumnHidden(c))
                    texts << tree->headerItem()->text(c);
    }
    // Widgets without a caption add empty strings, and removing them keeps the list to real texts.
    texts.removeAll(QString());
    return texts;
}

// A text that is not in `code`'s language: Chinese characters in English,
// an English word in Chinese (addresses and protocol names aside).
bool foreignText(const QString &text, const QString &code)
{
    static const QRegularExpression han("\\p{Han}");
    if (code == "lang_EN")
        return han.match(text).hasMatch();
    static const QRegularExpression word("[A-Za-z]{3,}");
    static const QRegularExpression address("\\S+@\\S+");
    static const QStringList names{"POP", "SMTP", "IMAP", "SSL", "TLS", "STARTTLS", "OpenPGP", "PGP", "Mail"};
    QString rest = text;
    rest.remove(address);
    auto it = word.globalMatch(rest);
    while (it.hasNext()) {
        if (!names.contains(it.next().captured(0)))
            return true;
    }
    return false;
}

} // namespace

void tst_MainWindow::listColumnsFitTheLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("English") << "lang_EN";
    QTest::newRow("simplified Chinese") << "lang_CH";
    QTest::newRow("traditional Chinese") << "lang_TC";
}

// The time column holds its longest label ("Early morning 01:00" in
// English) and the lock column stays whole in the list's width.
void tst_MainWindow::listColumnsFitTheLanguage()
{
    QFETCH(QString, code);
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    profile.setLanguage(code);
    QTranslator catalogue;
    QVERIFY(catalogue.load("language/" + code));
    QCoreApplication::installTranslator(&catalogue);
    // The scope guard removes the translator on every exit, including an early return from a
    // failed QVERIFY, before `catalogue` is destroyed.
    auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = window.mailView()->findChild<QTreeWidget *>("treeWidgetMailFormMailInfo");
    QHeaderView *header = tree->header();
    // These are the column positions of the time and lock columns in the mail list.
    const int time = 4, lock = 6;
    const QString longest = Language::pair("mailTreeWidget_time_earlyMorning", "mailTreeWidgetTimeEarlyMorning") + " 01:00";
    // The 8 pixels are a margin beyond the bare text width of the longest time label, and the
    // failure message shows the actual width next to that label.
    QVERIFY2(tree->columnWidth(time) >= tree->fontMetrics().horizontalAdvance(longest) + 8,
             qPrintable(QString("%1 for %2").arg(tree->columnWidth(time)).arg(longest)));
    // The check runs without and then with a forced vertical scroll bar. The bar narrows the
    // viewport, and the lock column must still end inside it.
    for (bool scrollBar : {false, true}) {
        tree->setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        // QTRY is used because the header refits its sections only after the change of scroll-bar
        // policy has been laid out.
        QTRY_VERIFY2(header->sectionViewportPosition(lock) + header->sectionSize(lock) <= tree->viewport()->width(),
                     qPrintable(QString("lock column ends at %1 of %2")
                                    .arg(header->sectionViewportPosition(lock) + header->sectionSize(lock))
                                    .arg(tree->viewport()->width())));
        QVERIFY(header->sectionSize(lock) >= 30);
    }
    window.close();
}

void tst_MainWindow::shownTextsAreInTheActiveLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("simplified Chinese") << "lang_CH";
    QTest::newRow("traditional Chinese") << "lang_TC";
    QTest::newRow("English") << "lang_EN";
}

// The main view, the reading pane with its quick reply and the new-account
// window show no text of another language than the active one.
void tst_MainWindow::shownTextsAreInTheActiveLanguage()
{
    QFETCH(QString, code);
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    profile.setLanguage(code);
    QTranslator catalogue;
    QVERIFY(catalogue.load("language/" + code));
    QCoreApplication::installTranslator(&catalogue);
    auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });

    QStringList foreign;
    // Every offending text is recorded with its window's class name, so one run reports all
    // failures instead of stopping at the first.
    auto collect = [&](QWidget *root) {
        for (const QString &text : shownTexts(root))
            if (foreignText(text, code))
                foreign << QString("%1: %2").arg(root->metaObject()->className(), text);
    };
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    collect(&window);

    // A received mail in the pane, its quick reply strip open.
    QSqlRecord mail;
    // Builds a mail record field by field with string values only, in the shape showRecord reads.
    // The values are short so that they trip neither language check.
    for (const auto &[name, value] : std::initializer_list<std::pair<const char *, QString>>{
             {"mailid", "shown-1"}, {"sendernick", "A1"}, {"sendercomplete", "A1 <ann@example.org>"},
             {"receiver", "win@example.org"}, {"cc", ""}, {"date", "2025-01-08(Wed) 10:00:00"}, {"size", "1KB"},
             {"subject", "s"}, {"content", "<p>x</p>"}, {"attachment", ""}, {"isnormalmail", "1"}, {"boxtype", "0"},
             {"islock", "0"}, {"isencrypt", "1"}}) {
        QSqlField f(name, QMetaType(QMetaType::QString));
        f.setValue(value);
        mail.append(f);
    }
    detailedMailInfo pane;
    pane.resize(900, 700);
    pane.show();
    pane.showRecord(mail, "win@example.org", true);
    pane.findChild<QToolButton *>("toolButtonQuickReplyMore")->click();
    collect(&pane);
    // The header is a QTextEdit, which shownTexts does not read, so its plain text is checked on
    // its own.
    const QString header = pane.findChild<QTextEdit *>("textEditDetailedMailInfoHeader")->toPlainText();
    QVERIFY2(!foreignText(header, code), qPrintable(header));

    // The new-account dialog is shown just long enough to read its captions, then closed.
    loginDlg dialog;
    dialog.show();
    collect(&dialog);
    dialog.close();
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join("\n")));
    window.close();
}

void tst_MainWindow::closeCleansUpAndWritesBack()
{
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    profile.setLanguage("lang_EN");
    // An empty subfolder and a file are placed under tmp so the test can check that close removes
    // the file but keeps the folder.
    QVERIFY(QDir().mkpath(profile.filePath("tmp/keep")));
    QFile shot(profile.filePath("tmp/shot.png"));
    QVERIFY(shot.open(QIODevice::WriteOnly));
    shot.close();

    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asking for the language already active leaves nothing pending, while asking for another one
    // sets it pending without writing the file yet.
    window.mailView()->slotLanguageRequested("EN"); // already active: nothing
    QVERIFY(window.mailView()->pendingLanguage().isEmpty());
    window.mailView()->slotLanguageRequested("CH");
    QCOMPARE(window.mailView()->pendingLanguage(), QString("lang_CH"));
    QSettings language(profile.filePath("language/Language.ini"), QSettings::IniFormat);
    QCOMPARE(language.value("Default/ActiveLang").toString(), QString("lang_EN"));

    // A definite size before closing means there is a geometry to write to option.ini.
    window.resize(1300, 700);
    window.close();
    QVERIFY(!QFile::exists(profile.filePath("tmp/shot.png")));
    QVERIFY(QFileInfo(profile.filePath("tmp/keep")).isDir());
    // sync() rereads Language.ini, because this QSettings object was read before the window wrote
    // the file.
    language.sync();
    QCOMPARE(language.value("Default/ActiveLang").toString(), QString("lang_CH"));
    QVERIFY(!QSettings("Mail Client", "option.ini").value("mainWindow/geometry").toByteArray().isEmpty());
    // Closes any message box left behind by the language change so that it does not outlive the
    // test.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("MsgBox"))
            w->close();
}

void tst_MainWindow::laterStartHandsOverItsArguments()
{
    TestProfile profile;
    QVERIFY(profile.addAccount("win@example.org"));
    QTemporaryDir files;
    QFile eml(files.filePath("saved.eml"));
    QVERIFY(eml.open(QIODevice::WriteOnly));
    eml.write("From: Ann <ann@example.org>\r\nTo: win@example.org\r\nSubject: handed over\r\n\r\nhello\r\n");
    eml.close();

    MailClient window(false);
    // The channel listens under the profile path, and its received arguments go straight to
    // dispatchArguments.
    auto running = std::make_unique<InstanceChannel>(profile.path());
    QVERIFY(running->listen());
    connect(running.get(), &InstanceChannel::signalArgumentsReceived, &window, &MailClient::dispatchArguments);
    running->release();

    // A later start, from the folder the file is in, with a relative path.
    const QStringList arguments = InstanceChannel::absoluteArguments({"saved.eml", "-style", "mailto:x@y"}, files.path());
    QCOMPARE(arguments, (QStringList{files.filePath("saved.eml"), "-style", "mailto:x@y"}));
    // -1 marks "not yet returned". forward runs on its own thread because the main thread must
    // keep spinning its event loop (which QTRY_VERIFY does) for the listening channel to accept.
    std::atomic<int> delivered{-1};
    std::thread later([&] { delivered = InstanceChannel(profile.path()).forward(arguments); });
    QTRY_VERIFY(delivered != -1);
    later.join();
    // A result of 1 means that the running instance took the arguments.
    QCOMPARE(delivered.load(), 1);

    ViewMail *opened = nullptr;
    // Polls until a visible ViewMail appears, which is the window opened for the handed-over .eml
    // file.
    QTRY_VERIFY((opened = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *v = qobject_cast<ViewMail *>(w); v && v->isVisible())
                return v;
        return static_cast<ViewMail *>(nullptr);
    }()));
    QCOMPARE(opened->pane()->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText(),
             QString("handed over"));
    // A mail opened from a file offers no delete.
    QVERIFY(!opened->findChild<QToolButton *>("toolButtonViewMailDelete")->isEnabled());
    opened->close();

    // The link among the arguments opened a new mail of its own.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<WriteMail *>(w); m && m->isVisible())
            m->close();

    // With the channel gone, nobody takes a later start's arguments.
    running.reset();
    // Without a listener, forward gives up after the 500 ms timeout and reports failure.
    QVERIFY(!InstanceChannel(profile.path()).forward({}, 500));
    window.close();
}

void tst_MainWindow::mailtoLinkOfASecondStartOpensAFilledMail()
{
    TestProfile profile;
    QVERIFY(profile.addAccount("first@example.org"));
    QVERIFY(profile.addAccount("link@example.org"));
    profile.setLanguage("lang_EN");
    MailClient window(false);
    window.show();
    window.mailView()->openFolder(1, 0);
    InstanceChannel channel(profile.path());
    QVERIFY(channel.listen());
    connect(&channel, &InstanceChannel::signalArgumentsReceived, &window, &MailClient::dispatchArguments);
    channel.release();

    // The program started again with a link hands it over and ends.
    const QWidgetList before = QApplication::topLevelWidgets();
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The second process uses the same profile, so it finds this test's channel and hands its
    // argument over instead of staying.
    env.insert("MAILCLIENT_HOME", profile.path());
    second.setProcessEnvironment(env);
    second.start(qEnvironmentVariable("MAILCLIENT"),
                 {"mailto:bob@example.org?cc=carol@example.org&subject=Lunch%20%E5%8D%88%E9%A5%AD&body=Friday%3F%0D%0ANoon"});
    // The second start must end on its own within 30 seconds, with exit code 0.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitCode(), 0);

    auto openMail = [&before] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<WriteMail *>(w); m && m->isVisible() && !before.contains(w))
                return m;
        return static_cast<WriteMail *>(nullptr);
    };
    WriteMail *mail = nullptr;
    QTRY_VERIFY((mail = openMail()) != nullptr);
    QCOMPARE(mail->mode(), WriteMail::NewMail);
    // The expected sender is the second account added, not the first.
    QCOMPARE(mail->findChild<QComboBox *>("comboBoxNewMessageSender")->currentText(), QString("link@example.org"));
    QCOMPARE(mail->findChild<QLineEdit *>("lineEditNewMessageReceiver")->text(), QString("bob@example.org"));
    QCOMPARE(mail->findChild<QLineEdit *>("lineEditNewMessageCC")->text(), QString("carol@example.org"));
    QCOMPARE(mail->findChild<QLineEdit *>("lineEditNewMessageSubject")->text(), QString("Lunch 午饭"));
    QCOMPARE(mail->findChild<QTextEdit *>("textBrowserNewMessageContent")->toPlainText(), QString("Friday?\nNoon"));
    mail->close();
}

// Root (a container, a fresh machine): the web engine refuses its sandbox
// there, and the program once ended right after start without a word.
void tst_MainWindow::startedAsRootRunsAndSaysSo()
{
    // geteuid tests the effective user, so the test only runs when the process itself is root.
    if (geteuid() != 0)
        QSKIP("only a start as root shows it");
    TestProfile profile;
    QVERIFY(profile.addAccount("root@example.org"));
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are removed so the started program meets the sandbox refusal itself, instead
    // of inheriting a setting that avoids it.
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    env.insert("MAILCLIENT_HOME", profile.path());
    client.setProcessEnvironment(env);
    client.start(qEnvironmentVariable("MAILCLIENT"));
    QVERIFY(client.waitForStarted());
    QByteArray said;
    // Standard error is accumulated across polls, so a message split over several reads is still
    // found within the 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((said += client.readAllStandardError()).contains("as root"), 20000);
    // The web engine started: the client is still there.
    QTest::qWait(8000);
    said += client.readAllStandardError();
    // The last 400 bytes of what the program wrote are shown if it is no longer running.
    QVERIFY2(client.state() == QProcess::Running, said.right(400).constData());
    // The program is asked to end first, and is killed only if it has not finished within 10
    // seconds.
    client.terminate();
    if (!client.waitForFinished(10000))
        client.kill();
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"

// Developer tool: opens one window of the program in the current profile and
// saves a picture of it, so a change to a form can be looked at without
// clicking through the program. Run with MAILCLIENT_HOME and a display.
#include "accounts/ui/SystemSetting.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/ui/About.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ProfileFolder.h"
#include "app/ui/progressDialog.h"
#include "contacts/ui/NewContact.h"
#include "contacts/ui/contactSelection.h"
#include "secure/ui/SecurityCodeInput.h"
#include "secure/ui/SecurityCodeSetting.h"
#include "secure/ui/SecurityCodeWords.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <map>

int main(int argc, char *argv[])
{
    // The application object must exist before any widget is built and before the translator is
    // installed.
    QApplication app(argc, argv);
    // A window name and an output path are required; the language in argv[3] is optional.
    if (argc < 3) {
        std::fprintf(stderr, "usage: uishot WINDOW OUT.png [LANG]\n  windows: notice question sending progress about login login-manual "
                     "picker newcontact settings settings-account settings-maximized settings-server settings-security security-code security-code-set\n");
        return 2;
    }
    // Runs before the catalogue is loaded and before any window is built, so both see the current
    // profile.
    ProfileFolder::enter();
    QTranslator translator;
    // A third argument, read as Latin-1, picks the catalogue directly; without it
    // Language::chooseLanguage decides.
    Language::loadCatalogue(translator, argc > 3 ? QString::fromLatin1(argv[3]) : Language::chooseLanguage());
    // The translator lives on main's stack until app.exec returns, so it stays installed while the
    // window is captured.
    QApplication::installTranslator(&translator);
    QFont font;
    font.setFamily(QStringLiteral("Microsoft Yahei"));
    // The font is set application-wide before the window is created, so every widget in it
    // inherits the family.
    QApplication::setFont(font);

    // Each entry builds a parentless top-level window; only the entry named in argv[1] is ever
    // run, so the other windows are never constructed.
    const std::map<std::string, std::function<QWidget *()>> windows{
        {"notice", [] { return new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                                          Language::pair("msg_content_repeatAccount", "msgContentRepeatAccount"), 0, true); }},
        {"question", [] { return new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                                            Language::pair("msg_content_deletePermanent", "msgContentDeletePermanent"), 1, false); }},
        {"sending", [] { return new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                                           Language::pair("msg_content_encryptMailIsSending", "msgContentEncryptMailIsSending"), 5, true); }},
        {"progress", [] {
             auto *d = new progressDialog(12, QStringLiteral("alice@test.local"));
             // Five calls to the step slot before the dialog is shown, so the picture is not of
             // its initial state.
             for (int i = 0; i < 5; ++i)
                 d->slotUpdateByOneStep();
             return d;
         }},
        {"about", [] { return new About; }},
        // As a new user first sees it: nothing typed, nothing pressed.
        {"login", [] { return new loginDlg; }},
        {"login-manual", [] {
             auto *d = new loginDlg;
             // The slot is invoked by name; if no slot has that name, Qt only prints a warning and
             // the dialog stays on its home page.
             QMetaObject::invokeMethod(d, "slotPushButtonPageLoginHomeManualSetClicked");
             return d;
         }},
        {"picker", [] {
             // Static, so the list lives until the program ends, whatever the dialog does with it.
             static QStringList chosen{QStringLiteral("bob@example.org"), QStringLiteral("wang@example.cn")};
             return new contactSelection(chosen, Language::pair("writeMail_receiver", "writeMailReceiver"));
         }},
        {"newcontact", [] { return new NewContact(QStringLiteral("alice@test.local")); }},
        // The settings and security-code windows show the profile's first account.
        {"settings", [] { return new SystemSetting(SystemSetting::GeneralPage, 0, 0); }},
        {"settings-account", [] { return new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::IdentityPage); }},
        {"settings-maximized", [] {
             auto *d = new SystemSetting(SystemSetting::GeneralPage, 0, 0);
             // A zero-delay timer defers the click until the event loop runs, after show(); using
             // d as the context drops the call if d is destroyed first.
             QTimer::singleShot(0, d, [d] {
                 d->findChild<QAbstractButton *>(QStringLiteral("pushButtonSystemSettingMaximize"))->click();
             });
             return d;
         }},
        {"settings-server", [] { return new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::ServerPage); }},
        {"settings-security", [] {
             auto *d = new SystemSetting(SystemSetting::AccountPage, 0, 0);
             // Clicked at once, before show(), unlike the maximize button.
             d->findChild<QAbstractButton *>(QStringLiteral("pushButtonSystemSettingAccountSecurity"))->click();
             return d;
         }},
        {"security-code", [] {
             // QList::value(0) yields a default-constructed entry when the profile has no
             // accounts.
             auto *d = new SecurityCodeInput(getUserAccountInfo().loadAccountList().value(0));
             d->findChild<QLineEdit *>(QStringLiteral("lineEditSecurityCode"))->setText(QStringLiteral("1234"));
             // 15 * 60 is 900 seconds, handed to waitText for the blocked message.
             SecurityCodeWords::showTip(d->findChild<QToolButton *>(QStringLiteral("toolButtonWrongTip")),
                                        Language::pair("securityCode_content_blocked", "securityCodeContentBlocked")
                                            .arg(SecurityCodeWords::waitText(15 * 60)));
             return d;
         }},
        {"security-code-set", [] { return new SecurityCodeSetting(getUserAccountInfo().loadAccountList().value(0)); }},
    };
    // The lookup is an exact, case-sensitive match on the name.
    const auto found = windows.find(argv[1]);
    if (found == windows.end()) {
        std::fprintf(stderr, "uishot: unknown window %s\n", argv[1]);
        return 2;
    }
    QWidget *w = found->second();
    w->show();
    // fromLocal8Bit keeps paths written in the locale's encoding intact.
    const QString out = QString::fromLocal8Bit(argv[2]);
    // A window manager may take its time with a maximised window.
    const int delay = qEnvironmentVariableIntValue("UISHOT_DELAY_MS");
    // An unset, non-numeric or non-positive UISHOT_DELAY_MS falls back to 700 ms; for example,
    // setting it to 2000 waits two seconds.
    QTimer::singleShot(delay > 0 ? delay : 700, [w, out] {
        // Grab the screen area so translucent corners show what a user sees.
        QScreen *screen = w->screen();
        // An 8-pixel margin on each side turns a 400x300 frame at (100,50) into a 416x316 grab at
        // (92,42).
        const QRect r = w->frameGeometry().adjusted(-8, -8, 8, 8);
        // Window id 0 grabs the whole screen area. The file format follows the extension of out.
        screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(out);
        // The exit code becomes app.exec's return value, so the program returns 0 even if saving
        // failed.
        QApplication::exit(0);
    });
    return app.exec();
}

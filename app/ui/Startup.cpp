/*
 * Runs the steps before the main window: translators for the chosen language, automatic window
 * placement, the application font, message boxes as the UserNotifier, and the new-account dialog
 * when no account exists. The main window runs only if an account exists or one was just added.
 * The objects set up here live only for this call, so each is uninstalled or freed before it
 * returns.
 */
#include "app/ui/Startup.h"

#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/Language.h"
#include "app/ui/MsgBoxNotifier.h"
#include "app/ui/WindowPlacement.h"

#include <QApplication>
#include <QFont>
#include <QTranslator>

#include <memory>

int Startup::run(bool *firstRun, const MainWindowRun &mainWindow)
{
    if (firstRun)
        *firstRun = false;
    // Installed whether or not the catalogue loads: texts then show as written.
    const QString language = Language::chooseLanguage();
    auto translator = std::make_unique<QTranslator>();
    Language::loadCatalogue(*translator, language);
    QApplication::installTranslator(translator.get());
    // The toolkit's own texts (context menus, file and colour dialogs) in
    // the same language.
    auto toolkitTranslator = std::make_unique<QTranslator>();
    if (Language::loadToolkitCatalogue(*toolkitTranslator, language))
        QApplication::installTranslator(toolkitTranslator.get());
    // Its event filter places every window shown while this call lasts, including those shown
    // during the main window's event loop.
    WindowPlacement placement;

    auto font = std::make_unique<QFont>();
    font->setFamily(QStringLiteral("Microsoft Yahei"));
    QApplication::setFont(*font);

    MsgBoxNotifier notifier;
    // The notifier lives on this stack frame, so it is uninstalled before the call returns.
    UserNotifier::install(&notifier);

    auto accounts = std::make_unique<getUserAccountInfo>();
    int result = 0;
    bool added = false;
    // Cancelling the dialog leaves `added` false and the list empty, so the main window is skipped
    // and the result stays 0.
    if (accounts->loadAccountList().isEmpty()) {
        loginDlg dialog;
        added = dialog.exec() == QDialog::Accepted;
    }
    if (firstRun)
        *firstRun = added;
    if ((added || !accounts->loadAccountList().isEmpty()) && mainWindow)
        result = mainWindow(added);

    UserNotifier::install(nullptr);
    accounts.reset();
    font.reset();
    QApplication::removeTranslator(toolkitTranslator.get());
    QApplication::removeTranslator(translator.get());
    translator.reset();
    return result;
}

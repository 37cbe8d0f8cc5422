#include "accounts/getUserAccountInfo.h"
#include "accounts/loginDlg.h"
#include "app/Language.h"
#include "app/MsgBoxNotifier.h"
#include "app/ProfileFolder.h"

#include <QApplication>
#include <QFont>
#include <QTranslator>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mail Client"));
    QApplication::setApplicationName(QStringLiteral("mailclient"));

    QString error;
    if (!ProfileFolder::enter(&error)) {
        std::fprintf(stderr, "mailclient: %s\n", qPrintable(error));
        return 1;
    }

    auto translator = std::make_unique<QTranslator>();
    Language::loadCatalogue(*translator, Language::chooseLanguage());
    QApplication::installTranslator(translator.get());

    auto font = std::make_unique<QFont>();
    font->setFamily(QStringLiteral("Microsoft Yahei"));
    QApplication::setFont(*font);

    MsgBoxNotifier notifier;
    UserNotifier::install(&notifier);

    auto accounts = std::make_unique<getUserAccountInfo>();
    const QStringList list = accounts->loadAccountList();
    int result = 0;
    bool firstRun = false;
    if (list.isEmpty()) {
        loginDlg dialog;
        if (dialog.exec() != QDialog::Accepted) {
            UserNotifier::install(nullptr);
            return 0;
        }
        firstRun = true;
    }
    std::fprintf(stderr, "mailclient: %lld account(s)%s; the main window is not built yet\n",
                 static_cast<long long>(accounts->loadAccountList().size()), firstRun ? ", one just added" : "");

    UserNotifier::install(nullptr);
    accounts.reset();
    font.reset();
    translator.reset();
    app.reset();
    return result;
}

#include "app/MailClient.h"
#include "app/ProfileFolder.h"
#include "app/Startup.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mail Client"));
    QApplication::setApplicationName(QStringLiteral("mailclient"));

    QString error;
    if (!ProfileFolder::enter(&error)) {
        std::fprintf(stderr, "mailclient: %s\n", qPrintable(error));
        return 1;
    }
    return Startup::run(nullptr, [](bool firstRun) {
        // A window hidden in the tray keeps the program running; it ends
        // when the main window has closed and no other window is open.
        QApplication::setQuitOnLastWindowClosed(false);
        auto window = std::make_unique<MailClient>(firstRun);
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, window.get(), [w = window.get()] {
            if (w->hasClosed())
                QCoreApplication::quit();
        });
        window->show();
        return QApplication::exec();
    });
}

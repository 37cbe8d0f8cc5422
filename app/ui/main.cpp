#include "app/LogCategories.h"
#include "component/CurlGlobal.h"
#include "app/InstanceChannel.h"
#include "app/ui/MailClient.h"
#include "app/ProfileFolder.h"
#include "app/ui/Startup.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// The web engine that shows mail refuses to start its sandbox for root (a
// container, a fresh machine) and the program would end without a word.
// Such a start runs without the sandbox and says so; an ordinary user's
// start keeps it.
void allowWebEngineForRoot()
{
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
        || qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        return;
    std::fprintf(stderr, "mailclient: started as root, where the web engine's sandbox cannot run: mail is shown "
                         "without it. Start the client as an ordinary user to keep it.\n");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace

int main(int argc, char *argv[])
{
    allowWebEngineForRoot();
    QApplication app(argc, argv);
    // Before any window or command can start a transfer, and after them all.
    const CurlGlobal curl;
    LogCategories::applyEnvironment();
    QApplication::setOrganizationName(QStringLiteral("Mail Client"));
    QApplication::setApplicationName(QStringLiteral("mailclient"));
    // Read against the folder the program was started in, before it changes
    // into the profile folder.
    const QStringList arguments = InstanceChannel::absoluteArguments(QApplication::arguments().mid(1), QDir::currentPath());

    QString error;
    if (!ProfileFolder::enter(&error)) {
        std::fprintf(stderr, "mailclient: %s\n", qPrintable(error));
        return 1;
    }
    // One client per profile: a running one takes over what this start asks.
    InstanceChannel channel(ProfileFolder::location());
    if (channel.forward(arguments))
        return 0;
    channel.listen();

    return Startup::run(nullptr, [&channel, &arguments](bool firstRun) {
        // A window hidden in the tray keeps the program running; it ends
        // when the main window has closed and no other window is open.
        QApplication::setQuitOnLastWindowClosed(false);
        auto window = std::make_unique<MailClient>(firstRun);
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, window.get(), [w = window.get()] {
            if (w->hasClosed())
                QCoreApplication::quit();
        });
        window->show();
        QObject::connect(&channel, &InstanceChannel::signalArgumentsReceived, window.get(),
                         &MailClient::dispatchArguments);
        if (arguments.size() > 0)
            window->dispatchArguments(arguments);
        channel.release();
        return QApplication::exec();
    });
}

#include "app/LogCategories.h"
#include "component/CurlGlobal.h"
#include "app/Language.h"
#include "app/ProfileFolder.h"
#include "cli/MailCtl.h"
#include "cli/SendCommand.h"
#include "cli/StderrNotifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

#include <cstdio>

namespace {

// Debug lines trace internals (database writes, transfers); a terminal user
// sees them only when asking for them with MAILCLIENT_DEBUG=1 or a logging
// rule of one category. Qt's own uncategorised debug lines stay quiet.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const bool debug = qEnvironmentVariableIntValue("MAILCLIENT_DEBUG") != 0;
    const bool ours = context.category && qstrncmp(context.category, "mail.", 5) == 0;
    if (type == QtDebugMsg && !debug && !ours)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    // Before any window or command can start a transfer, and after them all.
    const CurlGlobal curl;
    LogCategories::applyEnvironment();
    QCoreApplication::setOrganizationName(QStringLiteral("Mail Client"));
    QCoreApplication::setApplicationName(QStringLiteral("mailclient"));

    SendCommand::setStartFolder(QDir::currentPath());
    QString error;
    if (!ProfileFolder::enter(&error)) {
        std::fprintf(stderr, "mailctl: %s\n", qPrintable(error));
        return 1;
    }
    QTranslator translator;
    Language::loadCatalogue(translator, Language::chooseLanguage());
    QCoreApplication::installTranslator(&translator);

    StderrNotifier notifier;
    UserNotifier::install(&notifier);
    const int status = MailCtl::run(app.arguments().mid(1));
    UserNotifier::install(nullptr);
    return status;
}

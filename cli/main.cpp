#include "app/Language.h"
#include "app/ProfileFolder.h"
#include "cli/MailCtl.h"
#include "cli/StderrNotifier.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mail Client"));
    QCoreApplication::setApplicationName(QStringLiteral("mailclient"));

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

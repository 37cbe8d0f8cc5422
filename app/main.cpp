#include "app/ProfileFolder.h"
#include "app/Startup.h"

#include <QApplication>

#include <cstdio>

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
    return Startup::run();
}

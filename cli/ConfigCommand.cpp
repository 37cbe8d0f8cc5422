/*
 * Handles mailctl config: "path" prints the absolute path of config.ini, "get" and "set" read and
 * write one key through ConfigSettings, and anything else, including a missing or extra argument,
 * prints usage with status 2.
 */
#include "cli/ConfigCommand.h"

#include "app/ConfigSettings.h"

#include <QFileInfo>

int ConfigCommand::run(CommandContext &ctx)
{
    const QString verb = ctx.args.value(0);
    const QString key = ctx.args.value(1);
    // "Group/Key": a bare name would land in the INI's general section.
    const bool keyOk = key.count(QLatin1Char('/')) == 1 && !key.startsWith(QLatin1Char('/'))
        && !key.endsWith(QLatin1Char('/'));
    if (verb == QLatin1String("path") && ctx.args.size() == 1) {
        ctx.out << QFileInfo(QString::fromLatin1(ConfigSettings::FileName)).absoluteFilePath() << Qt::endl;
        return 0;
    }
    // The key needs exactly one inner slash: "Mail/Interval" passes, while "Interval", "/Mail" and
    // "A/B/C" fail.
    if (verb == QLatin1String("get") && ctx.args.size() == 2 && keyOk) {
        ctx.out << ConfigSettings::text(key.toUtf8().constData()) << Qt::endl;
        return 0;
    }
    if (verb == QLatin1String("set") && ctx.args.size() == 3 && keyOk) {
        ConfigSettings::setText(key.toUtf8().constData(), ctx.args.at(2));
        return 0;
    }
    return ctx.fail(QStringLiteral("usage: mailctl config path | get GROUP/KEY | set GROUP/KEY VALUE"), 2);
}

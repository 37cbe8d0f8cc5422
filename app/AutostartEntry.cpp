/*
 * Builds the XDG autostart desktop entry: path picks the file from a cleaned-up program name,
 * execLine quotes the executable for Exec, and set writes the entry through QSaveFile or deletes
 * it.
 */
#include "app/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString AutostartEntry::path(const QString &appName)
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the XDG rules and is ignored.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    QString name = appName.trimmed();
    // Slashes, backslashes and control characters become "_", so the name stays one file inside
    // the autostart directory; "Mail/Client" gives "Mail_Client.desktop".
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // A name that is empty after trimming, or is "." or "..", falls back to "mailclient".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("mailclient");
    return config + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString AutostartEntry::execLine(const QString &executable)
{
    // Inside double quotes the desktop entry format escapes ", `, $ and \.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The value itself is a string value: its backslashes are doubled again.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool AutostartEntry::set(bool enabled, const QString &appName, const QString &executable)
{
    const QString file = path(appName);
    if (!enabled)
        return !QFile::exists(file) || QFile::remove(file);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QString shownName = appName;
    // A newline in the name would end the Name line and start a new key, so it becomes a space.
    shownName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(shownName, execLine(executable));
    out.write(text.toUtf8());
    // QSaveFile replaces the old entry only when commit succeeds, so a failed write leaves the
    // previous file in place.
    return out.commit();
}

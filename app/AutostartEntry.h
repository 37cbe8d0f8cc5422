#pragma once

#include <QString>

// Starting the program with the desktop session: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<name>.desktop" (~/.config when unset).
class AutostartEntry
{
public:
    // The entry's file for the program's shown name; characters that
    // cannot be in a file name are replaced.
    static QString path(const QString &appName);
    // Writes (replacing) or removes the entry. `executable` is started by
    // it. False when the file could not be written or removed.
    static bool set(bool enabled, const QString &appName, const QString &executable);
    // The Exec value for `executable`, quoted as desktop entries want it.
    static QString execLine(const QString &executable);
};

#pragma once

#include "app/ClientEnvironment.h"

#include <QByteArray>
#include <QStringList>
#include <QTextStream>

// What a mailctl command gets: its arguments (after the command words),
// the three standard streams, and the settings of config.ini read once at
// start, which the command hands down to the core.
struct CommandContext
{
    QStringList args;
    QTextStream &out;
    QTextStream &err;
    QTextStream &in;
    QByteArray storedValueKey;
    ClientEnvironment env;

    // Writes "mailctl: <message>" to stderr and returns the exit status.
    int fail(const QString &message, int status = 1) const
    {
        err << "mailctl: " << message << Qt::endl;
        return status;
    }
};

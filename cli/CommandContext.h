#pragma once

#include <QStringList>
#include <QTextStream>

// What a mailctl command gets: its arguments (after the command words) and
// the three standard streams.
struct CommandContext
{
    QStringList args;
    QTextStream &out;
    QTextStream &err;
    QTextStream &in;

    // Writes "mailctl: <message>" to stderr and returns the exit status.
    int fail(const QString &message, int status = 1) const
    {
        err << "mailctl: " << message << Qt::endl;
        return status;
    }
};

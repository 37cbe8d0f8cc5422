#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

struct MailCtlResult
{
    int status = -1; // -1: did not finish or crashed
    QString out;
    QString err;
};

// The mailctl under test ($MAILCTL, set by the test's CMake entry), run in
// the profile folder `home` with optional extra environment entries.
class MailCtlProcess
{
public:
    using Environment = QList<QPair<QString, QString>>;

    static void start(QProcess &process, const QString &home, const QStringList &args,
                      const Environment &extra = Environment());
    static MailCtlResult run(const QString &home, const QStringList &args, const QByteArray &input = QByteArray(),
                             const Environment &extra = Environment(), int timeoutMs = 120000);
};

/*
 * Implements mailctl decrypt: it takes the file path and the sender, To and Cc texts, reads the
 * file as UTF-8 and passes it to MailEncryption::decryptMailBody, printing the inner message on
 * success.
 */
#include "cli/DecryptCommand.h"

#include "secure/MailEncryption.h"

#include <QCoreApplication>
#include <QFile>

int DecryptCommand::run(CommandContext &ctx)
{
    static const QString usage = QStringLiteral("usage: mailctl decrypt FILE --sender TEXT --to TEXT [--cc TEXT]");
    QString path;
    QString sender;
    QString to;
    QString cc;
    // --sender and --to must be present but may be empty texts, so their presence is tracked apart
    // from their values; --cc is optional.
    bool haveSender = false;
    bool haveTo = false;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        const bool hasValue = i + 1 < ctx.args.size();
        if (a == QLatin1String("--sender") && hasValue) {
            sender = ctx.args.at(++i);
            haveSender = true;
        } else if (a == QLatin1String("--to") && hasValue) {
            to = ctx.args.at(++i);
            haveTo = true;
        } else if (a == QLatin1String("--cc") && hasValue) {
            cc = ctx.args.at(++i);
        } else if (!a.startsWith(QLatin1String("--")) && path.isEmpty()) {
            path = a;
        } else {
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"").arg(a), 2);
        }
    }
    if (path.isEmpty() || !haveSender || !haveTo)
        return ctx.fail(usage, 2);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ctx.fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());

    const QString inner = MailEncryption::decryptMailBody(text, sender, to, cc);
    // The format-error notice travels as a queued signal; deliver it before
    // the process ends.
    QCoreApplication::sendPostedEvents();
    // Failure comes back as the DecryptFailed text rather than a code and is copied to stderr with
    // status 1; an empty result also exits 1 but prints nothing.
    if (inner == QLatin1String(MailEncryption::DecryptFailed)) {
        ctx.err << MailEncryption::DecryptFailed << Qt::endl;
        return 1;
    }
    if (inner.isEmpty())
        return 1;
    // The message is written as it is, with no line end added.
    ctx.out << inner;
    return 0;
}

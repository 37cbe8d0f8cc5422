/*
 * Builds a SendMailFlow::Mail from the command-line options and turns a plain body into HTML.
 * Inline pictures are pointed at local file URLs before the flow runs. After a successful send it
 * waits for any report still in progress, then prints the mail id. Relative file names resolve
 * against the folder given to setStartFolder, which must be set before the process changes into
 * the profile folder.
 */
#include "cli/SendCommand.h"

#include "accounts/getUserAccountInfo.h"
#include "compose/SendMailFlow.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

// Empty until setStartFolder is called. Until then absolute() falls back to the current folder.
QString startFolder;

QString absolute(const QString &path)
{
    return QFileInfo(QDir(startFolder.isEmpty() ? QDir::currentPath() : startFolder), path).absoluteFilePath();
}

// Printed after argument errors, which all return exit status 2.
const char *const Usage =
    "usage: mailctl send ADDRESS --to TEXT [--cc TEXT] [--bcc TEXT] --subject TEXT "
    "(--body TEXT | --body-file FILE) [--html] [--attach FILE]... [--inline FILE]... [--encrypt] [--format openpgp|written]";

} // namespace

void SendCommand::setStartFolder(const QString &folder)
{
    startFolder = folder;
}

QString SendCommand::placeInlinePicture(const QString &html, const QString &given, const QString &file)
{
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    const QRegularExpression named(QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)([\"'])")
                                       + QRegularExpression::escape(given) + QStringLiteral("\\2"),
                                   QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    const qsizetype before = out.size();
    out.replace(named, QStringLiteral("\\1\\2") + url + QStringLiteral("\\2"));
    // The size check alone would miss a replacement whose URL happens to be as long as `given`, so
    // the original html is also searched. A new img tag is appended only when neither test finds a
    // hit.
    if (out.size() != before || named.match(html).hasMatch())
        return out;
    return out + QStringLiteral("<img src=\"") + url + QStringLiteral("\"/>");
}

int SendCommand::run(CommandContext &ctx)
{
    // A copy, so options can be consumed with takeFirst while the context keeps its list.
    QStringList args = ctx.args;
    // The sender address must come first, before any option.
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
        return ctx.fail(QString::fromLatin1(Usage), 2);
    SendMailFlow::Mail mail;
    // The body comes from the caller, not from a received mail.
    mail.anyLocalPicture = true;
    mail.sender = args.takeFirst().trimmed();
    bool hasTo = false;
    bool hasSubject = false;
    bool html = false;
    QString body;
    int bodies = 0;
    QStringList inlines;
    QString format;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--html")) {
            html = true;
            continue;
        }
        // --encrypt without an earlier --format defaults to OpenPGP. A --format given later sets
        // openPgp again from its own value.
        if (option == QLatin1String("--encrypt")) {
            mail.encrypt = true;
            if (format.isEmpty())
                mail.openPgp = true;
            continue;
        }
        // Every option below takes a value, so a trailing option with nothing after it is a usage
        // error.
        if (args.isEmpty())
            return ctx.fail(QStringLiteral("%1 needs a value\n%2").arg(option, QString::fromLatin1(Usage)), 2);
        const QString value = args.takeFirst();
        if (option == QLatin1String("--to")) {
            mail.to = value;
            hasTo = true;
        } else if (option == QLatin1String("--cc")) {
            mail.cc = value;
        } else if (option == QLatin1String("--bcc")) {
            mail.bcc = value;
        } else if (option == QLatin1String("--format")) {
            if (value != QLatin1String("openpgp") && value != QLatin1String("written"))
                return ctx.fail(QStringLiteral("unknown format \"%1\"\n%2").arg(value, QString::fromLatin1(Usage)), 2);
            // --format implies encryption, even without --encrypt.
            format = value;
            mail.encrypt = true;
            mail.openPgp = value == QLatin1String("openpgp");
        } else if (option == QLatin1String("--subject")) {
            mail.subject = value;
            hasSubject = true;
        } else if (option == QLatin1String("--body")) {
            body = value;
            ++bodies;
        } else if (option == QLatin1String("--body-file")) {
            QFile file(absolute(value));
            if (!file.open(QIODevice::ReadOnly))
                return ctx.fail(QStringLiteral("cannot read \"%1\"").arg(value));
            body = QString::fromUtf8(file.readAll());
            ++bodies;
        } else if (option == QLatin1String("--attach")) {
            const QString path = absolute(value);
            if (!QFileInfo(path).isFile())
                return ctx.fail(QStringLiteral("no file \"%1\"").arg(value));
            mail.attachments << path;
        } else if (option == QLatin1String("--inline")) {
            if (!QFileInfo(absolute(value)).isFile())
                return ctx.fail(QStringLiteral("no file \"%1\"").arg(value));
            inlines << value;
        } else {
            return ctx.fail(QStringLiteral("unknown option \"%1\"\n%2").arg(option, QString::fromLatin1(Usage)), 2);
        }
    }
    // bodies counts each --body and --body-file, so giving two bodies fails here just as giving
    // none does.
    if (!hasTo || !hasSubject || bodies != 1)
        return ctx.fail(QString::fromLatin1(Usage), 2);
    if (!getUserAccountInfo().loadAccountList().contains(mail.sender))
        return ctx.fail(QStringLiteral("no account %1").arg(mail.sender));

    // A plain-text body is escaped and its line breaks become <br>, so the HTML shows the same
    // text.
    if (!html)
        body = body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // This runs after escaping, so a plain body holds no raw img tag to match, and each inline
    // picture is appended to it.
    for (const QString &given : inlines)
        body = placeInlinePicture(body, given, absolute(given));
    mail.html = body;

    if (format == QLatin1String("written"))
        ctx.err << "mailctl: the written format is weak encryption; use it only for peers that need it" << Qt::endl;
    SendMailFlow flow(ctx.env);
    // Headless: a big mail is sent as it is, with a note.
    QObject::connect(&flow, &SendMailFlow::signalSizeQuestion, &flow, [&ctx](qint64 bytes) {
        ctx.err << "mailctl: the mail is large (" << bytes << " bytes)" << Qt::endl;
    });
    const OperationResult result = flow.run(mail);
    if (!result) {
        ctx.err << "mailctl: " << result.message << Qt::endl;
        // The draft note is printed only for a new mail (no draftMailId) whose send failed on
        // valid input. In that case flow.mailId() names the kept draft.
        if (flow.outcome() == SendMailFlow::SendFailed && mail.draftMailId.isEmpty()
            && result.code != OperationResult::InvalidInput)
            ctx.err << "mailctl: kept in drafts as " << flow.mailId() << Qt::endl;
        return 1;
    }
    // Success can come before the flow's reporting ends. The local loop runs until a
    // signalReported arrives with isReporting false, so the process does not exit mid-report.
    if (flow.isReporting()) {
        QEventLoop loop;
        QObject::connect(&flow, &SendMailFlow::signalReported, &loop, [&] {
            if (!flow.isReporting())
                loop.quit();
        });
        loop.exec();
    }
    ctx.out << "sent " << flow.mailId() << Qt::endl;
    return 0;
}

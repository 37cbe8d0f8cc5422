#include "cli/AccountCommand.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "cli/LoginTest.h"

int AccountCommand::run(CommandContext &ctx)
{
    const QString verb = ctx.args.value(0);
    ctx.args.removeFirst();
    if (verb == QLatin1String("add"))
        return add(ctx);
    if (verb == QLatin1String("list"))
        return list(ctx);
    if (verb == QLatin1String("remove"))
        return remove(ctx);
    return ctx.fail(QStringLiteral("usage: mailctl account add|list|remove ..."), 2);
}

bool AccountCommand::splitHostPort(const QString &text, const QString &defaultPort, QString *host, QString *port)
{
    QString h = text.trimmed();
    QString p = defaultPort;
    if (h.startsWith(QLatin1Char('['))) {
        const int close = h.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = h.mid(close + 1);
        h = h.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            p = rest.mid(1);
        }
    } else if (h.count(QLatin1Char(':')) == 1) {
        p = h.section(QLatin1Char(':'), 1);
        h = h.section(QLatin1Char(':'), 0, 0);
    }
    bool ok = false;
    const int n = p.toInt(&ok);
    if (h.isEmpty() || !ok || n < 1 || n > 65535)
        return false;
    *host = h;
    *port = QString::number(n);
    return true;
}

int AccountCommand::add(CommandContext &ctx)
{
    QString address;
    QString pop;
    QString smtp;
    bool loginTest = true;
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        if (a == QLatin1String("--pop") && i + 1 < ctx.args.size())
            pop = ctx.args.at(++i);
        else if (a == QLatin1String("--smtp") && i + 1 < ctx.args.size())
            smtp = ctx.args.at(++i);
        else if (a == QLatin1String("--no-login-test"))
            loginTest = false;
        else if (!a.startsWith(QLatin1String("--")) && address.isEmpty())
            address = a;
        else
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"").arg(a), 2);
    }
    if (address.isEmpty() || pop.isEmpty() || smtp.isEmpty())
        return ctx.fail(QStringLiteral("usage: mailctl account add ADDRESS --pop HOST[:PORT] --smtp HOST[:PORT] "
                                       "[--no-login-test] (password on standard input)"), 2);
    QString reason;
    QString trimmed;
    if (!AccountAddress::validate(address, &trimmed, &reason))
        return ctx.fail(QStringLiteral("invalid account address \"%1\": %2").arg(address, reason));

    AccountSettings settings;
    settings.mailtype = QStringLiteral("POP");
    settings.mailaddress = trimmed;
    if (!splitHostPort(pop, QStringLiteral("110"), &settings.recserver, &settings.recport))
        return ctx.fail(QStringLiteral("invalid --pop \"%1\"").arg(pop), 2);
    if (!splitHostPort(smtp, QStringLiteral("25"), &settings.sendserver, &settings.sendport))
        return ctx.fail(QStringLiteral("invalid --smtp \"%1\"").arg(smtp), 2);

    // The first line of standard input, without its line end, exactly as typed.
    QString password = ctx.in.readLine();
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    if (password.isEmpty())
        return ctx.fail(QStringLiteral("no password on standard input"));

    getUserAccountInfo accounts;
    if (accounts.loadAccountList().contains(trimmed))
        return ctx.fail(QStringLiteral("the account %1 already exists").arg(trimmed));

    if (loginTest) {
        QString why;
        if (!LoginTest::run(settings.mailaddress, password, settings.sendserver, settings.sendport.toInt(), &why))
            return ctx.fail(QStringLiteral("login test failed: %1").arg(why));
    }
    settings.password = getUserAccountInfo::encodeStoredValue(password);
    if (!accounts.createAccount(settings))
        return ctx.fail(accounts.lastError());
    ctx.out << trimmed << Qt::endl;
    return 0;
}

int AccountCommand::list(CommandContext &ctx)
{
    const QStringList accounts = getUserAccountInfo().loadAccountList();
    for (const QString &a : accounts)
        ctx.out << a << '\n';
    ctx.out.flush();
    return 0;
}

int AccountCommand::remove(CommandContext &ctx)
{
    const QString address = ctx.args.value(0).trimmed();
    if (address.isEmpty() || ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl account remove ADDRESS"), 2);
    getUserAccountInfo accounts;
    if (!accounts.loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));
    accounts.removeAccount(address);
    return 0;
}

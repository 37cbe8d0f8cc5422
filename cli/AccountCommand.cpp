/*
 * Implements the account verbs of mailctl. run takes the first argument as the verb and hands the
 * rest to add, list or remove. add reads explicit servers through splitHostPort, and add with
 * --auto goes to addFound, which finds the servers from the address instead. Both read the
 * password from standard input and end in create, which runs AccountSetup under a transport policy
 * and turns its failures into messages. remove revokes the device's service token, when there is
 * one, before deleting the account; usage errors exit with status 2.
 */
#include "cli/AccountCommand.h"

#include "accounts/AccountSetup.h"
#include "app/DiscoverySettings.h"
#include "accounts/ServerDiscovery.h"
#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "secure/ServiceRevocation.h"
#include "secure/ServiceToken.h"

#include <QEventLoop>

int AccountCommand::run(CommandContext &ctx)
{
    // The verb is taken out of the arguments so each handler sees only its own words; an unknown
    // verb gets the usage message with status 2.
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
    // "[::1]:143" gives host "::1" and port "143"; "imap.example.org:993" splits at its single
    // colon; text with no colon, or with two or more as in an unbracketed IPv6 address, is all
    // host with defaultPort.
    QString h = text.trimmed();
    QString p = defaultPort;
    if (h.startsWith(QLatin1Char('['))) {
        const int close = h.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = h.mid(close + 1);
        // Anything after "]" must be ":" and a port, so "[::1]x" is refused.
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
    // The port goes through toInt and back through QString::number, so "0993" becomes "993"; an
    // empty port, 0 or more than 65535 returns false with host and port untouched.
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
    QString imap;
    QString smtp;
    bool loginTest = true;
    bool automatic = false;
    bool confirmed = false;
    // A value option as the last argument has nothing to take and is reported as unexpected; the
    // first bare word is the address and a second one fails.
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString &a = ctx.args.at(i);
        if (a == QLatin1String("--pop") && i + 1 < ctx.args.size())
            pop = ctx.args.at(++i);
        else if (a == QLatin1String("--imap") && i + 1 < ctx.args.size())
            imap = ctx.args.at(++i);
        else if (a == QLatin1String("--smtp") && i + 1 < ctx.args.size())
            smtp = ctx.args.at(++i);
        else if (a == QLatin1String("--no-login-test"))
            loginTest = false;
        else if (a == QLatin1String("--auto"))
            automatic = true;
        else if (a == QLatin1String("--yes"))
            confirmed = true;
        else if (!a.startsWith(QLatin1String("--")) && address.isEmpty())
            address = a;
        else
            return ctx.fail(QStringLiteral("unexpected argument \"%1\"").arg(a), 2);
    }
    if (automatic && !address.isEmpty() && pop.isEmpty() && imap.isEmpty() && smtp.isEmpty())
        return addFound(ctx, address, confirmed, loginTest);
    // Exactly one of --pop and --imap is required (equal emptiness catches both none and both),
    // --smtp is required, and --auto or --yes reaching this point means they were misused.
    if (automatic || confirmed || address.isEmpty() || pop.isEmpty() == imap.isEmpty() || smtp.isEmpty())
        return ctx.fail(QStringLiteral("usage: mailctl account add ADDRESS (--pop|--imap) HOST[:PORT] --smtp HOST[:PORT] "
                                       "[--no-login-test] | ADDRESS --auto [--yes] (password on standard input)"), 2);
    QString recServer;
    QString recPort;
    QString sendServer;
    QString sendPort;
    if (!imap.isEmpty()) {
        if (!splitHostPort(imap, QString::number(ImapAccount::DefaultPort), &recServer, &recPort))
            return ctx.fail(QStringLiteral("invalid --imap \"%1\"").arg(imap), 2);
    } else if (!splitHostPort(pop, QString::number(AccountSetup::DefaultPop3Port), &recServer, &recPort))
        return ctx.fail(QStringLiteral("invalid --pop \"%1\"").arg(pop), 2);
    if (!splitHostPort(smtp, QString::number(AccountSetup::DefaultSmtpPort), &sendServer, &sendPort))
        return ctx.fail(QStringLiteral("invalid --smtp \"%1\"").arg(smtp), 2);

    // The first line of standard input, without its line end, exactly as typed.
    QString password = ctx.in.readLine();
    // A Windows line end leaves a carriage return, which must not become part of the password.
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    if (password.isEmpty())
        return ctx.fail(QStringLiteral("no password on standard input"));

    AccountSetup::Request request = AccountSetup::withServers(address, password, recServer, recPort, sendServer, sendPort);
    request.loginTest = loginTest;
    request.imap = !imap.isEmpty();
    // Only an IMAP account gets its incoming login tested; POP3 relies on loginTest alone.
    request.incomingTest = request.imap;
    return create(ctx, request, ctx.env.policy);
}

namespace {

// Renders one found server, e.g. "imap imap.example.org:993 tls"; any protocol other than IMAP or
// POP3 prints as "smtp", any security other than implicit TLS as "starttls".
QString describe(const DiscoveredServer &s)
{
    const char *protocol = s.protocol == DiscoveredServer::Imap ? "imap" : s.protocol == DiscoveredServer::Pop3 ? "pop3" : "smtp";
    return QStringLiteral("%1 %2:%3 %4")
        .arg(QLatin1String(protocol), s.host)
        .arg(s.port)
        .arg(QLatin1String(s.security == DiscoveredServer::ImplicitTls ? "tls" : "starttls"));
}

} // namespace

int AccountCommand::addFound(CommandContext &ctx, const QString &address, bool confirmed, bool loginTest)
{
    // The first line of standard input, without its line end, exactly as typed.
    QString password = ctx.in.readLine();
    // The password is read before discovery, so empty input fails before any lookup.
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    if (password.isEmpty())
        return ctx.fail(QStringLiteral("no password on standard input"));

    const DiscoverySettings settings = DiscoverySettings::fromConfig();
    ServerDiscovery::Options options;
    options.policy = ctx.env.policy;
    options.nameserver = settings.nameserver;
    options.nameserverPort = settings.nameserverPort;
    options.httpsPort = settings.httpsPort;
    ServerDiscovery discovery(options);
    ServerDiscovery::Found found;
    const OperationResult searched = discovery.run(address, &found);
    // A failure from invalid input, such as a malformed address, exits with 2 like other usage
    // errors; any other failure exits with 1.
    if (!searched)
        return ctx.fail(searched.message, searched.code == OperationResult::InvalidInput ? 2 : 1);
    // Candidates left out go to stderr, so stdout holds only the chosen servers.
    for (const QString &line : found.passed)
        ctx.err << "not used: " << line << '\n';
    ctx.out << "source: " << ServerDiscovery::sourceName(found.source) << (found.toConfirm ? " (to confirm)" : "") << '\n'
            << "incoming: " << describe(found.incoming) << '\n'
            << "outgoing: " << describe(found.outgoing) << Qt::endl;
    // Unvalidated DNS could name anyone's server: no password goes there
    // unless the user said yes.
    if (found.toConfirm && !confirmed)
        return ctx.fail(QStringLiteral("these servers rest on DNS answers that were not validated; check them and "
                                       "run again with --yes to use them"));

    AccountSetup::Request request = found.request(address, password);
    request.loginTest = loginTest;
    return create(ctx, request, found.policy(ctx.env.policy));
}

int AccountCommand::create(CommandContext &ctx, AccountSetup::Request request, const TransportPolicy &policy)
{
    const QString sendServer = request.settings.sendserver;
    request.storedValueKey = ctx.storedValueKey;
    AccountSetup setup(policy);
    const OperationResult result = setup.run(request);
    if (!result) {
        // The words the dialog would show, then what exactly happened.
        QString shown;
        // Three failures get the words of the setup dialog followed by the raw message in
        // parentheses; any other code prints only its message.
        switch (result.code) {
        case OperationResult::CannotConnect:
            shown = Language::pair("msg_content_connectServerFailed", "msgContentConnectServerFailed");
            break;
        case OperationResult::LoginFailed:
            shown = Language::pair("msg_content_logginFailed", "msgContentLogginFailed");
            break;
        case OperationResult::CertificateFailed:
            shown = Language::pair("msg_content_certificateFailed", "msgContentCertificateFailed").arg(sendServer);
            break;
        default:
            return ctx.fail(result.message);
        }
        return ctx.fail(QStringLiteral("login test failed: %1 (%2)").arg(shown, result.message));
    }
    ctx.out << request.settings.mailaddress << Qt::endl;
    return 0;
}

int AccountCommand::list(CommandContext &ctx)
{
    const QStringList accounts = getUserAccountInfo().loadAccountList();
    for (const QString &a : accounts)
        ctx.out << a << '\n';
    // Each name ends in '\n', which does not flush, so the stream is flushed once here.
    ctx.out.flush();
    return 0;
}

int AccountCommand::remove(CommandContext &ctx)
{
    const QString address = ctx.args.value(0).trimmed();
    if (address.isEmpty() || ctx.args.size() != 1)
        return ctx.fail(QStringLiteral("usage: mailctl account remove ADDRESS"), 2);
    getUserAccountInfo accounts;
    // Nothing is revoked or removed unless the address matches an entry of the account list.
    if (!accounts.loadAccountList().contains(address))
        return ctx.fail(QStringLiteral("no account %1").arg(address));
    if (ServiceToken::exists(address)) {
        // The device's access ends with the account; a service out of reach
        // holds up nothing, the local token goes with the account anyway.
        ServiceRevocation revocation(ctx.env);
        OperationResult revoked;
        // The nested event loop makes the asynchronous revocation blocking: the lambda stores the
        // result and quits the loop when signalRevoked arrives.
        QEventLoop loop;
        QObject::connect(&revocation, &ServiceRevocation::signalRevoked, &loop, [&](const OperationResult &r) {
            revoked = r;
            loop.quit();
        });
        revocation.revokeThisDevice(address);
        loop.exec();
        // A failed revocation is only a warning; the exit status depends on the removal below.
        if (!revoked)
            ctx.err << "mailctl: warning: " << revoked.message << Qt::endl;
    }
    const OperationResult removed = accounts.removeAccount(address);
    if (!removed)
        return ctx.fail(removed.message);
    return 0;
}

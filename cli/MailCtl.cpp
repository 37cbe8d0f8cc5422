/*
 * Dispatches a mailctl command line. The first argument is looked up in the commands table, and
 * its handler runs with a CommandContext holding the remaining arguments, the standard streams and
 * the environment read from the configuration. The same table supplies the full usage text and the
 * text for help COMMAND, so one entry makes a command both runnable and documented. --version,
 * help and --help are answered before the table is searched and before the configuration is read.
 */
#include "cli/MailCtl.h"

#include "app/ConfigSettings.h"
#include "cli/AccountCommand.h"
#include "cli/CommandContext.h"
#include "cli/ConfigCommand.h"
#include "cli/ContactsCommand.h"
#include "cli/DecryptCommand.h"
#include "cli/ImportCommand.h"
#include "cli/KeysCommand.h"
#include "cli/ListCommand.h"
#include "cli/LockCommand.h"
#include "cli/ReceiveCommand.h"
#include "cli/RedecodeCommand.h"
#include "cli/SendCommand.h"
#include "cli/ServiceCommand.h"
#include "cli/ShowCommand.h"
#include "cli/SyncCommand.h"
#include "cli/SourceCommand.h"

#include <cstdio>
#include <functional>

namespace {

// One subcommand: the word matched against the first argument, its usage lines, and the handler,
// whose return value becomes the exit status.
struct Command
{
    const char *name;
    const char *usage;
    std::function<int(CommandContext &)> run;
};

// The order here is the order of the usage listing. Names must be distinct, because the first
// match is run and a later duplicate could never be reached.
const Command commands[] = {
    {"account",
     "account add ADDRESS (--pop|--imap) HOST[:PORT] --smtp HOST[:PORT] [--no-login-test]   (password: first line of stdin)\n"
     "  account add ADDRESS --auto [--yes] [--no-login-test]   (servers found from the address; --yes uses unvalidated DNS answers)\n"
     "  account list\n"
     "  account remove ADDRESS",
     &AccountCommand::run},
    {"decrypt",
     "decrypt FILE --sender TEXT --to TEXT [--cc TEXT]   (a received .tervalin file; inner message on stdout)",
     &DecryptCommand::run},
    {"receive",
     "receive ADDRESS   (one receive run; the last line is the number of mails stored)",
     &ReceiveCommand::run},
    {"send",
     "send ADDRESS --to TEXT [--cc TEXT] [--bcc TEXT] --subject TEXT (--body TEXT | --body-file FILE) [--html]\n"
     "       [--attach FILE]... [--inline FILE]... [--encrypt [--format openpgp|written]]   (addresses separated by \";\" or \",\")",
     &SendCommand::run},
    {"list",
     "list ADDRESS [--folder inbox|locked|drafts|sent|deleted] [--search TEXT] [--body TEXT]   (id, date, sender, "
     "subject, size; tabs; a search adds where it matched: sender, receiver, subject, body)",
     &ListCommand::run},
    {"show",
     "show ADDRESS MAILID   (every column as \"name: value\", content last)",
     &ShowCommand::run},
    {"source",
     "source ADDRESS MAILID [--out FILE]   (the mail as the server sent it, an .eml; stdout without --out)",
     &SourceCommand::run},
    {"import",
     "import ADDRESS [--folder inbox|drafts|sent|deleted] PATH...   (.eml files, mbox files, Maildir folders; the last "
     "line counts imported, duplicates skipped, broken)",
     &ImportCommand::import},
    {"export",
     "export ADDRESS --folder inbox|locked|drafts|sent|deleted (--mbox FILE | --dir DIR) [MAILID...]   (the last line "
     "is the number of mails written)",
     &ImportCommand::exportMails},
    {"redecode",
     "redecode ADDRESS (MAILID... | --all)   (rebuilds stored mails from their kept originals; the last line counts "
     "re-decoded, without original, failed)",
     &RedecodeCommand::run},
    {"service",
     "service enroll ADDRESS   (enrolls with the secure mail service; the mailed code: first line of stdin)\n"
     "  service status ADDRESS   (\"enrolled\" exits 0, \"not enrolled\" 1)\n"
     "  service devices ADDRESS   (the account's enrolled devices: id, enrolled, last used, tabs)\n"
     "  service revoke ADDRESS [DEVICEID]   (ends this device's access, or another device's, on the service)",
     &ServiceCommand::run},
    {"contacts",
     "contacts ADDRESS list   (id, address, name, important; tabs)\n"
     "  contacts ADDRESS add MAIL NAME [--important]   (prints the new id)\n"
     "  contacts ADDRESS update ID MAIL NAME [--important]\n"
     "  contacts ADDRESS delete ID...",
     &ContactsCommand::run},
    {"lock",
     "lock ADDRESS MAILID...   (locks encrypted mails on the secure mail service)",
     &LockCommand::lock},
    {"unlock",
     "unlock ADDRESS MAILID...   (the security code: first line of stdin)",
     &LockCommand::unlock},
    {"locks",
     "locks ADDRESS   (takes the lock list of the service into the local mails; prints the locked mail ids)",
     &LockCommand::locks},
    {"sync",
     "sync ADDRESS   (keeps an IMAP account's inbox in step once; the last line is the number of mails stored)",
     &SyncCommand::sync},
    {"watch",
     "watch ADDRESS   (an IMAP account: syncs, then waits in IDLE; prints each new mail id until interrupted)",
     &SyncCommand::watch},
    {"read",
     "read ADDRESS MAILID [--unread]   (an IMAP account's read mark; reaches the server with the next sync)",
     &SyncCommand::read},
    {"keys",
     "keys ADDRESS show|fingerprint   (own key, pinned peer keys)\n"
     "  keys ADDRESS export [--secret]   (armored; --secret: protected by the passphrase on stdin)\n"
     "  keys ADDRESS import FILE   (a peer's public key; a secret key replaces the own one, passphrase on stdin)\n"
     "  keys ADDRESS publish   (the own public key to the secure mail service's directory)\n"
     "  keys ADDRESS lookup PEER   (PEER's key from the directory: pinned when new, \"changed\" exits 3)\n"
     "  keys ADDRESS backup   (the secret key to the service, encrypted with the passphrase on stdin)\n"
     "  keys ADDRESS restore   (the secret key from the service's backup, passphrase on stdin)",
     &KeysCommand::run},
    {"config",
     "config path | get GROUP/KEY | set GROUP/KEY VALUE   (config.ini of the profile folder)",
     &ConfigCommand::run},
};

// Each entry's usage is indented by two spaces. Its own continuation lines carry their indentation
// in the table.
void usage(QTextStream &s)
{
    s << "usage: mailctl COMMAND ...\n"
         "       mailctl help COMMAND | --help | --version\n";
    for (const Command &c : commands)
        s << "  " << c.usage << '\n';
    s << "The profile folder is $MAILCLIENT_HOME, else the per-user data folder." << Qt::endl;
}

} // namespace

int MailCtl::run(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    // Standard input is decoded as UTF-8, so the passphrases, codes and passwords that commands
    // read from it reach them as the same text.
    in.setEncoding(QStringConverter::Utf8);
    const QString name = arguments.value(0);
    if (name == QLatin1String("--version")) {
        out << "mailctl " << MAILCLIENT_VERSION << Qt::endl;
        return 0;
    }
    // help with exactly one word prints that command's entry. Any other count after help falls
    // through to the full usage on stdout with status 0, for example "mailctl help keys lock".
    if (name == QLatin1String("help") && arguments.size() == 2) {
        for (const Command &c : commands) {
            if (arguments.at(1) == QLatin1String(c.name)) {
                out << "usage: mailctl " << c.usage << Qt::endl;
                return 0;
            }
        }
        err << "mailctl: unknown command \"" << arguments.at(1) << "\"\n";
        usage(err);
        return 2;
    }
    if (name.isEmpty() || name == QLatin1String("help") || name == QLatin1String("--help")) {
        // With no arguments at all the usage goes to stderr with status 2, as an error. When it is
        // asked for, it goes to stdout with status 0.
        usage(name.isEmpty() ? err : out);
        return name.isEmpty() ? 2 : 0;
    }
    for (const Command &c : commands) {
        if (name == QLatin1String(c.name)) {
            // The configuration is read only once a command is known, so --version and help never
            // call fromConfig.
            const ClientEnvironment env = ClientEnvironment::fromConfig();
            // The command name is dropped from the arguments, and storedValueKey comes from the
            // environment just read.
            CommandContext ctx{arguments.mid(1), out, err, in, env.storedValueKey, env};
            const int status = c.run(ctx);
            // Flushed here because handlers may leave text buffered, and the status is returned
            // right after.
            out.flush();
            err.flush();
            return status;
        }
    }
    // An unknown name, including any option other than --version and --help, gets the usage on
    // stderr and status 2.
    err << "mailctl: unknown command \"" << name << "\"\n";
    usage(err);
    return 2;
}

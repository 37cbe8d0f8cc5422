// Encrypt+sign and decrypt+verify of a 1 MB mail to three recipients with
// the OpenPGP engine, against gpg doing the same on the same keys in the
// same run. Build in Release and run by hand:
//   openpgp_bench [-r REPETITIONS]
// Prints, per side and operation, the median and the spread (min..max) in
// milliseconds. gpg's figures include starting the process (and its agent
// being asked for the key), as a mail client that drives gpg pays it.
#include "mailcrypto/OpenPgpEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// This is the exact size the generated mail is cut to: 1048576 bytes.
constexpr int MailBytes = 1024 * 1024;
// One passphrase protects every generated key. gpg receives it with loopback pinentry, so no
// prompt appears during a timed run.
const QByteArray Passphrase = "bench passphrase";

// Summarises the per-repetition times in milliseconds.
struct Figures
{
    double median = 0;
    double min = 0;
    double max = 0;
};

// Times `run` once per repetition. Any false result prints a message and exits with status 1, so
// figures only ever come from a full set of successful runs.
Figures measure(int repetitions, const std::function<bool()> &run)
{
    QList<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run()) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
        }
        ms << double(timer.nsecsElapsed()) / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    // main guarantees at least one repetition, so ms is never empty here. With 11 repetitions the
    // median is sorted index 5, the sixth value.
    return {ms.at(ms.size() / 2), ms.first(), ms.last()};
}

// A mail-like text: header lines and base64 lines, as an attachment makes.
QByteArray oneMegabyteMail()
{
    QByteArray mail = "From: alice@bench.local\r\nTo: r1@bench.local, r2@bench.local, r3@bench.local\r\n"
                      "Subject: bench\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n";
    // Three quarters of MailBytes random bytes (786432) give exactly 1048576 base64 characters.
    // They are cut into 76-character CRLF lines; together with the header this passes MailBytes,
    // so the loop stops early and left() trims the mail to 1 MB.
    QByteArray random(MailBytes * 3 / 4, Qt::Uninitialized);
    // The fixed seed gives the same mail content on every run, so runs can be compared.
    QRandomGenerator generator(42);
    for (char &c : random)
        c = char(generator.bounded(256));
    const QByteArray b64 = random.toBase64();
    for (qsizetype i = 0; i < b64.size() && mail.size() < MailBytes; i += 76)
        mail += b64.mid(i, 76) + "\r\n";
    return mail.left(MailBytes);
}

// Runs one gpg process on the given home folder, writes input to its stdin and closes stdin so gpg
// sees the end. It fails when gpg has not finished within 300000 ms or exits non-zero, printing
// gpg's stderr. output is filled from stdout only on success. The "always" trust model lets the
// imported recipient keys be used without signatures on them.
bool gpg(const QString &home, const QStringList &args, const QByteArray &input, QByteArray *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("gpg"), QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch"),
                                               QStringLiteral("--yes"), QStringLiteral("--quiet"),
                                               QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"),
                                               QStringLiteral("--passphrase"), QString::fromLatin1(Passphrase),
                                               QStringLiteral("--trust-model"), QStringLiteral("always")}
                                       + args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "gpg %s: %s\n", qPrintable(args.join(QLatin1Char(' '))), p.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

void print(const char *side, const char *operation, const Figures &f)
{
    std::printf("%-6s %-16s median %8.1f ms   spread %8.1f .. %8.1f ms\n", side, operation, f.median, f.min, f.max);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int repetitions = 11;
    const QStringList args = app.arguments();
    // -r counts only when a value follows it; anything below 1, including text that does not parse
    // as a number (toInt gives 0), becomes 1.
    const qsizetype r = args.indexOf(QStringLiteral("-r"));
    if (r > 0 && r + 1 < args.size())
        repetitions = std::max(1, args.at(r + 1).toInt());

    // Keys are generated once and used by both sides, so the two sides encrypt to the same
    // recipients.
    OpenPgpEngine::GeneratedKey sender;
    QList<OpenPgpEngine::GeneratedKey> recipients(3);
    if (!OpenPgpEngine::generate(QStringLiteral("<alice@bench.local>"), Passphrase, &sender))
        return 1;
    for (int i = 0; i < 3; ++i) {
        if (!OpenPgpEngine::generate(QStringLiteral("<r%1@bench.local>").arg(i + 1), Passphrase, &recipients[i]))
            return 1;
    }
    QList<QByteArray> recipientKeys;
    for (const auto &k : recipients)
        recipientKeys << k.publicKey;
    const QByteArray mail = oneMegabyteMail();

    QByteArray ours;
    // Each repetition overwrites ours, so decryption is timed on the last ciphertext.
    const Figures ourEncrypt = measure(repetitions, [&] {
        return bool(OpenPgpEngine::encryptAndSign(mail, recipientKeys, sender.secretKey, Passphrase, &ours));
    });
    // Decrypts as the second recipient. A missing good signature or a plaintext different from the
    // mail counts as a failed run, which ends the program.
    const Figures ourDecrypt = measure(repetitions, [&] {
        OpenPgpEngine::Opened opened;
        return OpenPgpEngine::decryptAndVerify(ours, recipients[1].secretKey, Passphrase, {sender.publicKey}, &opened)
            && opened.signature == OpenPgpEngine::GoodSignature && opened.plain == mail;
    });

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The sender's and the second recipient's secret keys; the others public.
    if (!gpg(home.path(), {QStringLiteral("--import")}, sender.secretKey + recipients[1].secretKey + recipients[0].publicKey
                                                            + recipients[2].publicKey))
        return 1;
    const QString input = home.filePath(QStringLiteral("mail.txt"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
        return 1;
    file.close();
    // Keys are chosen by fingerprint so gpg cannot pick a different key for the same address; "-"
    // sends the armored result to stdout.
    QStringList encryptArgs{QStringLiteral("--armor"), QStringLiteral("--sign"), QStringLiteral("--encrypt"),
                            QStringLiteral("--local-user"), sender.fingerprint};
    for (const auto &k : recipients)
        encryptArgs << QStringLiteral("--recipient") << k.fingerprint;
    encryptArgs << QStringLiteral("--output") << QStringLiteral("-") << input;
    QByteArray theirs;
    // gpg reads the mail from the file named in encryptArgs, so its stdin gets empty input.
    const Figures gpgEncrypt = measure(repetitions, [&] { return gpg(home.path(), encryptArgs, {}, &theirs); });
    const Figures gpgDecrypt = measure(repetitions, [&] {
        QByteArray plain;
        return gpg(home.path(), {QStringLiteral("--decrypt")}, theirs, &plain) && plain == mail;
    });
    // Stops the gpg-agent that gpg started for this home folder, so no agent keeps running against
    // a folder about to be removed.
    QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), home.path(), QStringLiteral("--kill"),
                                                  QStringLiteral("gpg-agent")});

    std::printf("1 MB mail, 3 recipients, %d repetitions\n", repetitions);
    print("ours", "encrypt+sign", ourEncrypt);
    print("gpg", "encrypt+sign", gpgEncrypt);
    print("ours", "decrypt+verify", ourDecrypt);
    print("gpg", "decrypt+verify", gpgDecrypt);
    return 0;
}

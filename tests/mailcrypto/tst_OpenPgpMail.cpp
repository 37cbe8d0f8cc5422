/*
 * Drives the mail command-line tool as a child process against live SMTP, POP3 and IMAP servers
 * from the harness, with a separate gpg home directory acting as a second OpenPGP implementation.
 * initTestCase creates four accounts and points their sending at the submission port. It also
 * trusts the harness CA, gives Alice's public key to the others and theirs to Alice, and makes a
 * gpg key for the gina address. Each test clears the mailbox it reads, sends or delivers a raw
 * mail, then calls show, which receives and prints the newest inbox mail, and checks lines of that
 * text. Later gpg tests rely on the gpg keyring and on gina's key being pinned by Bob in earlier
 * slots, so the slots must run in declared order.
 */
#include "MailCtlProcess.h"
#include "ReceiveTestSupport.h"
#include "accounts/ImapAccount.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "mailcrypto/AutocryptHeader.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OpenPgpMailWriter.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// OpenPGP mail between accounts of the real Postfix and Dovecot, and with
// GnuPG as the peer on the other side.
class tst_OpenPgpMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void toCcAndBccEachOpenItSignedByAlice();
    void recipientWithoutKeyStopsTheSend();
    void flippedByteCannotBeOpened();
    void otherKeyForTheSenderShowsKeyChanged();
    void gnupgReadsWhatWeSend();
    void weReadWhatGnupgSends_data();
    void weReadWhatGnupgSends();
    void gnupgSignedOnlyMail_data();
    void gnupgSignedOnlyMail();
    void gnupgInlineMail_data();
    void gnupgInlineMail();
    void imapAccountOpensIt();

private:
    // Runs the command-line client on m_profile and returns its exit status and output; the tests
    // reach the mail code only through this and the server harness.
    MailCtlResult mailctl(const QStringList &args, const QByteArray &input = QByteArray());
    QString exportKey(const QString &account);
    void importKey(const QString &account, const QString &file);
    QString newestMailId(const QString &account);
    QString show(const QString &account);
    // Runs gpg in m_gnupg; with a non-null status the caller gets the exit code and stderr
    // appended to the returned bytes, otherwise a non-zero exit is only logged.
    QByteArray gpg(const QStringList &args, const QByteArray &input = QByteArray(), int *status = nullptr,
                   const QString &passphrase = QString());
    // Raw bytes of the single message on the server for the account, or empty if none arrives or
    // more than one is there.
    QByteArray onlyMailOf(const QString &account);

    ServerHarness m_servers;
    TestProfile m_profile;
    // Holds each account's exported public key as "<account>.asc"; later tests read these files
    // back, so the exports in initTestCase must come first.
    QTemporaryDir m_files;
    // gpg home shared by all slots, so keys imported or generated in one slot stay in the keyring
    // for the next.
    QTemporaryDir m_gnupg;
    // Passed to every mailctl run as MAILCLIENT_CONNECT_TO; built in initTestCase from the harness
    // for the TLS test domain.
    QByteArray m_connectTo;
};

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";
// The only account on the TLS test domain; initTestCase gives it the POP3S port while the others
// use plain POP3.
const QString Dave = "dave@tls.test";

// An unreadable file gives empty bytes, which callers treat as a failure.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On a failed open QVERIFY records the failure and returns from this helper only, so the calling
// test goes on and fails where the file is read.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A plain composed mail, as the inner part of a hand-made OpenPGP mail.
QByteArray composed(const QString &from, const QString &to, const QByteArray &subject, const QByteArray &text)
{
    // Headers end in CRLF and the Message-ID is a random number, so two mails composed from the
    // same arguments still differ; the body gets one trailing CRLF.
    return "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + QByteArray::number(QRandomGenerator::global()->generate64()) + "@test.local>"
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
}

} // namespace

void tst_OpenPgpMail::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_profile.isValid());
    for (const QString &a : {Alice, Bob, Carol, Dave}) {
        // Dave receives over POP3S and the others over plain POP3, so the send tests cover both
        // receive paths.
        QVERIFY(ReceiveTestSupport::createAccount(a, m_servers.password(a), a == Dave ? m_servers.pop3sPort()
                                                                                      : m_servers.pop3Port()));
        QVERIFY(m_servers.clearMailbox(a));
        // Each account's server row sends through the harness's SMTP submission port.
        TestProfile::setColumn(a, getUserAccountInfo::ServerTable, "sendport",
                               QString::number(m_servers.smtpSubmissionPort()));
    }
    // Adds the harness CA file so TLS connections to the test servers verify.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, "tls.test");
    m_connectTo = ReceiveTestSupport::connectPop3sEntry(m_servers, "tls.test");

    // Everyone knows alice's key; alice knows everyone's.
    const QString alicePublic = exportKey(Alice);
    // Each other account gets Alice's public key and gives its own to Alice; exportKey also leaves
    // "<account>.asc" in m_files for later tests.
    for (const QString &a : {Bob, Carol, Dave}) {
        importKey(a, alicePublic);
        importKey(Alice, exportKey(a));
    }
    // Makes the gina key in the gpg home with expiry 0; every later gpg step that signs as gina
    // depends on it.
    gpg({"--quick-gen-key", "Gina <gina@test.local>", "future-default", "default", "0"});

    // The key made on first need and its passphrase are the user's alone.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // These files exist only because the key calls above needed Alice's key, so this check must
    // stay after them.
    for (const char *name : {"openpgp-secret.asc", "openpgp-secret.pass"}) {
        const QFileInfo file(m_profile.path() + "/Accounts/" + Alice + "/" + name);
        QVERIFY2(file.isFile(), name);
        // Any group or other permission bit on either file fails the test.
        QCOMPARE(file.permissions() & others, QFileDevice::Permissions());
    }
}

void tst_OpenPgpMail::cleanupTestCase()
{
    // Stops the gpg-agent that gpg started for the temporary home before that directory is
    // removed.
    QProcess::execute("gpgconf", {"--homedir", m_gnupg.path(), "--kill", "gpg-agent"});
}

MailCtlResult tst_OpenPgpMail::mailctl(const QStringList &args, const QByteArray &input)
{
    return MailCtlProcess::run(m_profile.path(), args, input, {{"MAILCLIENT_CONNECT_TO", m_connectTo}});
}

QString tst_OpenPgpMail::exportKey(const QString &account)
{
    // Stdout of the export is the armored public key; a failed export is only logged and the file
    // is still written, so the failure shows at the import that reads it.
    const MailCtlResult r = mailctl({"keys", account, "export"});
    if (r.status != 0)
        qWarning() << r.err;
    const QString path = m_files.filePath(account + ".asc");
    writeFile(path, r.out.toUtf8());
    return path;
}

void tst_OpenPgpMail::importKey(const QString &account, const QString &file)
{
    const MailCtlResult r = mailctl({"keys", account, "import", file});
    QVERIFY2(r.status == 0, qPrintable(r.err));
}

QString tst_OpenPgpMail::newestMailId(const QString &account)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    // Takes the highest rowid among rows with boxtype 0, the mail stored last; a failed query or
    // no row gives an empty id.
    if (!q.exec("SELECT mailid FROM mailInfoTable WHERE boxtype = 0 ORDER BY rowid DESC LIMIT 1") || !q.next())
        return QString();
    return q.value(0).toString();
}

QString tst_OpenPgpMail::show(const QString &account)
{
    // Receiving first pulls new server mail into the account database, so newestMailId sees the
    // mail just delivered; errors come back as text so QVERIFY2 prints them.
    const MailCtlResult received = mailctl({"receive", account});
    if (received.status != 0)
        return "receive failed: " + received.err;
    const MailCtlResult r = mailctl({"show", account, newestMailId(account)});
    return r.status == 0 ? r.out : "show failed: " + r.err;
}

QByteArray tst_OpenPgpMail::onlyMailOf(const QString &account)
{
    // Because more than one file also gives empty bytes, each caller clears the mailbox before
    // sending.
    if (!m_servers.waitForMessages(account, 1))
        return QByteArray();
    const QStringList files = ServiceHarness::mailFiles(m_servers, account);
    return files.size() == 1 ? fileBytes(files.first()) : QByteArray();
}

QByteArray tst_OpenPgpMail::gpg(const QStringList &args, const QByteArray &input, int *status,
                                const QString &passphrase)
{
    QProcess p;
    // --batch with loopback pinentry and --passphrase lets gpg use keys without prompting, and the
    // "always" trust model lets it encrypt to and verify with imported keys that carry no trust
    // signatures.
    p.start("gpg", QStringList{"--homedir", m_gnupg.path(), "--batch", "--yes", "--pinentry-mode", "loopback",
                               "--passphrase", passphrase, "--trust-model", "always"}
                       + args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (status)
        *status = p.exitCode();
    else if (p.exitCode() != 0)
        qWarning().noquote() << "gpg" << args << p.readAllStandardError();
    // gpg reports signature results on stderr, so with status given the caller can search both
    // streams; the decrypt in gnupgReadsWhatWeSend finds "Good signature from" only because stderr
    // is appended after a newline.
    return p.readAllStandardOutput() + (status ? "\n" + p.readAllStandardError() : QByteArray());
}

void tst_OpenPgpMail::toCcAndBccEachOpenItSignedByAlice()
{
    // Only the three recipients are cleared, since onlyMailOf expects exactly one message in each.
    for (const QString &a : {Bob, Carol, Dave})
        QVERIFY(m_servers.clearMailbox(a));
    const MailCtlResult sent = mailctl({"send", Alice, "--to", Bob, "--cc", Carol, "--bcc", Dave, "--subject",
                                        "Quarterly plan", "--body", "Meet at noon.", "--encrypt"});
    QVERIFY2(sent.status == 0, qPrintable(sent.err));
    // The fingerprint is printed as 40 characters; each recipient's signature line must carry this
    // exact string.
    const QString aliceFpr = mailctl({"keys", Alice, "fingerprint"}).out.trimmed();
    QCOMPARE(aliceFpr.size(), 40);

    // Dave's encryption subkey, as gpg names it in a message's packets.
    int status = 0;
    // show-only lists the exported key in colon format without adding it to the gpg keyring.
    const QByteArray daveKey =
        gpg({"--with-colons", "--import-options", "show-only", "--import", m_files.filePath(Dave + ".asc")}, {},
            &status);
    // Captures the fifth colon-separated field of a "sub" record, the 16-hex-digit key ID that
    // --list-packets also prints for each recipient of an encrypted message.
    const QRegularExpression sub("^sub:[^:]*:[^:]*:[^:]*:([0-9A-F]{16}):", QRegularExpression::MultilineOption);
    const QString daveSubkey = sub.match(QString::fromLatin1(daveKey)).captured(1);
    QVERIFY2(!daveSubkey.isEmpty(), daveKey.constData());

    for (const QString &a : {Bob, Carol, Dave}) {
        const QByteArray raw = onlyMailOf(a);
        QVERIFY2(!raw.isEmpty(), qPrintable(a));
        QVERIFY(raw.contains("multipart/encrypted"));
        // Maildir keeps plain line ends.
        QVERIFY(raw.contains("\nSubject: ...\n") || raw.contains("\nSubject: ...\r\n"));
        QVERIFY(!raw.contains("Meet at noon") && !raw.contains("Quarterly plan"));
        QVERIFY(raw.contains("Autocrypt: addr=alice@test.local; keydata="));
        // The Bcc address may appear only in Dave's own copy.
        QVERIFY2(!raw.contains("dave@tls.test") || a == Dave, qPrintable(a));
        const QByteArray packets = gpg({"--list-packets"}, raw.mid(raw.indexOf("-----BEGIN PGP MESSAGE")), &status);
        // Dave's subkey is listed only in Dave's copy, so the To and Cc copies are not encrypted
        // to the Bcc recipient.
        QCOMPARE(packets.contains(daveSubkey.toLatin1()), a == Dave);

        const QString shown = show(a);
        QVERIFY2(shown.contains("subject: Quarterly plan\n"), qPrintable(shown));
        QVERIFY2(shown.contains("openpgp: encrypted\n"), qPrintable(shown));
        QVERIFY2(shown.contains("openpgp-signature: signed by alice@test.local " + aliceFpr + "\n"), qPrintable(shown));
        QVERIFY2(shown.contains("Meet at noon."), qPrintable(shown));
    }
}

void tst_OpenPgpMail::recipientWithoutKeyStopsTheSend()
{
    QVERIFY(m_servers.clearMailbox(Bob));
    // Bob holds Alice's key but none for the Cc address.
    const MailCtlResult r = mailctl({"send", Bob, "--to", Alice, "--cc", "nobody@test.local", "--subject", "x",
                                     "--body", "x", "--encrypt"});
    // Exit status 1 and an error naming only the keyless address; Alice's empty mailbox shows the
    // send stopped before delivering anything.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("no key for nobody@test.local"), qPrintable(r.err));
    QVERIFY(!r.err.contains("alice"));
    QCOMPARE(m_servers.messageCount(Alice), 0);
}

void tst_OpenPgpMail::flippedByteCannotBeOpened()
{
    QVERIFY(m_servers.clearMailbox(Bob));
    QVERIFY(mailctl({"send", Alice, "--to", Bob, "--subject", "Flip", "--body", "intact", "--encrypt"}).status == 0);
    QByteArray raw = onlyMailOf(Bob);
    QVERIFY(!raw.isEmpty());
    // Emptied again so the next receive fetches only the altered copy delivered below.
    QVERIFY(m_servers.clearMailbox(Bob));
    // A letter in the middle of the armored body, swapped for another.
    const qsizetype begin = raw.indexOf("-----BEGIN PGP MESSAGE");
    const qsizetype end = raw.indexOf("-----END PGP MESSAGE");
    // Starts halfway between the armor markers and moves to the first letter, so a base64
    // character is changed rather than a line end; 'A' becomes 'B' and any other letter becomes
    // 'A', so the byte always changes.
    qsizetype at = (begin + end) / 2;
    while (!QChar::isLetter(raw.at(at)))
        ++at;
    raw[at] = raw.at(at) == 'A' ? 'B' : 'A';
    QVERIFY(m_servers.deliver(Bob, raw));
    const QString shown = show(Bob);
    QVERIFY2(shown.contains("openpgp: cannot be opened: "), qPrintable(shown));
    // The plaintext must not appear when the message cannot be opened.
    QVERIFY(!shown.contains("intact"));
}

void tst_OpenPgpMail::otherKeyForTheSenderShowsKeyChanged()
{
    QVERIFY(m_servers.clearMailbox(Bob));
    // Someone else's key in alice's name, handed over in an Autocrypt header.
    OpenPgpEngine::GeneratedKey other;
    // A fresh key under Alice's address with a different fingerprint; the same passphrase string
    // is passed again when signing below.
    QVERIFY(OpenPgpEngine::generate("<alice@test.local>", "other", &other));
    const QByteArray bobKey = fileBytes(m_files.filePath(Bob + ".asc"));
    const QByteArray mail = composed(Alice, Bob, "Changed", "new key, who dis");
    QByteArray armored;
    // Encrypted to Bob's real key, so Bob can open it, but signed with the new key.
    QVERIFY(OpenPgpEngine::encryptAndSign(OpenPgpMailWriter::innerEntity(mail), {bobKey}, other.secretKey, "other",
                                          &armored));
    // The Autocrypt header offers the new public key for Alice's address.
    const QByteArray outer = OpenPgpMailWriter::withHeaderLine(
        OpenPgpMailWriter::encryptedMail(mail, armored, "b1"),
        AutocryptHeader::format(Alice, OpenPgpEngine::autocryptKeyData(other.publicKey, Alice)));
    QVERIFY(m_servers.deliver(Bob, outer));
    const QString shown = show(Bob);
    QVERIFY2(shown.contains("openpgp-signature: key changed for alice@test.local, signed by " + other.fingerprint),
             qPrintable(shown));
    // The pinned key stays; the new one is only noted.
    const QString keys = mailctl({"keys", Bob, "show"}).out;
    const QString aliceFpr = mailctl({"keys", Alice, "fingerprint"}).out.trimmed();
    // The peer row keeps the pinned fingerprint in its third tab-separated field and records the
    // new one only after "changed:".
    QVERIFY2(keys.contains("peer\talice@test.local\t" + aliceFpr + "\tchanged:" + other.fingerprint), qPrintable(keys));
}

void tst_OpenPgpMail::gnupgReadsWhatWeSend()
{
    QVERIFY(m_servers.clearMailbox(Bob));
    // gpg holds bob's secret key and alice's public one.
    const MailCtlResult secret = mailctl({"keys", Bob, "export", "--secret"}, "bob's backup words\n");
    QVERIFY2(secret.status == 0, qPrintable(secret.err));
    QVERIFY(secret.out.contains("PRIVATE KEY"));
    int status = -1;
    gpg({"--import"}, secret.out.toUtf8(), &status, "bob's backup words");
    QCOMPARE(status, 0);
    // Alice's public key lets gpg check the signature on the mail.
    gpg({"--import", m_files.filePath(Alice + ".asc")});

    QVERIFY(mailctl({"send", Alice, "--to", Bob, "--subject", "For gpg", "--body", "Read me, gpg.", "--encrypt"})
                .status
            == 0);
    const QByteArray raw = onlyMailOf(Bob);
    // Only the armored block goes to gpg; with status given, the signature result on stderr is
    // part of out.
    const QByteArray out = gpg({"--decrypt"}, raw.mid(raw.indexOf("-----BEGIN PGP MESSAGE")), &status,
                               "bob's backup words");
    QVERIFY2(status == 0, out.constData());
    QVERIFY(out.contains("Subject: For gpg"));
    // The decrypted inner part carries protected headers, which is why the real subject is found
    // inside it.
    QVERIFY(out.contains("protected-headers=\"v1\""));
    QVERIFY(out.contains("Good signature from \"<alice@test.local>\""));
    // Left empty because this test never receives the mail.
    QVERIFY(m_servers.clearMailbox(Bob));
}

void tst_OpenPgpMail::weReadWhatGnupgSends_data()
{
    // The false row imports gina's key into Bob first; the true row gives Bob the key only through
    // the mail's Autocrypt header.
    QTest::addColumn<bool>("byAutocrypt");
    QTest::newRow("key-imported") << false;
    QTest::newRow("key-in-autocrypt-header") << true;
}

void tst_OpenPgpMail::weReadWhatGnupgSends()
{
    QFETCH(bool, byAutocrypt);
    const QString gina = "gina@test.local";
    QVERIFY(m_servers.clearMailbox(Bob));
    // Each row starts bob with no key for gina.
    {
        // Removing the peer row keeps the first row's import from letting the second row pass; the
        // query goes out of scope before the database is used again.
        QSqlQuery q(getUserAccountInfo::openAccountDatabase(Bob));
        q.exec("DELETE FROM openPgpPeerTable WHERE address = 'gina@test.local'");
    }
    // gpg needs Bob's public key to encrypt to him.
    gpg({"--import", m_files.filePath(Bob + ".asc")});
    const QByteArray ginaKey = gpg({"--armor", "--export", gina});
    QVERIFY(ginaKey.contains("PUBLIC KEY"));
    QByteArray autocrypt;
    if (byAutocrypt)
        autocrypt = AutocryptHeader::format(gina, gpg({"--export", "--export-options", "export-minimal", gina}).toBase64());
    else {
        writeFile(m_files.filePath("gina.asc"), ginaKey);
        importKey(Bob, m_files.filePath("gina.asc"));
    }

    // The inner entity carries non-ASCII UTF-8 that must come back decoded in the shown text.
    const QByteArray inner = "Content-Type: text/plain; charset=utf-8\r\n\r\nHello from gpg, \xe4\xbd\xa0\xe5\xa5\xbd\r\n";
    const QByteArray armored = gpg({"--armor", "--sign", "--encrypt", "--local-user", gina, "--recipient", Bob},
                                   inner);
    QVERIFY(armored.contains("BEGIN PGP MESSAGE"));
    // The Message-ID ends in 0 or 1 by row, so the two deliveries never share an ID.
    const QByteArray mail = "From: Gina <gina@test.local>\r\nTo: bob@test.local\r\nSubject: From gpg\r\n"
                            "Date: Mon, 14 Dec 2026 11:00:00 +0000\r\nMessage-ID: <gpg-"
        + QByteArray::number(int(byAutocrypt)) + "@test.local>\r\n" + (autocrypt.isEmpty() ? "" : autocrypt + "\r\n")
        + "MIME-Version: 1.0\r\nContent-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
          "boundary=\"gg\"\r\n\r\n--gg\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--gg\r\n"
          "Content-Type: application/octet-stream\r\n\r\n"
        + armored + "\r\n--gg--\r\n";
    QVERIFY(m_servers.deliver(Bob, mail));
    const QString shown = show(Bob);
    QVERIFY2(shown.contains("openpgp: encrypted\n"), qPrintable(shown));
    // The expected fingerprint comes from the engine's own reading of gina's armored key.
    const QString ginaFpr = OpenPgpEngine::fingerprintOf(ginaKey);
    QVERIFY2(shown.contains("openpgp-signature: signed by gina@test.local " + ginaFpr), qPrintable(shown));
    QVERIFY2(shown.contains("Hello from gpg, 你好"), qPrintable(shown));
}

void tst_OpenPgpMail::gnupgSignedOnlyMail_data()
{
    QTest::addColumn<QByteArray>("shownText");
    QTest::addColumn<QString>("signature");
    QTest::newRow("intact") << QByteArray("Signed only.") << "openpgp-signature: signed by gina@test.local ";
    // In this row the text is changed after gpg signed it, so the signature no longer matches.
    QTest::newRow("changed-after-signing") << QByteArray("Signed 0nly.") << "openpgp-signature: bad signature";
}

void tst_OpenPgpMail::gnupgSignedOnlyMail()
{
    QFETCH(QByteArray, shownText);
    QFETCH(QString, signature);
    QVERIFY(m_servers.clearMailbox(Bob));
    // gina's key is pinned by bob from the mails before.
    const QByteArray part = "Content-Type: text/plain; charset=utf-8\r\n\r\nSigned only.";
    const QByteArray sig = gpg({"--armor", "--detach-sign", "--local-user", "gina@test.local"}, part);
    QVERIFY(sig.contains("BEGIN PGP SIGNATURE"));
    QByteArray sent = part;
    // For the intact row the replacement is the same text, so the part sent equals the part
    // signed.
    sent.replace("Signed only.", shownText);
    // The Content-Type header is folded onto a second line, so it must be unfolded before its
    // parameters are read.
    const QByteArray mail = "From: Gina <gina@test.local>\r\nTo: bob@test.local\r\nSubject: Signed by gpg\r\n"
                            "Date: Mon, 14 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n protocol=\"application/pgp-signature\"; "
                            "boundary=\"ss\"\r\n\r\n--ss\r\n"
        + sent + "\r\n--ss\r\nContent-Type: application/pgp-signature\r\n\r\n" + sig + "\r\n--ss--\r\n";
    QVERIFY(m_servers.deliver(Bob, mail));
    const QString shown = show(Bob);
    // A signed-only mail is reported as not encrypted.
    QVERIFY2(shown.contains("openpgp: not encrypted\n"), qPrintable(shown));
    QVERIFY2(shown.contains(signature), qPrintable(shown));
    QVERIFY2(shown.contains(QString::fromLatin1(shownText)), qPrintable(shown));
}

void tst_OpenPgpMail::gnupgInlineMail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<QString>("signature");
    QTest::newRow("armored-encrypted-and-signed") << "encrypt" << "openpgp: encrypted\n"
                                                  << "openpgp-signature: signed by gina@test.local ";
    QTest::newRow("clearsigned") << "clearsign" << "openpgp: not encrypted\n"
                                 << "openpgp-signature: signed by gina@test.local ";
    QTest::newRow("clearsigned-then-changed") << "tamper" << "openpgp: not encrypted\n"
                                              << "openpgp-signature: bad signature";
    QTest::newRow("clearsigned-part-quoted-printable") << "mixed" << "openpgp: not encrypted\n"
                                                       << "openpgp-signature: signed by gina@test.local ";
}

void tst_OpenPgpMail::gnupgInlineMail()
{
    QFETCH(QString, kind);
    QFETCH(QString, encryption);
    QFETCH(QString, signature);
    QVERIFY(m_servers.clearMailbox(Bob));
    // gina's key is pinned by bob from the mails before; the text as gpg
    // users paste it into a plain mail.
    const QByteArray text = "Inline text from gpg, \xe4\xbd\xa0\xe5\xa5\xbd\n-- dash line\n";
    // Only the "encrypt" kind encrypts; the other three clearsign.
    QByteArray block = kind == "encrypt"
        ? gpg({"--armor", "--encrypt", "--sign", "--local-user", "gina@test.local", "--recipient", Bob}, text)
        : gpg({"--clearsign", "--local-user", "gina@test.local"}, text);
    QVERIFY(block.contains("-----BEGIN PGP "));
    if (kind == "tamper")
        block.replace("Inline text", "Inline t3xt");
    QByteArray mail = "From: Gina <gina@test.local>\r\nTo: bob@test.local\r\nSubject: Inline from gpg\r\n"
                      "Date: Mon, 14 Dec 2026 13:00:00 +0000\r\nMessage-ID: <inline-"
        + kind.toLatin1() + "@test.local>\r\nMIME-Version: 1.0\r\n";
    if (kind == "mixed") {
        // Hand-made quoted-printable: "=" is escaped first, since doing it afterwards would escape
        // the "=" of the inserted escapes; one three-byte UTF-8 sequence is then escaped so
        // decoding must happen before the block is found.
        QByteArray encoded = block;
        encoded.replace("=", "=3D");
        encoded.replace("\xe4\xbd\xa0", "=E4=BD=A0");
        mail += "Content-Type: multipart/mixed; boundary=\"mm\"\r\n\r\n--mm\r\n"
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            + encoded + "\r\n--mm\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                        "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "AAECAw==\r\n--mm--\r\n";
    } else {
        // "See below." comes before the block and must not show up in the content.
        mail += "Content-Type: text/plain; charset=utf-8\r\n\r\nSee below.\r\n\r\n" + block;
    }
    QVERIFY(m_servers.deliver(Bob, mail));
    const QString shown = show(Bob);
    QVERIFY2(shown.contains(encryption), qPrintable(shown));
    QVERIFY2(shown.contains(signature), qPrintable(shown));
    // Everything after "content: " is the shown body; the text before it holds the other output
    // lines.
    const qsizetype content = shown.indexOf("content: ");
    QVERIFY(content > 0);
    const QString body = shown.mid(content);
    // The tamper row shows the changed text, with the signature reported bad.
    QVERIFY2(body.contains(kind == "tamper" ? "Inline t3xt from gpg, \u4f60" : "Inline text from gpg, \u4f60"),
             qPrintable(body));
    // The text without its armor, and nothing from outside the block.
    QVERIFY2(!body.contains("-----BEGIN PGP") && !body.contains("Hash: ") && !body.contains("See below."),
             qPrintable(body));
    QVERIFY2(body.contains("-- dash line"), qPrintable(body));
    // The other parts of the mail stay as they came.
    if (kind == "mixed")
        QVERIFY2(shown.left(content).contains("a.bin"), qPrintable(shown));
}

// An IMAP account's sync opens OpenPGP mail as a POP3 receive does.
void tst_OpenPgpMail::imapAccountOpensIt()
{
    QVERIFY(m_servers.clearMailbox(Carol));
    const MailCtlResult sent = mailctl({"send", Alice, "--to", Carol, "--subject", "Over IMAP", "--body",
                                        "Kept in step.", "--encrypt"});
    QVERIFY2(sent.status == 0, qPrintable(sent.err));
    // Confirms the mail is on the server before the account is switched to IMAP.
    QVERIFY(!onlyMailOf(Carol).isEmpty());
    // Carol's database now names the harness IMAP server, so the receive inside show goes over
    // IMAP.
    QVERIFY(ImapAccount::save(getUserAccountInfo::openAccountDatabase(Carol),
                              {QStringLiteral("127.0.0.1"), m_servers.imapPort()}));
    const QString aliceFpr = mailctl({"keys", Alice, "fingerprint"}).out.trimmed();
    const QString shown = show(Carol);
    QVERIFY2(shown.contains("subject: Over IMAP\n"), qPrintable(shown));
    QVERIFY2(shown.contains("openpgp: encrypted\n"), qPrintable(shown));
    QVERIFY2(shown.contains("openpgp-signature: signed by alice@test.local " + aliceFpr), qPrintable(shown));
    QVERIFY2(shown.contains("Kept in step."), qPrintable(shown));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_OpenPgpMail)
#include "tst_OpenPgpMail.moc"

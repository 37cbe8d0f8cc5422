/*
 * Runs mailctl as a child process against the harness's mail servers and secure service, and
 * checks its stdout, stderr and exit status. The slots run in declaration order and build on each
 * other: the key alice gets in the first test is the one carol encrypts to, and the backup made
 * next is what the second profile in m_second restores to read that mail. The key-change tests
 * come after that. initTestCase clears the service's key and backup rows for the four test
 * addresses and enrolls alice, bob and carol; dave's account is made only in his own test. The
 * file-scope helpers pull secret key bytes out of an exported key, so that the service's store can
 * be searched for them both raw and inside base64 runs.
 */
#include "MailCtlProcess.h"
#include "ReceiveTestSupport.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ClientEnvironment.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "secure/OwnKeyPublication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

// The secure mail service of the harness as OpenPGP key directory, driven
// through mailctl: keys published, looked up and pinned, a backup of the
// secret key that a second device restores, and mail between them through
// the real Postfix and Dovecot.
class tst_KeyDirectory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keyMadeOnEnrolledAccountIsFoundByPeers();
    void sendLooksUpRecipientsWithoutPinnedKey_data();
    void sendLooksUpRecipientsWithoutPinnedKey();
    void secretKeyIsInTheStoreOnlyEncrypted();
    void secondDeviceRestoresAndReadsOlderMail();
    void changedKeyIsShownNotSwapped();
    void keyMadeBeforeEnrollmentIsPublishedWithIt();
    void failedPublishingIsRetriedAtRetrieval();

private:
    MailCtlResult mailctl(const QStringList &args, const QByteArray &input = QByteArray(),
                          const QString &home = QString());
    QString fingerprint(const QString &account, const QString &home = QString());
    bool enrollSecondProfile(const QString &home, const QString &address);

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
    // Home directory of the second profile, which stands in for alice's second device.
    QTemporaryDir m_second;
};

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";
const QString Dave = "dave@tls.test";
const QByteArray BackupPassphrase = "correct horse battery staple";

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // Returns empty bytes when the file cannot be opened, for example a SQLite -wal file that does
    // not exist.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The secret parts of every key packet of an unprotected transferable
// secret key: the last bytes of each secret key and subkey packet before
// its two-byte checksum, well inside the secret scalar.
QList<QByteArray> secretScalars(const QByteArray &binaryKey)
{
    constexpr int Window = 24;
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < binaryKey.size()) {
        const auto first = quint8(binaryKey.at(at++));
        int tag = 0;
        qint64 length = 0;
        // A new-format header has its two top bits set and the tag in the low six bits. The length
        // follows as one byte if below 192, as two bytes for 192..223 (200 then 10 gives
        // (8<<8)+10+192 = 2250), and otherwise as four more bytes.
        if ((first & 0xC0) == 0xC0) {
            tag = first & 0x3F;
            const auto l0 = quint8(binaryKey.at(at++));
            if (l0 < 192) {
                length = l0;
            } else if (l0 < 224) {
                length = ((l0 - 192) << 8) + quint8(binaryKey.at(at++)) + 192;
            } else {
                for (int i = 0; i < 4; ++i)
                    length = (length << 8) | quint8(binaryKey.at(at++));
            }
        } else {
            // An old-format header has the tag in bits 2..5, and its low two bits choose 1, 2, 4
            // or 8 length bytes. For example, 0x95 is tag 5 with a two-byte length.
            tag = (first >> 2) & 0x0F;
            const int bytes = 1 << (first & 3);
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | quint8(binaryKey.at(at++));
        }
        // Tags 5 and 7 are the secret key and secret subkey packets. Only packets longer than
        // Window + 2 = 26 bytes yield a window: the 24 bytes just before the 2-byte checksum.
        if ((tag == 5 || tag == 7) && length > Window + 2)
            out << binaryKey.mid(at + length - 2 - Window, Window);
        // Every packet is skipped by its length, whatever its tag, so the next loop pass starts at
        // the next header.
        at += length;
    }
    return out;
}

// `armoredSecret` unlocked with `passphrase` and written out bare, binary.
QByteArray unprotectedBinary(const QByteArray &armoredSecret, const QByteArray &passphrase)
{
    rnp_ffi_t ffi = nullptr;
    rnp_ffi_create(&ffi, "GPG", "GPG");
    rnp_input_t input = nullptr;
    rnp_input_from_memory(&input, reinterpret_cast<const uint8_t *>(armoredSecret.constData()),
                          size_t(armoredSecret.size()), false);
    // Public and secret parts are imported together, so the primary key can be located by
    // fingerprint and exported with its subkeys.
    rnp_import_keys(ffi, input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, nullptr);
    rnp_input_destroy(input);
    QByteArray out;
    rnp_key_handle_t key = nullptr;
    // The fingerprint comes from OpenPgpEngine. If no key matches it, nothing is exported and the
    // result stays empty.
    const QString fpr = OpenPgpEngine::fingerprintOf(armoredSecret);
    if (rnp_locate_key(ffi, "fingerprint", fpr.toLatin1().constData(), &key) == RNP_SUCCESS && key) {
        rnp_key_unprotect(key, passphrase.constData());
        size_t subkeys = 0;
        rnp_key_get_subkey_count(key, &subkeys);
        for (size_t i = 0; i < subkeys; ++i) {
            rnp_key_handle_t sub = nullptr;
            rnp_key_get_subkey_at(key, i, &sub);
            // The export must also hold the encryption subkey in bare form, so each subkey is
            // unprotected with the same passphrase.
            rnp_key_unprotect(sub, passphrase.constData());
            rnp_key_handle_destroy(sub);
        }
        rnp_output_t output = nullptr;
        rnp_output_to_memory(&output, 0);
        rnp_key_export(key, output, RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
        uint8_t *buf = nullptr;
        size_t len = 0;
        // With copying turned off, the buffer belongs to the output. The QByteArray copies it
        // before rnp_output_destroy frees it.
        rnp_output_memory_get_buf(output, &buf, &len, false);
        out = QByteArray(reinterpret_cast<const char *>(buf), qsizetype(len));
        rnp_output_destroy(output);
        rnp_key_handle_destroy(key);
    }
    rnp_ffi_destroy(ffi);
    return out;
}

// The bytes as they are and every base64 or base64url run in them decoded:
// what a store may hold a key in.
QByteArray withDecodedRuns(const QByteArray &bytes)
{
    QByteArray all = bytes;
    // Matches runs of at least 16 characters from both base64 alphabets. '=' padding is outside
    // the class, so it ends a run.
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{16,}"));
    const QString text = QString::fromLatin1(bytes);
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const QByteArray value = it.next().captured().toLatin1();
        // Each run is decoded in both alphabets and the results are appended after a newline. The
        // original bytes stay first, so a needle can match either raw or in any decoded form.
        for (auto option : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
            // A run may start anywhere in a base64 text: every alignment.
            for (int shift = 0; shift < 4; ++shift)
                all += '\n' + QByteArray::fromBase64(value.mid(shift), option);
        }
    }
    return all;
}

// Counts how many needles are present; each needle counts at most once, however often it occurs.
int countFound(const QByteArray &haystack, const QList<QByteArray> &needles)
{
    int found = 0;
    for (const QByteArray &needle : needles)
        found += haystack.contains(needle) ? 1 : 0;
    return found;
}

} // namespace

void tst_KeyDirectory::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    QVERIFY(m_second.isValid());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    // Other tests share the service, and sending from an enrolled account
    // publishes its key: the directory starts without these users here.
    {
        // The service's store file is opened directly under its own connection name, so the
        // default connection is not touched.
        const QString store = QDir(qEnvironmentVariable("MAILCLIENT_SERVICE_DIR")).filePath("store.sqlite");
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "service-store");
        db.setDatabaseName(store);
        QVERIFY(db.open());
        for (const char *table : {"openpgp_keys", "openpgp_backups"}) {
            QSqlQuery q(db);
            // The running service may hold the file locked. This setting lets the delete wait up
            // to 10 s instead of failing at once.
            q.exec("PRAGMA busy_timeout = 10000");
            // The table name comes from the fixed list above; the four addresses are bound as
            // values.
            QVERIFY(q.prepare(QString("DELETE FROM %1 WHERE address IN (?, ?, ?, ?)").arg(table)));
            for (const QString &a : {Alice, Bob, Carol, Dave})
                q.addBindValue(a);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        db.close();
    }
    // Called after the block has closed, so no QSqlDatabase handle to the connection is still
    // alive when it is removed, as Qt requires.
    QSqlDatabase::removeDatabase("service-store");
    // Dave is left out here. His account is made in keyMadeBeforeEnrollmentIsPublishedWithIt,
    // where a key made before enrollment is the point of the test.
    for (const QString &a : {Alice, Bob, Carol}) {
        QVERIFY(ReceiveTestSupport::createAccount(a, m_servers.password(a), m_servers.pop3Port()));
        // Sending uses the harness's submission port, which is written straight into the account's
        // server table.
        TestProfile::setColumn(a, getUserAccountInfo::ServerTable, "sendport",
                               QString::number(m_servers.smtpSubmissionPort()));
        QString why;
        QVERIFY2(ServiceTestSupport::enroll(m_servers, a, &why), qPrintable(why));
        // The mailbox is cleared after enrolling, so mail from the enrollment does not count in
        // later checks such as waitForMessages(Alice, 1).
        QVERIFY(m_servers.clearMailbox(a));
    }
}

MailCtlResult tst_KeyDirectory::mailctl(const QStringList &args, const QByteArray &input, const QString &home)
{
    // An empty home selects the main profile; only the second-device test passes the path of
    // m_second.
    return MailCtlProcess::run(home.isEmpty() ? m_profile.path() : home, args, input);
}

QString tst_KeyDirectory::fingerprint(const QString &account, const QString &home)
{
    const MailCtlResult r = mailctl({"keys", account, "fingerprint"}, {}, home);
    // On failure this returns the status, stderr and stdout as text, so a size == 40 check fails
    // and prints the reason.
    return r.status == 0 ? r.out.trimmed() : QString("failed (%1): %2 %3").arg(r.status).arg(r.err, r.out);
}

void tst_KeyDirectory::keyMadeOnEnrolledAccountIsFoundByPeers()
{
    // Nobody published for alice yet.
    MailCtlResult r = mailctl({"keys", Bob, "lookup", Alice});
    // lookup reports an address with no published key by status 1 and this message.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("no OpenPGP key is published"), qPrintable(r.err));

    // Made at the first need on an enrolled account: published with it.
    const QString aliceFpr = fingerprint(Alice);
    // A full fingerprint is 40 characters; any other length means this is the error text built in
    // fingerprint().
    QVERIFY2(aliceFpr.size() == 40, qPrintable(aliceFpr));
    r = mailctl({"keys", Bob, "lookup", Alice});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The first lookup pins the key and reports "pinned". The same key on the next lookup reports
    // "same", and show then lists alice as a peer with that key.
    QCOMPARE(r.out.trimmed(), "pinned\t" + Alice + "\t" + aliceFpr);
    r = mailctl({"keys", Bob, "lookup", Alice});
    QCOMPARE(r.out.trimmed(), "same\t" + Alice + "\t" + aliceFpr);
    QVERIFY(mailctl({"keys", Bob, "show"}).out.contains("peer\t" + Alice + "\t" + aliceFpr + "\n"));

    // Publishing again is granted and changes nothing for the peers.
    r = mailctl({"keys", Alice, "publish"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.out.trimmed(), "published\t" + Alice + "\t" + aliceFpr);
}

void tst_KeyDirectory::sendLooksUpRecipientsWithoutPinnedKey_data()
{
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<bool>("sent");
    // named is the address the error text must contain; it is empty for the row where the send
    // goes through.
    QTest::addColumn<QString>("named");

    // Carol pinned nobody: alice's key comes from the directory.
    QTest::newRow("key in the directory") << QStringList{Alice} << true << QString();
    // Dave never published one: the send stops and names him.
    QTest::newRow("no key anywhere") << QStringList{Alice, Dave} << false << Dave;
}

void tst_KeyDirectory::sendLooksUpRecipientsWithoutPinnedKey()
{
    QFETCH(QStringList, to);
    QFETCH(bool, sent);
    QFETCH(QString, named);
    // Carol is the sender, and each recipient gets its own --to.
    QStringList args{"send", Carol};
    for (const QString &a : to)
        args << "--to" << a;
    args << "--subject" << "Plans" << "--body" << "The older mail only alice reads." << "--encrypt";
    const MailCtlResult r = mailctl(args);
    // For the failing row only the exit status and the name in stderr are checked.
    QCOMPARE(r.status == 0, sent);
    if (!sent) {
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        return;
    }
    // The send has pinned the directory's key for alice in carol's profile.
    QVERIFY(mailctl({"keys", Carol, "show"}).out.contains("peer\t" + Alice + "\t" + fingerprint(Alice) + "\n"));
    // Waits until the one mail is delivered before reading alice's mail files on the server.
    QVERIFY(m_servers.waitForMessages(Alice, 1));
    // Sent before alice's second device exists: the older mail it must read.
    const QStringList files = ServiceHarness::mailFiles(m_servers, Alice);
    QCOMPARE(files.size(), 1);
    const QByteArray raw = fileBytes(files.first());
    QVERIFY(raw.contains("multipart/encrypted"));
    // The body contains "older mail". Its absence from the stored file shows that the text crossed
    // the server only in encrypted form.
    QVERIFY(!raw.contains("older mail"));
}

void tst_KeyDirectory::secretKeyIsInTheStoreOnlyEncrypted()
{
    // The passphrase goes in on stdin, ending with a newline, as for every prompt in these tests.
    const MailCtlResult backedUp = mailctl({"keys", Alice, "backup"}, BackupPassphrase + "\n");
    QVERIFY2(backedUp.status == 0, qPrintable(backedUp.err));
    // A guessable passphrase is refused before anything leaves.
    QCOMPARE(mailctl({"keys", Alice, "backup"}, "short\n").status, 1);

    // The secret key is exported protected with "export pass" and unprotected again below, so
    // secretScalars sees the bare secret values.
    const QByteArray exported = mailctl({"keys", Alice, "export", "--secret"}, "export pass\n").out.toLatin1();
    const QList<QByteArray> secrets = secretScalars(unprotectedBinary(exported, "export pass"));
    QCOMPARE(secrets.size(), 2); // the signing key and the encryption subkey
    // The search finds them where they are: in the bare key as base64.
    QCOMPARE(countFound(withDecodedRuns(unprotectedBinary(exported, "export pass").toBase64()), secrets), 2);

    // Both the service's SQLite file and its write-ahead log, where recent writes may still sit,
    // are searched raw and with every base64 run decoded.
    const QString store = QDir(qEnvironmentVariable("MAILCLIENT_SERVICE_DIR")).filePath("store.sqlite");
    const QByteArray held = withDecodedRuns(fileBytes(store) + '\n' + fileBytes(store + "-wal"));
    // Guards against a pass with nothing read: empty bytes would contain no secret either.
    QVERIFY(!held.isEmpty());
    // No 24-byte window of either key appears in any form.
    QCOMPARE(countFound(held, secrets), 0);
    // What the store keeps for alice is a passphrase-encrypted message, and
    // the passphrase opens it to her key.
    QProcess sqlite;
    // The sqlite3 command-line tool reads the backup column in read-only mode; its output is
    // base64 text.
    sqlite.start("sqlite3", {"-readonly", store, "SELECT backup FROM openpgp_backups WHERE address = 'alice@test.local'"});
    QVERIFY(sqlite.waitForFinished(30000));
    const QByteArray backup = QByteArray::fromBase64(sqlite.readAllStandardOutput().trimmed());
    QVERIFY(!backup.isEmpty());
    QByteArray opened;
    QVERIFY(OpenPgpEngine::decryptWithPassphrase(backup, BackupPassphrase, &opened));
    QCOMPARE(OpenPgpEngine::fingerprintOf(opened), fingerprint(Alice));
    // A wrong passphrase must fail to open the same message.
    QVERIFY(!OpenPgpEngine::decryptWithPassphrase(backup, "not the passphrase", &opened));
}

bool tst_KeyDirectory::enrollSecondProfile(const QString &home, const QString &address)
{
    // The second profile is set up with the same POP3 and submission ports as the main one.
    const QString pop = QStringLiteral("127.0.0.1:%1").arg(m_servers.pop3Port());
    const QString smtp = QStringLiteral("127.0.0.1:%1").arg(m_servers.smtpSubmissionPort());
    MailCtlResult r = MailCtlProcess::run(home, {"account", "add", address, "--pop", pop, "--smtp", smtp, "--no-login-test"},
                                          m_servers.password(address).toUtf8() + "\n");
    if (r.status != 0) {
        qWarning() << r.err;
        return false;
    }
    // The service URL and CA file are set in the second home through mailctl config, as
    // initTestCase does for the main profile with ConfigSettings.
    for (const auto &[key, value] : {std::pair{"SecureService/BaseUrl", m_service.baseUrl()},
                                     std::pair{"Security/ExtraCaFile", m_service.caFile()}}) {
        if (MailCtlProcess::run(home, {"config", "set", key, value}).status != 0)
            return false;
    }
    // The mail files present before enrolling let waitForCode pick out the newly mailed code.
    const QStringList before = ServiceHarness::mailFiles(m_servers, address);
    QProcess enrolling;
    MailCtlProcess::start(enrolling, home, {"service", "enroll", address});
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    // Polls stderr in 1 s steps until enroll says the code was mailed or 30 s have passed. On
    // timeout it still goes on to wait for the code mail.
    while (!(err += enrolling.readAllStandardError()).contains("mailed") && timer.elapsed() < 30000)
        enrolling.waitForReadyRead(1000);
    const QString code = ServiceHarness::waitForCode(m_servers, address, before);
    if (code.isEmpty())
        return false;
    // The code goes to enroll's stdin, and closing the write channel ends its input.
    enrolling.write(code.toLatin1() + "\n");
    enrolling.closeWriteChannel();
    // Success needs the process to finish within 30 s with exit code 0.
    return enrolling.waitForFinished(30000) && enrolling.exitCode() == 0;
}

void tst_KeyDirectory::secondDeviceRestoresAndReadsOlderMail()
{
    const QString home = m_second.path();
    // The code mail must not be what the second device reads as the newest.
    QVERIFY(enrollSecondProfile(home, Alice));
    // Deletes every mail file that is not multipart/encrypted, which leaves only carol's encrypted
    // mail from sendLooksUpRecipientsWithoutPinnedKey.
    const QStringList codeMails = ServiceHarness::mailFiles(m_servers, Alice);
    for (const QString &file : codeMails) {
        if (!fileBytes(file).contains("multipart/encrypted"))
            QFile::remove(file);
    }

    // A wrong passphrase makes restore fail with status 1 before the right one is tried.
    QCOMPARE(mailctl({"keys", Alice, "restore"}, "not the passphrase\n", home).status, 1);
    const MailCtlResult restored = mailctl({"keys", Alice, "restore"}, BackupPassphrase + "\n", home);
    QVERIFY2(restored.status == 0, qPrintable(restored.err));
    const QString aliceFpr = fingerprint(Alice);
    // "own" marks the restored key as the account's own key, and its fingerprint is that of
    // alice's key in the main profile.
    QCOMPARE(restored.out.trimmed(), "own\t" + Alice + "\t" + aliceFpr);
    // Both profiles now report the same fingerprint for alice.
    QCOMPARE(fingerprint(Alice, home), aliceFpr);
    // The typed passphrase is not what the device keeps.
    QVERIFY(!fileBytes(home + "/Accounts/" + Alice + "/openpgp-secret.pass").contains(BackupPassphrase));

    // receive in the second home fetches carol's mail that is still on the server.
    MailCtlResult r = mailctl({"receive", Alice}, {}, home);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = mailctl({"list", Alice}, {}, home);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // Exactly one mail is listed, because the code mails were removed above.
    QCOMPARE(lines.size(), 1);
    r = mailctl({"show", Alice, lines.first().section('\t', 0, 0)}, {}, home);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The plain body shows that the restored key decrypts mail sent before this device existed.
    QVERIFY2(r.out.contains("The older mail only alice reads."), qPrintable(r.out));
    QVERIFY2(r.out.contains("openpgp-signature: signed by " + Carol), qPrintable(r.out));
}

void tst_KeyDirectory::changedKeyIsShownNotSwapped()
{
    // This is the fingerprint bob pinned in the first test.
    const QString oldFpr = fingerprint(Alice);
    OpenPgpEngine::GeneratedKey fresh;
    // Makes a new key pair for alice's address and writes it armored to a file, so it can be
    // imported with its passphrase.
    QVERIFY(OpenPgpEngine::generate("<" + Alice + ">", "fresh pass", &fresh));
    const QString file = m_profile.filePath("fresh.asc");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(fresh.secretKey);
    out.close();
    QVERIFY(mailctl({"keys", Alice, "import", file}, "fresh pass\n").status == 0);
    MailCtlResult r = mailctl({"keys", Alice, "publish"});
    QVERIFY2(r.status == 0, qPrintable(r.err));

    r = mailctl({"keys", Bob, "lookup", Alice});
    // lookup reports a directory key that differs from the pinned one by status 3 and a "changed"
    // line with both fingerprints.
    QCOMPARE(r.status, 3);
    QCOMPARE(r.out.trimmed(), "changed\t" + Alice + "\t" + oldFpr + "\t" + fresh.fingerprint);
    // The pinned key stays the one encryption uses until the user accepts.
    QVERIFY(mailctl({"keys", Bob, "show"})
                .out.contains("peer\t" + Alice + "\t" + oldFpr + "\tchanged:" + fresh.fingerprint + "\n"));
}

void tst_KeyDirectory::keyMadeBeforeEnrollmentIsPublishedWithIt()
{
    // Dave's account is created now, on the POP3S port, and is not enrolled yet.
    QVERIFY(ReceiveTestSupport::createAccount(Dave, m_servers.password(Dave), m_servers.pop3sPort()));
    // Made while dave is not enrolled: nothing can be published yet.
    const QString daveFpr = fingerprint(Dave);
    // fingerprint() makes dave's key even though nothing can be published yet.
    QVERIFY2(daveFpr.size() == 40, qPrintable(daveFpr));
    MailCtlResult r = mailctl({"keys", Bob, "lookup", Dave});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("no OpenPGP key is published"), qPrintable(r.err));

    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Dave, &why), qPrintable(why));
    r = mailctl({"keys", Bob, "lookup", Dave});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Enrolling publishes the key made earlier, and bob pins it on his first lookup.
    QCOMPARE(r.out.trimmed(), "pinned\t" + Dave + "\t" + daveFpr);
    // Published once: nothing is due any more.
    const QString accounts = m_profile.filePath("Accounts");
    // The profile records the published fingerprint, and isDue is false once that record matches
    // the key.
    QCOMPARE(OwnKeyPublication::publishedFingerprint(accounts, Dave), daveFpr);
    QVERIFY(!OwnKeyPublication(ClientEnvironment::fromConfig(), accounts).isDue(Dave));
}

void tst_KeyDirectory::failedPublishingIsRetriedAtRetrieval()
{
    // Carol's key is replaced while the service cannot be reached.
    const QString oldFpr = fingerprint(Carol);
    OpenPgpEngine::GeneratedKey fresh;
    QVERIFY(OpenPgpEngine::generate("<" + Carol + ">", "fresh pass", &fresh));
    const QString file = m_profile.filePath("carol-fresh.asc");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(fresh.secretKey);
    out.close();
    // The import happens while the service is still reachable; publishing is left to the
    // fingerprint call below.
    QVERIFY(mailctl({"keys", Carol, "import", file}, "fresh pass\n").status == 0);
    // The base URL is switched to an address the test treats as unreachable for this one mailctl
    // call. It is restored before any check that could end the test early.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, "https://127.0.0.1:9");
    MailCtlResult r = mailctl({"keys", Carol, "fingerprint"});
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The call still succeeds, and the failed publish shows only in stderr.
    QVERIFY2(r.err.contains("publish"), qPrintable(r.err));
    r = mailctl({"keys", Alice, "lookup", Carol});
    // The directory still holds carol's old key, so alice pins that one.
    QCOMPARE(r.out.trimmed(), "pinned\t" + Carol + "\t" + oldFpr);

    // receive is where the pending publish is retried.
    r = mailctl({"receive", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = mailctl({"keys", Bob, "lookup", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Bob had not looked carol up before, so he pins the fresh key directly.
    QCOMPARE(r.out.trimmed(), "pinned\t" + Carol + "\t" + fresh.fingerprint);
    QCOMPARE(OwnKeyPublication::publishedFingerprint(m_profile.filePath("Accounts"), Carol), fresh.fingerprint);
}

QTEST_GUILESS_MAIN(tst_KeyDirectory)
#include "tst_KeyDirectory.moc"

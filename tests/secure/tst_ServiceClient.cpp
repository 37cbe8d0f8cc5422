/*
 * Tests the client against the harness's secure mail service, with codes travelling through
 * Postfix into Dovecot. The slots run in declaration order and build on each other: Alice is
 * enrolled through mailctl first, her keys are fetched next, and Bob and Carol are enrolled for
 * the encryption test. The token tests then call the lock list with chosen stored tokens. The last
 * test revokes Carol's tokens, once with "mailctl service revoke" and once by removing the
 * account. fetchKeys() goes through ServiceLogin, as the mail view does, and lockList() goes
 * straight through SecureService.
 */
#include "MailCtlProcess.h"
#include "app/ClientEnvironment.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "secure/MailEncryption.h"
#include "secure/SecureService.h"
#include "secure/ServiceLogin.h"
#include "secure/ServiceToken.h"
#include "secure/UserKeys.h"
#include "secure/mailRSA.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

// The client against the real secure mail service of the test harness, whose
// enrollment codes travel through the harness's Postfix into Dovecot.
class tst_ServiceClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void mailctlEnrollsWithTheMailedCode();
    void keysComeFromTheService();
    void encryptedMailOpensForTwoEnrolledAccounts();
    void callsNeedTheCallersOwnToken_data();
    void callsNeedTheCallersOwnToken();
    void revokedTokensStopWorking();

private:
    // Logs in for `address` and returns the key pair then held by UserKeys, or an empty pair if
    // the login fails.
    MailKeyPair fetchKeys(const QString &address);
    // The outcome of a lock list for `address` with its stored token.
    OperationResult lockList(const QString &address);

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
};

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";

} // namespace

void tst_ServiceClient::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    // erin is added to the profile but never enrolled; it only holds a token written by the test.
    for (const QString &account : {Alice, Bob, Carol, QString("erin@test.local")})
        QVERIFY(m_profile.addAccount(account));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
}

MailKeyPair tst_ServiceClient::fetchKeys(const QString &address)
{
    // Through what the mail view uses when a folder of the account opens.
    ServiceLogin login(ClientEnvironment::fromConfig());
    // loggedIn carries the address first and success second.
    QSignalSpy replied(&login, &ServiceLogin::loggedIn);
    login.accountOpened(address);
    // Any timeout, answer for another address or failed login gives an empty pair, which the
    // callers check.
    if (!replied.wait(30000) || replied.first().at(0).toString() != address || !replied.first().at(1).toBool())
        return {};
    // The pair is copied out of UserKeys, so a later login for another account does not change it.
    return UserKeys::keyPair();
}

void tst_ServiceClient::mailctlEnrollsWithTheMailedCode()
{
    const QStringList before = ServiceHarness::mailFiles(m_servers, Alice);
    QProcess mailctl;
    // mailctl runs on this test's profile, so the token it writes is the one ServiceToken reads
    // below.
    MailCtlProcess::start(mailctl, m_profile.path(), {"service", "enroll", Alice});
    QByteArray err;
    // The code goes out before mailctl asks for it on standard input.
    QTRY_VERIFY_WITH_TIMEOUT((err += mailctl.readAllStandardError()).contains("mailed"), 30000);
    const QString code = ServiceHarness::waitForCode(m_servers, Alice, before);
    QVERIFY2(!code.isEmpty(), qPrintable(m_servers.postfixLogTail()));
    // The code goes in as one line; closing the write channel ends mailctl's input.
    mailctl.write(code.toLatin1() + "\n");
    mailctl.closeWriteChannel();
    QVERIFY(mailctl.waitForFinished(30000));
    const QByteArray out = mailctl.readAllStandardOutput();
    err += mailctl.readAllStandardError();
    // On a failed exit, the collected standard error becomes the message.
    QVERIFY2(mailctl.exitCode() == 0, err.constData());
    QCOMPARE(out, ("enrolled " + Alice + "\n").toUtf8());
    // Exactly one "mailctl:" line may appear on standard error, the one announcing the mail.
    QCOMPARE(err.count("mailctl:"), 1);

    const QByteArray token = ServiceToken::read(Alice);
    QVERIFY(!token.isEmpty());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(ServiceToken::path(Alice)).constData(), &st), 0);
    // Masking with 07777 keeps every permission bit; the token file must be readable and writable
    // by its owner only.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QVERIFY(!out.contains(token) && !err.contains(token));
    QFile log(m_service.logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    // Neither the token nor the verification code may appear in the service's log.
    QVERIFY(!logText.contains(token) && !logText.contains(code.toLatin1()));

    const MailCtlResult status = MailCtlProcess::run(m_profile.path(), {"service", "status", Alice});
    QCOMPARE(status.status, 0);
    // Bob is not enrolled yet, so his status exits with 1.
    QCOMPARE(MailCtlProcess::run(m_profile.path(), {"service", "status", Bob}).status, 1);
}

void tst_ServiceClient::keysComeFromTheService()
{
    const MailKeyPair keys = fetchKeys(Alice);
    QVERIFY(!keys.publicKeyText.isEmpty() && !keys.privateKeyText.isEmpty());
    mailRSA rsa;
    rsa.loadPublicKey(keys.publicKeyText);
    rsa.loadPrivateKey(keys.privateKeyText);
    QVERIFY(rsa.hasPublicKey() && rsa.hasPrivateKey());
    // The two halves belong together and fit the mail format's block.
    const QByteArray mailKey = "0123456789abcdef";
    QByteArray sealed;
    QByteArray opened;
    // A private-key encryption of the key must produce exactly one block of MaxBlockSize bytes.
    QCOMPARE(rsa.privateEncrypt(reinterpret_cast<const unsigned char *>(mailKey.constData()), mailKey.size(), &sealed),
             mailRSA::MaxBlockSize);
    QVERIFY(rsa.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), sealed.size(), &opened) > 0);
    // Only the first 16 bytes of the opened block have to match the key.
    QVERIFY(opened.startsWith(mailKey));
}

void tst_ServiceClient::encryptedMailOpensForTwoEnrolledAccounts()
{
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    const MailKeyPair alice = fetchKeys(Alice);
    const MailKeyPair bob = fetchKeys(Bob);
    QVERIFY(!alice.isEmpty() && !bob.isEmpty());
    // Each enrolled account gets its own key pair from the service.
    QVERIFY(alice.publicKeyText != bob.publicKeyText);

    const QString plain = "From: alice@test.local\r\nTo: bob@test.local\r\nCc: carol@test.local\r\n"
                          "Subject: secret\r\n\r\nMeet at noon.\r\n";
    QString encrypted;
    // Alice sends to Bob with Carol in copy, sealing with her own service keys; the same three
    // addresses open the mail.
    QVERIFY(MailEncryption::encryptMailText(plain, "20240102030405678", Alice, Bob, Carol, alice, &encrypted));
    QCOMPARE(MailEncryption::decryptMailBody(encrypted, Alice, Bob, Carol), plain);
    // Bob's answer with his own service keys opens for Alice.
    QVERIFY(MailEncryption::encryptMailText(plain, "20240102030405999", Bob, Alice, QString(), bob, &encrypted));
    QCOMPARE(MailEncryption::decryptMailBody(encrypted, Bob, Alice, QString()), plain);
}

void tst_ServiceClient::callsNeedTheCallersOwnToken_data()
{
    QTest::addColumn<QString>("tokenOf");
    QTest::addColumn<int>("code");
    // Rows: only Alice's own token may list her locks; an empty token, Bob's token or erin's
    // written token gives LoginFailed.
    QTest::newRow("own-token") << Alice << int(OperationResult::Ok);
    QTest::newRow("no-token") << QString() << int(OperationResult::LoginFailed);
    QTest::newRow("another-users-token") << Bob << int(OperationResult::LoginFailed);
    QTest::newRow("unknown-token") << "erin@test.local" << int(OperationResult::LoginFailed);
}

void tst_ServiceClient::callsNeedTheCallersOwnToken()
{
    QFETCH(QString, tokenOf);
    QFETCH(int, code);
    // erin holds a token value that no enrollment in this test issued.
    QVERIFY(ServiceToken::write("erin@test.local", "bm90LWEtdG9rZW4tdGhlLXNlcnZpY2UtZXZlci1nYXZl"));
    QObject owner;
    // The second argument names whose stored token goes with the request; the URL always asks for
    // Alice's list.
    QNetworkReply *reply = SecureService::get(
        SecureService::url(ClientEnvironment::fromConfig().serviceBaseUrl, "/MailServer/lockMailManager.action?op=list&userMail=%1", {Alice}), tokenOf, &owner, ClientEnvironment::fromConfig().policy);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(30000));
    const QByteArray body = SecureService::readReply(reply);
    // The reply's status and body become one OperationResult, compared by code.
    const OperationResult result = SecureService::outcome(reply, body, "lock list");
    QVERIFY2(int(result.code) == code, qPrintable(result.message));
}

OperationResult tst_ServiceClient::lockList(const QString &address)
{
    QObject owner;
    QNetworkReply *reply = SecureService::get(
        SecureService::url(ClientEnvironment::fromConfig().serviceBaseUrl, "/MailServer/lockMailManager.action?op=list&userMail=%1", {address}), address, &owner, ClientEnvironment::fromConfig().policy);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A missing reply becomes TimedOut rather than a failed wait.
    if (!finished.wait(30000))
        return OperationResult::failure(OperationResult::TimedOut, "lock list", QString());
    return SecureService::outcome(reply, SecureService::readReply(reply), "lock list");
}

void tst_ServiceClient::revokedTokensStopWorking()
{
    QString why;
    // Enrolling again gives Carol a token that works before it is revoked.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    const QByteArray first = ServiceToken::read(Carol);
    QVERIFY(!first.isEmpty());
    QVERIFY(lockList(Carol));

    // The account's devices, this one marked.
    MailCtlResult r = MailCtlProcess::run(m_profile.path(), {"service", "devices", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The device listing marks the calling device with a tab and "this device".
    QVERIFY2(r.out.contains("\tthis device\n"), qPrintable(r.out));

    // mailctl service revoke: the service forgets the token, the profile too.
    r = MailCtlProcess::run(m_profile.path(), {"service", "revoke", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Revoking removes the token file from the profile.
    QVERIFY(!ServiceToken::exists(Carol));
    // The old token is written back to show that the service itself now refuses it.
    QVERIFY(ServiceToken::write(Carol, first));
    QCOMPARE(lockList(Carol).code, OperationResult::LoginFailed);
    // Removed again so that the new enrollment below starts without a token file.
    QVERIFY(ServiceToken::remove(Carol));

    // Removing the account revokes its device token on the way.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    const QByteArray second = ServiceToken::read(Carol);
    // A new enrollment must hand out a different token.
    QVERIFY(!second.isEmpty() && second != first);
    r = MailCtlProcess::run(m_profile.path(), {"account", "remove", Carol});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(!r.err.contains("mailctl: warning"), qPrintable(r.err)); // the revocation went through
    // The account is added back only so the revoked token can be written and tried once more.
    QVERIFY(m_profile.addAccount(Carol));
    QVERIFY(ServiceToken::write(Carol, second));
    QCOMPARE(lockList(Carol).code, OperationResult::LoginFailed);
}

QTEST_GUILESS_MAIN(tst_ServiceClient)
#include "tst_ServiceClient.moc"

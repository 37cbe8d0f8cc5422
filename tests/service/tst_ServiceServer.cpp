// The secure mail service over real HTTPS on loopback, against the harness's
// Postfix and Dovecot for code mail; run once on SQLite and once on
// PostgreSQL (MAILCLIENT_SERVICE_TEST_STORE).
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceInstance.h"

#include "mailcrypto/OpenPgpEngine.h"
#include "secure/MailSeal.h"
#include "secure/mailRSA.h"
#include "service/MasterKey.h"
#include "service/SecretHash.h"
#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Reads the "token" field of a reply as bytes; a reply without one gives an empty array, which is
// how callers such as enrollTrusted report a refused enrollment.
QByteArray tokenOf(const ServiceInstance::Reply &reply)
{
    return reply.json.value(QStringLiteral("token")).toString().toLatin1();
}

// Gives an empty string when the reply has no "error" field, so a success row whose expected error
// is an empty QString compares equal.
QString errorOf(const ServiceInstance::Reply &reply)
{
    return reply.json.value(QStringLiteral("error")).toString();
}

// Encodes as Base64url with the trailing '=' stripped, the form the key directory parameters are
// sent in; for example 4 bytes become 6 characters instead of 8.
QByteArray urlBase64(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Keys of alice and bob, made once for the directory's cases.
struct DirectoryKeys
{
    // Generated once and reused, so the fingerprint published in the data rows is the one
    // keyDirectoryServesWhatWasKept looks up later.
    OpenPgpEngine::GeneratedKey alice;
    OpenPgpEngine::GeneratedKey bob;
    // alice's secret key sealed with a passphrase, the only kind of backup the data rows expect
    // op=backup to accept.
    QByteArray backup;
};

// A function-local static filled by an immediately called lambda, so the slow key generation runs
// only on the first call and both key directory tests see the same keys.
const DirectoryKeys &directoryKeys()
{
    static const DirectoryKeys keys = [] {
        DirectoryKeys k;
        // Results of generate are not checked here; the data function verifies that the public
        // keys and the backup came out non-empty.
        OpenPgpEngine::generate(QStringLiteral("Alice <alice@test.local>"), "alice pass", &k.alice);
        OpenPgpEngine::generate(QStringLiteral("<bob@test.local>"), "bob pass", &k.bob);
        // The backup is alice's secret key under a passphrase, not a bare secret key, which a data
        // row shows the service refuses.
        k.backup = OpenPgpEngine::encryptWithPassphrase(k.alice.secretKey, "backup pass");
        return k;
    }();
    return keys;
}

} // namespace

// The cases share one service, one store and the tokens of alice and bob, so the state one case
// leaves behind is what a later case reads.
class tst_ServiceServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs these slots in declaration order, and several cases depend on that: bob must
    // still lack a security code when callsAnsweredAsDocumented runs, alice's locks from
    // locksAndContactsPerUser are checked after the restart, and the key directory publish rows
    // must run before keyDirectoryServesWhatWasKept.
    void initTestCase();
    // Runs after every case, when m_service is the instance started last.
    void cleanupTestCase();
    void callsAnsweredAsDocumented_data();
    void callsAnsweredAsDocumented();
    void keyPairServedAndSealedAtRest();
    void secondDeviceEnrollsWithMailedCode();
    void liveCodeSurvivesAnotherRequest();
    void clientAddressThroughTrustedProxies_data();
    void clientAddressThroughTrustedProxies();
    void codeFloodHeldToLimits();
    void codesLimitedPerUser();
    void bindingChangeNeedsProof();
    void safeCodeBlocksGrowAndAreTold();
    void safeCodeHashKeyedWithMasterKey();
    void devicesListedRevokedAndExpired();
    void frequentReadsKeepTheTokenRules();
    void perUserQuotasRefuseClearly();
    void enrollmentNeedsTheSecret();
    void locksAndContactsPerUser();
    void safeCodeLimitedWhileOthersServed();
    void verificationCodesBindAndProve();
    void idleAndTricklingConnectionsCutOff();
    void twoInstancesShareLimitsAndLocks();
    void unlockNeedsTheCodeOnThisDevice();
    void lockKeyOpensOnlyAfterTheRightCode();
    void restartKeepsState();
    void unkeyedHashesKeyedAtStart();
    void badConfigurationRefused_data();
    void badConfigurationRefused();
    void keyDirectoryTakesOnlyOwnPublicKeys_data();
    void keyDirectoryTakesOnlyOwnPublicKeys();
    void keyDirectoryServesWhatWasKept();

private:
    // One set of settings for the main instance and for each second instance, so all of them share
    // the same directory, store and master key file.
    QMap<QString, QString> settings() const;
    // Every request through the main instance; the token is empty where a case sends none.
    ServiceInstance::Reply call(const QByteArray &target, const QByteArray &token) const
    {
        return m_service->get(target, token);
    }
    // Works only while Development/TrustFirstEnrollment is on and the address has never enrolled;
    // an empty result means refused.
    QByteArray enrollTrusted(const QString &address);
    // Lets a minute pass for the per-target send limit.
    void ageSendLimits();
    // Enrolls `user` (trusted) and binds the mailbox `mailbox` to it with a
    // mailed code; the user's token, empty on failure.
    QByteArray boundUser(const QString &user, const QString &mailbox);
    // The text of the first mail in `mailbox` after `before` that contains
    // `needle`, waiting for it.
    QString waitForMail(const QString &mailbox, const QStringList &before, const QString &needle);
    // Mail attempts of code mail (or notices) in an instance's log.
    static int mailAttempts(const ServiceInstance &service);

    // Holds the mail servers, their CA file and the mailboxes that coded mail is read from.
    ServerHarness m_servers;
    // Lives for the whole run and holds the SQLite store, the master key file, the phone script
    // and the file it writes.
    QTemporaryDir m_dir;
    // Either a sqlite: URL inside m_dir or the PostgreSQL URL read from the fixture file.
    QString m_storeUrl;
    // The file the phone script appends "number code" lines to; tests read its last lines to get
    // codes.
    QString m_phoneFile;
    // Replaced by a fresh instance in restartKeepsState and unkeyedHashesKeyedAtStart, so it is a
    // pointer rather than a member object.
    std::unique_ptr<ServiceInstance> m_service;
    // A separate connection to the same store, used to inspect rows and to move time stamps back
    // behind the service's back.
    std::unique_ptr<ServiceStore> m_store;
    // alice's first-device token, made in initTestCase and still valid after the restarts.
    QByteArray m_alice;
    QByteArray m_bob;
};

// Starts from the harness's base settings and overrides only what these cases need.
QMap<QString, QString> tst_ServiceServer::settings() const
{
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, m_dir.path());
    s.insert(QStringLiteral("Store/Url"), m_storeUrl);
    // The trickle case allows 15 seconds for the request time-out to cut a connection, so this
    // value must stay well below that.
    s.insert(QStringLiteral("Server/RequestTimeout"), QStringLiteral("2"));
    s.insert(QStringLiteral("Server/IdleTimeout"), QStringLiteral("3"));
    // Points at the script written in initTestCase; the file is created before this instance
    // starts.
    s.insert(QStringLiteral("Codes/PhoneCommand"), m_dir.filePath(QStringLiteral("phone.sh")));
    s.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    // The per-client and global limits have a test of their own.
    s.insert(QStringLiteral("Codes/SendsPerClientPerHour"), QStringLiteral("100000"));
    return s;
}

void tst_ServiceServer::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_dir.isValid());
    // MAILCLIENT_SERVICE_TEST_STORE picks the backend; any value other than "postgresql" falls
    // back to SQLite.
    if (qEnvironmentVariable("MAILCLIENT_SERVICE_TEST_STORE") == QLatin1String("postgresql")) {
        QFile urlFile(qEnvironmentVariable("MAILCLIENT_POSTGRES_URL_FILE"));
        QVERIFY2(urlFile.open(QIODevice::ReadOnly), "no PostgreSQL URL file (fixture postgres)");
        m_storeUrl = QString::fromUtf8(urlFile.readAll()).trimmed();
    } else {
        // The SQLite file sits in the fresh temporary directory, so each run starts from an empty
        // store.
        m_storeUrl = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("store.sqlite"));
    }
    m_store = std::make_unique<ServiceStore>();
    QString problem;
    // On failure the store writes its reason into problem, which becomes the failure message.
    QVERIFY2(m_store->open(m_storeUrl, QStringLiteral("test"), &problem), qPrintable(problem));
    // A PostgreSQL database outlives a run, so its public schema is dropped with everything in it
    // and made again before the service starts.
    if (m_store->kind() == ServiceStore::Postgres) {
        QSqlQuery reset(m_store->database());
        QVERIFY(reset.exec(QStringLiteral("DROP SCHEMA public CASCADE")));
        QVERIFY(reset.exec(QStringLiteral("CREATE SCHEMA public")));
    }

    // The phone "gateway": records the number and the code it was given.
    m_phoneFile = m_dir.filePath(QStringLiteral("phone.txt"));
    QFile script(m_dir.filePath(QStringLiteral("phone.sh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes a shell script that appends its two arguments as one line, for example
    // "+8613800000001 123456"; the path is quoted in single quotes, and the fixed width of that
    // number plus the space is why tests cut the code with mid(15).
    script.write("#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + m_phoneFile.toUtf8() + "'\n");
    script.close();
    // Execute permission is needed for the service to run the script; only the owner gets any
    // access.
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The instance uses the harness CA file to trust the servers it talks to.
    m_service = std::make_unique<ServiceInstance>(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
    // Both tokens come from trust-first enrollment, the first for each address.
    m_alice = enrollTrusted(QStringLiteral("alice@test.local"));
    m_bob = enrollTrusted(QStringLiteral("bob@test.local"));
    QVERIFY(!m_alice.isEmpty() && !m_bob.isEmpty());
}

void tst_ServiceServer::cleanupTestCase()
{
    // The instance is stopped before its log is read, and the log is searched for alice's token,
    // her address and the security code "1234" set in safeCodeLimitedWhileOthersServed.
    if (m_service) {
        m_service->stop();
        // Nothing secret reaches the log.
        const QString log = m_service->log();
        QVERIFY(!log.contains(QString::fromLatin1(m_alice)));
        QVERIFY(!log.contains(QLatin1String("alice@test.local")));
        QVERIFY(!log.contains(QLatin1String("1234")));
    }
}

// Finishes enrollment with no code, which only the trust-first setting grants; any status but 200
// yields an empty token.
QByteArray tst_ServiceServer::enrollTrusted(const QString &address)
{
    const ServiceInstance::Reply reply =
        call("/MailServer/enroll.action?op=finish&userMail=" + address.toUtf8(), QByteArray());
    return reply.status == 200 ? tokenOf(reply) : QByteArray();
}

// Moves every "send-last:" window back by 61 seconds so the one-code-a-minute limit counts as
// passed; hourly and per-client counters are under other keys and stay as they are.
void tst_ServiceServer::ageSendLimits()
{
    QVERIFY(m_store->run(QStringLiteral("UPDATE rate_limits SET window_start = window_start - 61 "
                                        "WHERE limit_key LIKE 'send-last:%'"),
                         {}));
}

void tst_ServiceServer::callsAnsweredAsDocumented_data()
{
    // Each row is one request and the status and error it must get back; an empty error means
    // success.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("who"); // 0: no token, 1: alice, 2: a token nobody has
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Appended to rows that name alice explicitly, which her own token allows.
    const QByteArray a = "&userMail=alice@test.local";
    // Upper case and a trailing encoded space still match alice, and empty parameters are
    // accepted.
    QTest::newRow("userLogin") << QByteArray("/MailServer/userLogin.action?userMail=ALICE@test.local%20&userPhone=&userDeviceId=&deviceType=2") << 1 << 200 << QString();
    QTest::newRow("no token") << QByteArray("/MailServer/userLogin.action?userMail=alice@test.local") << 0 << 401 << "missingToken";
    // A token of plausible form that was never issued, sent as who 2.
    QTest::newRow("unknown token") << QByteArray("/MailServer/lockMailManager.action?op=list") << 2 << 401 << "unknownToken";
    // alice's token naming bob is refused as foreignUser with 401, not served as bob.
    QTest::newRow("another user's userMail") << QByteArray("/MailServer/lockMailManager.action?op=list&userMail=bob@test.local") << 1 << 401 << "foreignUser";
    QTest::newRow("lock list") << "/MailServer/lockMailManager.action?op=list" + a << 1 << 200 << QString();
    QTest::newRow("unknown op") << "/MailServer/lockMailManager.action?op=dropAll" + a << 1 << 404 << "unknownOp";
    QTest::newRow("unknown path") << QByteArray("/MailServer/admin.action?op=list") << 1 << 404 << "unknownPath";
    // "%zz" is not hex and "a%4" ends mid-escape; both are refused before the operation runs.
    QTest::newRow("malformed percent-encoding") << "/MailServer/lockMailManager.action?op=lockMail&mailId=%zz" + a << 1 << 400 << "malformedQuery";
    QTest::newRow("truncated percent-encoding") << "/MailServer/lockMailManager.action?op=lockMail&mailId=a%4" + a << 1 << 400 << "malformedQuery";
    // %C3 alone starts a two-byte UTF-8 sequence and never finishes it, so the decoded value is
    // not valid UTF-8.
    QTest::newRow("not UTF-8") << "/MailServer/friendManager.action?op=add&friendMail=x@y&friendNickName=%C3&important=1" + a << 1 << 400 << "malformedQuery";
    // A repeated parameter is refused even when both values agree.
    QTest::newRow("duplicate parameter") << "/MailServer/lockMailManager.action?op=list&op=list" + a << 1 << 400 << "malformedQuery";
    QTest::newRow("missing mailId") << "/MailServer/lockMailManager.action?op=lockMail" + a << 1 << 400 << "missingParameter";
    // An empty item between commas fails the whole list rather than being skipped.
    QTest::newRow("empty id in list") << "/MailServer/lockMailManager.action?op=lockMail&mailId=a,,b" + a << 1 << 400 << "badMailId";
    // Uses who 3, which the test maps to bob; it relies on bob having no security code yet, which
    // verificationCodesBindAndProve changes later.
    QTest::newRow("no safe code yet") << QByteArray("/MailServer/lockMailManager.action?op=isHaveSafeCode&userMail=bob@test.local") << 3 << 409 << "noSafeCode";
    // Security codes have four digits elsewhere in these cases, so five is refused.
    QTest::newRow("safe code of 5 digits") << "/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=12345" + a << 1 << 400 << "badSafeCode";
    // A value that is neither a mail address nor a phone number gets badTarget.
    QTest::newRow("target neither mail nor phone") << QByteArray("/MailServer/getValidate.action?phoneNumberOrMail=hello") << 1 << 400 << "badTarget";
    // Only 0 and 1 appear as isSetMailOrPhone in the passing cases; 2 is refused.
    QTest::newRow("isSetMailOrPhone 2") << "/MailServer/validateUser.action?isSetMailOrPhone=2&phoneNumberOrMail=x@test.local&validateCode=123456" + a << 1 << 400 << "badParameter";
    // Verification codes are six digits; five are refused as badCode before any lookup.
    QTest::newRow("validateCode of 5 digits") << "/MailServer/validateUser.action?isSetMailOrPhone=0&phoneNumberOrMail=x@test.local&validateCode=12345" + a << 1 << 400 << "badCode";
    // The parameter name "recevers" is used as spelled, with addresses separated by semicolons.
    QTest::newRow("mailSend") << QByteArray("/MailServer/mailSend.action?recevers=bob@test.local;carol@test.local") << 1 << 200 << QString();
    QTest::newRow("mailSend without recevers") << QByteArray("/MailServer/mailSend.action") << 1 << 400 << "missingParameter";
    QTest::newRow("contact without friendMail") << "/MailServer/friendManager.action?op=add&friendNickName=x&important=1" + a << 1 << 400 << "missingParameter";
    QTest::newRow("del with a word") << "/MailServer/friendManager.action?op=del&dataId=1,x" + a << 1 << 400 << "badDataId";
    QTest::newRow("enroll without userMail") << QByteArray("/MailServer/enroll.action?op=start") << 0 << 400 << "missingParameter";
    // A code of the wrong form is badCode; a well-formed but wrong code gets wrongCode instead, as
    // secondDeviceEnrollsWithMailedCode shows.
    QTest::newRow("enroll wrong code") << QByteArray("/MailServer/enroll.action?op=finish&userMail=alice@test.local&code=12") << 0 << 400 << "badCode";
    // A 100 KB query is refused with 414 as a whole, before its parameters are read.
    QTest::newRow("100 KB parameter") << "/MailServer/friendManager.action?op=add&friendNickName=" + QByteArray(100 * 1024, 'x') + a << 1 << 414 << "requestTooLong";
}

void tst_ServiceServer::callsAnsweredAsDocumented()
{
    QFETCH(QByteArray, target);
    QFETCH(int, who);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Maps who to a token: 1 alice, 2 an issued-looking token nobody holds, 3 bob, anything else
    // none.
    const QByteArray token = who == 1 ? m_alice : who == 2 ? QByteArray("bm90LWEtdG9rZW4") : who == 3 ? m_bob : QByteArray();
    const ServiceInstance::Reply reply = call(target, token);
    QCOMPARE(reply.status, status);
    // Every reply, success or refusal, is JSON.
    QVERIFY(reply.headers.contains("Content-Type: application/json"));
    const bool granted = status == 200;
    // toBool(true) turns a missing field into true, so a 200 passes only with the field present
    // and false, while a refusal passes with the field true or absent.
    QCOMPARE(reply.json.value(QStringLiteral("isSuccess")).toBool(true), !granted);
    QCOMPARE(reply.json.value(QStringLiteral("returnValue")).toBool(true), !granted);
    QCOMPARE(errorOf(reply), error);
    // Refusals must also carry a message alongside the error code.
    if (!granted)
        QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
}

// The key pair served at login is usable in the mail format, and the store holds the private key
// only in sealed form.
void tst_ServiceServer::keyPairServedAndSealedAtRest()
{
    const ServiceInstance::Reply reply = call("/MailServer/userLogin.action?userMail=alice@test.local", m_alice);
    QCOMPARE(reply.status, 200);
    // Both keys arrive Base64-encoded and are decoded to text here.
    const QString publicKey = QString::fromUtf8(QByteArray::fromBase64(reply.json.value(QStringLiteral("publicKey")).toString().toLatin1()));
    const QString privateKey = QString::fromUtf8(QByteArray::fromBase64(reply.json.value(QStringLiteral("privateKey")).toString().toLatin1()));
    // No newline in the public key and no '-' in the private key means no PEM armour lines, only
    // the bare key body.
    QVERIFY(!publicKey.contains(QLatin1Char('\n')) && !privateKey.contains(QLatin1Char('-')));
    // The "absent" default catches a missing field, so the check needs "phone" present and empty
    // for a user with no binding.
    QCOMPARE(reply.json.value(QStringLiteral("phone")).toString(QStringLiteral("absent")), QString());

    // The pair works in the mail format: sealed with the private key,
    // opened with the public one, in one 128-byte block.
    mailRSA rsa;
    rsa.loadPrivateKey(privateKey);
    rsa.loadPublicKey(publicKey);
    QVERIFY(rsa.hasPrivateKey() && rsa.hasPublicKey());
    const QByteArray mailKey = "0123456789abcdef";
    QByteArray sealed;
    // A 16-byte key sealed with the private key yields 128 bytes, the size of the RSA modulus,
    // which means a 1024-bit key.
    QCOMPARE(rsa.privateEncrypt(reinterpret_cast<const unsigned char *>(mailKey.constData()), 16, &sealed), 128);
    QByteArray opened;
    QVERIFY(rsa.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), 128, &opened) > 0);
    // Checks only that the opened data begins with the 16 key bytes.
    QVERIFY(opened.startsWith(mailKey));

    // At rest the private key is sealed, not the key text.
    bool ok = false;
    // Reads the stored private key straight from the users table, bypassing the service.
    const QString stored = m_store->scalar(QStringLiteral("SELECT private_key FROM users WHERE address = ?"),
                                           {QStringLiteral("alice@test.local")}, &ok)
                               .toString();
    QVERIFY(ok && !stored.isEmpty());
    const QByteArray storedBytes = QByteArray::fromBase64(stored.toLatin1());
    // The first 40 characters of the key are looked for as text, inside the decoded stored bytes,
    // and as raw decoded key bytes; none may appear.
    QVERIFY(!stored.contains(privateKey.left(40)));
    QVERIFY(!storedBytes.contains(privateKey.left(40).toLatin1()));
    QVERIFY(!storedBytes.contains(QByteArray::fromBase64(privateKey.toLatin1()).mid(0, 40)));
}

// A second device of an address already enrolled needs a code mailed to that address.
void tst_ServiceServer::secondDeviceEnrollsWithMailedCode()
{
    const QString alice = QStringLiteral("alice@test.local");
    // alice has enrolled once, so the development switch no longer helps.
    QCOMPARE(errorOf(call("/MailServer/enroll.action?op=finish&userMail=alice@test.local", QByteArray())),
             QStringLiteral("badCode"));
    // Lists the mailbox first so waitForCode picks only mail that arrives after the request.
    const QStringList before = ServiceHarness::mailFiles(m_servers, alice);
    // Mixed case in the address still reaches alice's mailbox.
    QCOMPARE(call("/MailServer/enroll.action?op=start&userMail=Alice@Test.Local", QByteArray()).status, 200);
    const QString code = ServiceHarness::waitForCode(m_servers, alice, before);
    QVERIFY2(!code.isEmpty(), qPrintable(m_servers.postfixLogTail()));

    const QByteArray finish = "/MailServer/enroll.action?op=finish&userMail=alice@test.local&code=";
    // Picks a six-digit code that is sure to differ from the mailed one.
    const QByteArray wrong = code == QLatin1String("000000") ? "000001" : "000000";
    // The wrong attempt does not spend the code; the right one still succeeds just after it.
    QCOMPARE(errorOf(call(finish + wrong, QByteArray())), QStringLiteral("wrongCode"));
    const ServiceInstance::Reply granted = call(finish + code.toLatin1(), QByteArray());
    QCOMPARE(granted.status, 200);
    const QByteArray token = tokenOf(granted);
    // 32 random bytes are 44 Base64 characters with one '=' of padding; without it, 43.
    QCOMPARE(token.size(), 43); // 256 bits, Base64url without padding
    QVERIFY(token != m_alice);
    // Single use, and the first device keeps working.
    QCOMPARE(errorOf(call(finish + code.toLatin1(), QByteArray())), QStringLiteral("noValidCode"));
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", token).status, 200);
    // Enrolling a second device leaves the first token working.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", m_alice).status, 200);
    // The same address again within the minute.
    const ServiceInstance::Reply again = call("/MailServer/enroll.action?op=start&userMail=alice@test.local", QByteArray());
    QCOMPARE(again.status, 429);
    QCOMPARE(errorOf(again), QStringLiteral("tooManyCodes"));
    QVERIFY(again.json.value(QStringLiteral("retryAfter")).toInt() > 0);
}

// Locks and contacts belong to the token's user; one user's ids never show in, or change, another
// user's data.
void tst_ServiceServer::locksAndContactsPerUser()
{
    const QByteArray lockPath = "/MailServer/lockMailManager.action?userMail=alice@test.local&op=";
    // Ids are trimmed of spaces and repeats collapse, so three items lock two ids.
    QCOMPARE(call(lockPath + "lockMail&mailId=20240101120000123,%20uid-2%20,uid-2", m_alice).status, 200);
    QCOMPARE(call("/MailServer/lockMailManager.action?op=lockMail&mailId=bob-1", m_bob).status, 200);
    // The token alone does not unlock.
    QCOMPARE(errorOf(call(lockPath + "unlockMail&mailId=uid-2,never-locked", m_alice)), QStringLiteral("safeCodeRequired"));
    ServiceInstance::Reply list = call(lockPath + "list", m_alice);
    // bob's lock does not appear in alice's list; restartKeepsState later expects exactly this
    // list.
    QCOMPARE(list.json.value(QStringLiteral("lockMailList")).toArray(),
             QJsonArray({QStringLiteral("20240101120000123"), QStringLiteral("uid-2")}));

    const QByteArray friends = "/MailServer/friendManager.action?userMail=alice@test.local&op=";
    // Chinese text, a quote and a percent sign, as the client encodes them.
    const ServiceInstance::Reply added = call(
        friends + "add&friendMail=wang@test.local&friendNickName=%E7%8E%8B%27%25_x&important=1", m_alice);
    QCOMPARE(added.status, 200);
    const QString id = added.json.value(QStringLiteral("dataId")).toString();
    QVERIFY(!id.isEmpty());
    const QString other = call("/MailServer/friendManager.action?userMail=bob@test.local&op=add&friendMail=z@test.local&friendNickName=Z&important=1",
                               m_bob)
                              .json.value(QStringLiteral("dataId"))
                              .toString();
    QVERIFY(!other.isEmpty());
    const QByteArray own = "/MailServer/friendManager.action?userMail=alice@test.local&op=";

    // Another user's row can be neither changed nor deleted.
    QCOMPARE(call(own + "update&friendMail=a@b&friendNickName=A&important=0&dataId=" + other.toLatin1(), m_alice).status, 404);
    QCOMPARE(call(own + "update&friendMail=wang2@test.local&friendNickName=%E7%8E%8B%27%25_x&important=0&dataId=" + id.toLatin1(), m_alice).status, 200);
    ServiceInstance::Reply select = call(own + "select", m_alice);
    QCOMPARE(select.status, 200);
    QJsonArray rows = select.json.value(QStringLiteral("friendList")).toArray();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("dataId")).toString(), id);
    QCOMPARE(row.value(QStringLiteral("userMail")).toString(), QStringLiteral("alice@test.local"));
    QCOMPARE(row.value(QStringLiteral("friendMail")).toString(), QStringLiteral("wang2@test.local"));
    QCOMPARE(row.value(QStringLiteral("friendNickName")).toString(), QStringLiteral("王'%_x"));
    QCOMPARE(row.value(QStringLiteral("important")).toString(), QStringLiteral("0"));

    // Deleting both ids counts only alice's own row, so "deleted" is 1 and bob's row survives.
    const ServiceInstance::Reply deleted = call(own + "del&dataId=" + id.toLatin1() + "," + other.toLatin1(), m_alice);
    QCOMPARE(deleted.json.value(QStringLiteral("deleted")).toString(), QStringLiteral("1"));
    QVERIFY(call(own + "select", m_alice).json.value(QStringLiteral("friendList")).toArray().isEmpty());
    QCOMPARE(call("/MailServer/friendManager.action?op=select", m_bob).json.value(QStringLiteral("friendList")).toArray().size(), 1);
}

// Setting a new security code needs a fresh proof, and five wrong entries block further ones for
// this user only.
void tst_ServiceServer::safeCodeLimitedWhileOthersServed()
{
    const QByteArray path = "/MailServer/lockMailManager.action?userMail=alice@test.local&op=";
    // The first code needs no proof because none was set before.
    QCOMPARE(call(path + "setUserSafeCode&safeCode=1234", m_alice).status, 200);
    QCOMPARE(call(path + "isHaveSafeCode", m_alice).status, 200);
    // A code is set: a new one needs a fresh proof, used up once.
    QCOMPARE(errorOf(call(path + "setUserSafeCode&safeCode=5678", m_alice)), QStringLiteral("proofRequired"));
    // A right entry is the proof, and it is used up by the next set.
    QCOMPARE(call(path + "validSafeCode&safeCode=1234", m_alice).status, 200);
    QCOMPARE(call(path + "setUserSafeCode&safeCode=5678", m_alice).status, 200);
    // The proof is gone, so a third set is refused.
    QCOMPARE(call(path + "setUserSafeCode&safeCode=1234", m_alice).status, 403);

    // Each wrong entry returns the remaining tries as text: 4, 3, 2 and 1 for i = 1 to 4.
    for (int i = 1; i <= 4; ++i) {
        const ServiceInstance::Reply wrong = call(path + "validSafeCode&safeCode=0000", m_alice);
        QCOMPARE(wrong.status, 403);
        QCOMPARE(wrong.json.value(QStringLiteral("triesLeft")).toString(), QString::number(5 - i));
    }
    // The fifth wrong entry blocks for 900 seconds, given both in the JSON and in the Retry-After
    // header.
    const ServiceInstance::Reply fifth = call(path + "validSafeCode&safeCode=0000", m_alice);
    QCOMPARE(fifth.status, 429);
    QCOMPARE(errorOf(fifth), QStringLiteral("safeCodeBlocked"));
    QCOMPARE(fifth.json.value(QStringLiteral("retryAfter")).toInt(), 900);
    QVERIFY(fifth.headers.contains("Retry-After: 900"));
    // The sixth is refused although it is right; bob is still served.
    const ServiceInstance::Reply sixth = call(path + "validSafeCode&safeCode=5678", m_alice);
    QCOMPARE(sixth.status, 429);
    QCOMPARE(errorOf(sixth), QStringLiteral("safeCodeBlocked"));
    QVERIFY(sixth.json.value(QStringLiteral("retryAfter")).toInt() > 0);
    // Only alice is blocked; bob is still served.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", m_bob).status, 200);
}

// Verification codes are tied to the user who asked for them and bind a mail address or phone
// number; a bound target later serves as the proof for a new security code.
void tst_ServiceServer::verificationCodesBindAndProve()
{
    const QString bob = QStringLiteral("bob@test.local");
    const QByteArray validate = "/MailServer/validateUser.action?userMail=bob@test.local&";

    // A mail target: the code arrives in that mailbox and binds it.
    const QStringList before = ServiceHarness::mailFiles(m_servers, bob);
    QCOMPARE(call("/MailServer/getValidate.action?phoneNumberOrMail=bob@test.local", m_bob).status, 200);
    const QString code = ServiceHarness::waitForCode(m_servers, bob, before);
    QVERIFY2(!code.isEmpty(), qPrintable(m_servers.postfixLogTail()));
    // Two more requests for the same target within the minute are both refused.
    for (int i = 0; i < 2; ++i) {
        const ServiceInstance::Reply limited = call("/MailServer/getValidate.action?phoneNumberOrMail=bob@test.local", m_bob);
        QCOMPARE(limited.status, 429);
        QCOMPARE(errorOf(limited), QStringLiteral("tooManyCodes"));
    }
    // Codes are bound to their user: another cannot use bob's (one without
    // a security code, which would ask for a proof first).
    const QByteArray olga = enrollTrusted(QStringLiteral("olga@test.local"));
    QVERIFY(!olga.isEmpty());
    QCOMPARE(errorOf(call("/MailServer/validateUser.action?isSetMailOrPhone=0&phoneNumberOrMail=bob@test.local&validateCode=" + code.toLatin1(), olga)),
             QStringLiteral("noValidCode"));
    QCOMPARE(call(validate + "isSetMailOrPhone=0&phoneNumberOrMail=bob@test.local&validateCode=" + code.toLatin1(), m_bob).status, 200);
    // The "phone" field carries the bound target, here a mail address.
    QCOMPARE(call("/MailServer/userLogin.action", m_bob).json.value(QStringLiteral("phone")).toString(), bob);

    // A phone target: the command gets the number and the code; binding it
    // replaces the mail address.
    const QByteArray phone = "%2B8613800000001";
    ageSendLimits(); // one code a minute per user too
    QCOMPARE(call("/MailServer/getValidate.action?phoneNumberOrMail=" + phone, m_bob).status, 200);
    // Waits up to 10 seconds for the service to run the phone script.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_phoneFile), 10000);
    auto lastPhoneCode = [this] {
        QFile file(m_phoneFile);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        // Trims the trailing newline first, so the last element is the last complete line.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return lines.last();
    };
    // The file may be there a moment before its line.
    QTRY_VERIFY_WITH_TIMEOUT(lastPhoneCode().startsWith("+8613800000001 "), 10000);
    QByteArray line = lastPhoneCode();
    // mid(15) skips the 14-character number and the space, leaving the code; bob has no security
    // code yet, so this change of binding needs no proof.
    QCOMPARE(call(validate + "isSetMailOrPhone=0&phoneNumberOrMail=" + phone + "&validateCode=" + line.mid(15), m_bob).status, 200);
    QCOMPARE(call("/MailServer/userLogin.action", m_bob).json.value(QStringLiteral("phone")).toString(),
             QStringLiteral("+8613800000001"));

    // A reset proves the bound target and opens the way to a new code.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=4321", m_bob).status, 200);
    QCOMPARE(errorOf(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=9999", m_bob)), QStringLiteral("proofRequired"));
    ageSendLimits();
    QCOMPARE(call("/MailServer/getValidate.action?phoneNumberOrMail=" + phone, m_bob).status, 200);
    // Waits for a line different from the previous one, which is the new code.
    QTRY_VERIFY_WITH_TIMEOUT(lastPhoneCode() != line, 10000);
    line = lastPhoneCode();
    // Reset must name the bound target; the mail address bound earlier was replaced, so it is
    // refused and the code is not spent.
    QCOMPARE(errorOf(call(validate + "isSetMailOrPhone=1&phoneNumberOrMail=bob@test.local&validateCode=" + line.mid(15), m_bob)),
             QStringLiteral("notBindingAccount"));
    // The same code with the bound phone number succeeds and is the proof for the next security
    // code.
    QCOMPARE(call(validate + "isSetMailOrPhone=1&phoneNumberOrMail=" + phone + "&validateCode=" + line.mid(15), m_bob).status, 200);
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=9999", m_bob).status, 200);
    // Confirms that the new security code 9999 replaced 4321.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=validSafeCode&safeCode=9999", m_bob).status, 200);
}

void tst_ServiceServer::idleAndTricklingConnectionsCutOff()
{
    // Trusts only the harness CA, which signed the service's certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_servers.caFile()));
    // Keeps the sockets alive until the end so the server, not the test, has to close them.
    std::vector<std::unique_ptr<QSslSocket>> idle;
    int encrypted = 0;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(tls);
        // Counts handshakes through the signal; the counter is polled by QTRY_COMPARE_WITH_TIMEOUT
        // below.
        connect(socket.get(), &QSslSocket::encrypted, this, [&encrypted] { ++encrypted; });
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
        idle.push_back(std::move(socket));
    }
    // All handshakes at once, as 200 clients would; waiting on one socket at
    // a time would starve the others past the service's handshake time-out.
    QTRY_COMPARE_WITH_TIMEOUT(encrypted, 200, 30000);

    // A request line that never ends.
    QSslSocket trickle;
    trickle.setSslConfiguration(tls);
    trickle.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
    QVERIFY(trickle.waitForEncrypted(10000));
    // Sends a request line with no end of line, so the request never completes.
    trickle.write("GET /MailServer/lockMailManager.action?op=li");
    QVERIFY(trickle.waitForBytesWritten(5000));

    // Meanwhile another user is answered.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", m_bob).status, 200);

    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // Keeps sending one byte every 200 ms while connected, for at most 15 seconds; a 408 despite
    // the steady bytes shows the time-out counts from the start of the request, not from the last
    // byte.
    while (trickle.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 15000) {
        trickle.write("s");
        trickle.waitForReadyRead(200);
        answer += trickle.readAll();
    }
    // Collects anything still buffered after the server closed the connection.
    answer += trickle.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408"), answer.constData());
    QVERIFY(answer.contains("\"requestTimeout\""));

    // The idle ones are closed too, and none of them got a reply.
    for (auto &socket : idle) {
        // Sockets already disconnected are skipped; the rest must be closed by the server within
        // 15 seconds.
        if (socket->state() == QAbstractSocket::ConnectedState)
            QVERIFY(socket->waitForDisconnected(15000));
    }
    // After the whole flood the service still answers.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", m_bob).status, 200);
}

// Two instances on one store count wrong security codes and keep locks together.
void tst_ServiceServer::twoInstancesShareLimitsAndLocks()
{
    // Same settings and directory as the main instance, so the same store and master key.
    ServiceInstance second(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(second.start(), qPrintable(second.log()));
    const QByteArray carol = enrollTrusted(QStringLiteral("carol@test.local"));
    QVERIFY(!carol.isEmpty());
    // A lock made through one instance is listed by the other.
    QCOMPARE(second.get("/MailServer/lockMailManager.action?op=lockMail&mailId=shared-1", carol).status, 200);
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", carol).json.value(QStringLiteral("lockMailList")).toArray(),
             QJsonArray({QStringLiteral("shared-1")}));

    const QByteArray path = "/MailServer/lockMailManager.action?op=validSafeCode&safeCode=";
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=2468", carol).status, 200);
    for (int i = 0; i < 4; ++i) {
        // Alternates instances: even i goes to the second instance, odd i to the main one, four
        // wrong entries in all.
        const ServiceInstance::Reply wrong = i % 2 ? call(path + "1111", carol) : second.get(path + "1111", carol);
        QCOMPARE(wrong.status, 403);
    }
    // The fifth wrong entry on the second instance blocks, so the count of four was shared.
    QCOMPARE(second.get(path + "1111", carol).status, 429);
    // The block is seen by the main instance too, even for the right code.
    QCOMPARE(errorOf(call(path + "2468", carol)), QStringLiteral("safeCodeBlocked"));
}

// Only a device on which the right code was entered in the last five
// minutes unlocks; the grant is in the shared store, so every instance
// knows it.
void tst_ServiceServer::unlockNeedsTheCodeOnThisDevice()
{
    ServiceInstance second(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(second.start(), qPrintable(second.log()));
    const QString lena = QStringLiteral("lena@test.local");
    const QByteArray device = enrollTrusted(lena);
    QVERIFY(!device.isEmpty());
    // A made-up token inserted straight into the store as lena's second device, valid as of now.
    const QByteArray otherDevice = "another-device-of-lena-0123456789abcdef";
    QVERIFY(m_store->addToken(SecretHash::tokenHash(otherDevice), lena, QDateTime::currentSecsSinceEpoch()));

    const QByteArray lock = "/MailServer/lockMailManager.action?op=";
    QCOMPARE(call(lock + "lockMail&mailId=l-1,l-2,l-3", device).status, 200);
    QCOMPARE(errorOf(call(lock + "unlockMail&mailId=l-1", device)), QStringLiteral("safeCodeRequired"));
    // Choosing the code is knowing it; the other device still knows nothing.
    QCOMPARE(call(lock + "setUserSafeCode&safeCode=3141", device).status, 200);
    QCOMPARE(errorOf(second.get(lock + "unlockMail&mailId=l-1", otherDevice)), QStringLiteral("safeCodeRequired"));
    // The grant is read by the second instance from the shared store.
    QCOMPARE(second.get(lock + "unlockMail&mailId=l-1", device).status, 200);

    // A wrong entry gives no grant.
    QCOMPARE(call(lock + "validSafeCode&safeCode=0000", otherDevice).status, 403);
    QCOMPARE(errorOf(second.get(lock + "unlockMail&mailId=l-2", otherDevice)), QStringLiteral("safeCodeRequired"));
    // A right entry on one instance lets the same device unlock through the other.
    QCOMPARE(second.get(lock + "validSafeCode&safeCode=3141", otherDevice).status, 200);
    QCOMPARE(call(lock + "unlockMail&mailId=l-2", otherDevice).status, 200);

    // Moves lena's grants back by 301 seconds, one past five minutes, so both devices lose them.
    QVERIFY(m_store->run(QStringLiteral("UPDATE code_uses SET granted_at = granted_at - 301 WHERE address = ?"), {lena}));
    QCOMPARE(errorOf(call(lock + "unlockMail&mailId=l-3", otherDevice)), QStringLiteral("safeCodeRequired"));
    QCOMPARE(errorOf(second.get(lock + "unlockMail&mailId=l-3", device)), QStringLiteral("safeCodeRequired"));
    // Only l-3 is left, since l-1 and l-2 were unlocked before the grants aged out.
    QCOMPARE(call(lock + "list", device).json.value(QStringLiteral("lockMailList")).toArray(),
             QJsonArray({QStringLiteral("l-3")}));
}

// Anyone of the user may seal to the public half; the private half comes
// only with a right security code and rests sealed under the master key.
void tst_ServiceServer::lockKeyOpensOnlyAfterTheRightCode()
{
    ServiceInstance second(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(second.start(), qPrintable(second.log()));
    const QString mona = QStringLiteral("mona@test.local");
    const QByteArray device = enrollTrusted(mona);
    QVERIFY(!device.isEmpty());
    const QByteArray lock = "/MailServer/lockMailManager.action?op=";

    // The first request for a lock key creates it, here through the second instance.
    const ServiceInstance::Reply first = second.get(lock + "lockKey", device);
    QCOMPARE(first.status, 200);
    const QByteArray publicKey = QByteArray::fromBase64(first.json.value(QStringLiteral("publicKey")).toString().toLatin1());
    QCOMPARE(publicKey.size(), MailSeal::KeySize);
    // The main instance serves the same public key, so the pair was stored once in the shared
    // store.
    QCOMPARE(call(lock + "lockKey", device).json.value(QStringLiteral("publicKey")), first.json.value(QStringLiteral("publicKey")));
    QCOMPARE(call(lock + "lockKey", m_bob).status, 200);
    // bob gets a key pair of his own.
    QVERIFY(call(lock + "lockKey", m_bob).json.value(QStringLiteral("publicKey")) != first.json.value(QStringLiteral("publicKey")));

    QCOMPARE(call(lock + "setUserSafeCode&safeCode=8642", device).status, 200);
    const ServiceInstance::Reply wrong = call(lock + "validSafeCode&safeCode=1111", device);
    QCOMPARE(wrong.status, 403);
    // A wrong entry carries no lock key in its reply.
    QVERIFY(!wrong.json.contains(QStringLiteral("lockKey")));
    const ServiceInstance::Reply right = second.get(lock + "validSafeCode&safeCode=8642", device);
    QCOMPARE(right.status, 200);
    const QByteArray privateKey = QByteArray::fromBase64(right.json.value(QStringLiteral("lockKey")).toString().toLatin1());
    const QByteArray mailKey = MailSeal::newMailKey();
    QByteArray opened;
    // A mail key wrapped to the public key opens with the private key served after the right code.
    QVERIFY(MailSeal::unwrapKey(privateKey, MailSeal::wrapKey(publicKey, mailKey), &opened));
    QCOMPARE(opened, mailKey);

    QByteArray storedPublic, sealed;
    bool ok = false;
    // The store keeps the public key as served and the private key only in sealed form.
    QVERIFY(m_store->lockKey(mona, &storedPublic, &sealed, &ok));
    QCOMPARE(storedPublic, publicKey);
    QVERIFY(!sealed.contains(privateKey));
}

void tst_ServiceServer::restartKeepsState()
{
    // State must survive a restart on the same directory and store.
    const ServiceInstance::Reply before = call("/MailServer/userLogin.action", m_alice);
    m_service->stop();
    m_service = std::make_unique<ServiceInstance>(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
    const ServiceInstance::Reply after = call("/MailServer/userLogin.action", m_alice);
    QCOMPARE(after.status, 200);
    // The same private key after the restart means the master key file was read again, not made
    // anew.
    QCOMPARE(after.json.value(QStringLiteral("privateKey")), before.json.value(QStringLiteral("privateKey")));
    // The locks set in locksAndContactsPerUser are still there.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", m_alice).json.value(QStringLiteral("lockMailList")).toArray(),
             QJsonArray({QStringLiteral("20240101120000123"), QStringLiteral("uid-2")}));

    struct stat st;
    // The master key file is readable and writable only by its owner and holds exactly 32 bytes.
    QCOMPARE(::stat(QFile::encodeName(m_dir.filePath(QStringLiteral("master.key"))).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(32));
}

void tst_ServiceServer::badConfigurationRefused_data()
{
    // Each row sets one key to a bad value and names the text the log must then contain.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing certificate") << "Server/Certificate" << "/nonexistent/cert.pem" << "no PEM certificate";
    QTest::newRow("store URL") << "Store/Url" << "mysql://x" << "Store/Url";
    QTest::newRow("unreachable PostgreSQL") << "Store/Url" << "postgresql://u:p@localhost:1/db?host=/nonexistent" << "cannot open";
    // Values ending in ".key" are the file names prepared in the test's temporary directory.
    QTest::newRow("master key open to others") << "Keys/MasterKeyFile" << "open.key" << "open to others";
    // short.key holds 16 bytes, less than the 32 a master key needs and the 20 an enrollment
    // secret needs.
    QTest::newRow("master key of the wrong size") << "Keys/MasterKeyFile" << "short.key" << "exactly 32 bytes";
    QTest::newRow("enrollment secret open to others") << "Development/EnrollmentSecretFile" << "open.key" << "open to others";
    QTest::newRow("short enrollment secret") << "Development/EnrollmentSecretFile" << "short.key" << "at least 20";
    // Trusted proxies must be IP addresses; host names are refused at start.
    QTest::newRow("trusted proxy not an address") << "Server/TrustedProxies" << "balancer.local" << "not an IP address";
}

void tst_ServiceServer::badConfigurationRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile open(dir.filePath(QStringLiteral("open.key")));
    // open.key has the right size, but its permissions are widened for others, so only its mode is
    // wrong.
    QVERIFY(open.open(QIODevice::WriteOnly) && open.write(QByteArray(32, 'k')) == 32);
    open.close();
    open.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QFile shortKey(dir.filePath(QStringLiteral("short.key")));
    QVERIFY(shortKey.open(QIODevice::WriteOnly) && shortKey.write(QByteArray(16, 'k')) == 16);
    shortKey.close();
    shortKey.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // A fresh directory per row, with only the one bad key changed from the base settings.
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, dir.path());
    s.insert(key, value.endsWith(QLatin1String(".key")) ? dir.filePath(value) : value);
    ServiceInstance service(dir.path(), s, m_servers.caFile());
    // Start must fail, the process must exit non-zero and the log must name the problem.
    QVERIFY(!service.start());
    QVERIFY(service.exitCode() != 0);
    QVERIFY2(service.log().contains(message), qPrintable(service.log()));
}

// Each step that fails returns an empty token, so a caller needs only one check.
QByteArray tst_ServiceServer::boundUser(const QString &user, const QString &mailbox)
{
    const QByteArray token = enrollTrusted(user);
    if (token.isEmpty())
        return {};
    // Earlier cases may have sent codes to the same mailbox within the minute.
    ageSendLimits();
    const QStringList before = ServiceHarness::mailFiles(m_servers, mailbox);
    // The mailbox is a harness mailbox, and the code is read from it in the mail servers.
    if (call("/MailServer/getValidate.action?phoneNumberOrMail=" + mailbox.toUtf8(), token).status != 200)
        return {};
    const QString code = ServiceHarness::waitForCode(m_servers, mailbox, before);
    if (code.isEmpty())
        return {};
    const ServiceInstance::Reply bound = call(
        "/MailServer/validateUser.action?isSetMailOrPhone=0&phoneNumberOrMail=" + mailbox.toUtf8() + "&validateCode=" + code.toLatin1(),
        token);
    return bound.status == 200 ? token : QByteArray();
}

// Returns the first new mail containing the needle, or an empty string after 20 seconds.
QString tst_ServiceServer::waitForMail(const QString &mailbox, const QStringList &before, const QString &needle)
{
    // Compares file names only up to the first ':' because the flags written after it can change
    // once a mail is read, and the mail must still count as known.
    auto key = [](const QString &path) { return QFileInfo(path).fileName().section(QLatin1Char(':'), 0, 0); };
    QStringList known;
    for (const QString &path : before)
        known.append(key(path));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (const QString &path : ServiceHarness::mailFiles(m_servers, mailbox)) {
            if (known.contains(key(path)))
                continue;
            QFile file(path);
            // A file that cannot be opened yet is tried again on the next round.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            if (text.contains(needle))
                return text;
        }
        // Polls every 100 ms while processing events.
        QTest::qWait(100);
    }
    return {};
}

// Counts both successful and failed hand-offs, so a mail that failed still counts as an attempt.
int tst_ServiceServer::mailAttempts(const ServiceInstance &service)
{
    const QString log = service.log();
    return log.count(QLatin1String("code mail handed to")) + log.count(QLatin1String("code mail failed"));
}

// A second request for the same target leaves the earlier code valid; using one code spends all
// the codes of that target.
void tst_ServiceServer::liveCodeSurvivesAnotherRequest()
{
    // Someone else asking for a code for alice must not void the one she
    // holds.
    const QString alice = QStringLiteral("alice@test.local");
    // secondDeviceEnrollsWithMailedCode mailed alice a code moments earlier.
    ageSendLimits();
    QStringList before = ServiceHarness::mailFiles(m_servers, alice);
    QCOMPARE(call("/MailServer/enroll.action?op=start&userMail=alice@test.local", QByteArray()).status, 200);
    const QString first = ServiceHarness::waitForCode(m_servers, alice, before);
    QVERIFY(!first.isEmpty());
    // Refreshed so the second wait sees only the second mail.
    before = ServiceHarness::mailFiles(m_servers, alice);
    ageSendLimits();
    QCOMPARE(call("/MailServer/enroll.action?op=start&userMail=alice@test.local", QByteArray()).status, 200);
    const QString second = ServiceHarness::waitForCode(m_servers, alice, before);
    QVERIFY(!second.isEmpty());

    const QByteArray finish = "/MailServer/enroll.action?op=finish&userMail=alice@test.local&code=";
    // The first code still works after the second was sent.
    const ServiceInstance::Reply granted = call(finish + first.toLatin1(), QByteArray());
    QCOMPARE(granted.status, 200);
    // Used once: the codes of that target are spent with it.
    if (second != first)
        QCOMPARE(errorOf(call(finish + second.toLatin1(), QByteArray())), QStringLiteral("noValidCode"));
    // Revokes the extra device so alice's devices are as before.
    QCOMPARE(call("/MailServer/deviceManager.action?op=revokeCurrent", tokenOf(granted)).status, 200);
}

void tst_ServiceServer::clientAddressThroughTrustedProxies_data()
{
    // Each row is the direct peer, the X-Forwarded-For header and the client address the service
    // must count.
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("client");
    // The only trusted proxy in these rows.
    const QString proxy = QStringLiteral("10.0.0.2");
    QTest::newRow("direct peer") << "192.0.2.7" << QByteArray() << "192.0.2.7";
    QTest::newRow("untrusted peer's header ignored") << "192.0.2.7" << QByteArray("198.51.100.1") << "192.0.2.7";
    QTest::newRow("through the proxy") << proxy << QByteArray("198.51.100.1") << "198.51.100.1";
    QTest::newRow("client-chosen left part ignored") << proxy << QByteArray("203.0.113.9, 198.51.100.1") << "198.51.100.1";
    QTest::newRow("chain of trusted proxies") << proxy << QByteArray("198.51.100.1, 10.0.0.2") << "198.51.100.1";
    // An entry that is not an address ends the walk, so the proxy itself is counted.
    QTest::newRow("garbage stops the walk") << proxy << QByteArray("198.51.100.1, junk") << proxy;
    QTest::newRow("proxy without header") << proxy << QByteArray() << proxy;
    // An IPv4-mapped IPv6 peer is counted as its IPv4 address.
    QTest::newRow("IPv4-mapped peer") << "::ffff:192.0.2.7" << QByteArray() << "192.0.2.7";
    // IPv6 clients are counted by their /64 prefix, not by the full address.
    QTest::newRow("IPv6 counted per /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd" << QByteArray() << "2001:db8:1:2::/64";
}

void tst_ServiceServer::clientAddressThroughTrustedProxies()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, client);
    // Calls the static function directly, with no server running.
    QCOMPARE(ServiceServer::clientAddress(QHostAddress(peer), forwardedFor, {QHostAddress(QStringLiteral("10.0.0.2"))}),
             client);
}

void tst_ServiceServer::codeFloodHeldToLimits()
{
    // Enrollment starts need no login: a flood for distinct addresses from
    // many client addresses (behind a trusted balancer) gets no more code
    // mail out than the per-client and global limits allow.
    QTemporaryDir dir;
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, dir.path());
    s.insert(QStringLiteral("Server/TrustedProxies"), QStringLiteral("127.0.0.1"));
    s.insert(QStringLiteral("Codes/SendsPerClientPerHour"), QStringLiteral("3"));
    s.insert(QStringLiteral("Codes/SendsPerHour"), QStringLiteral("10"));
    ServiceInstance service(dir.path(), s, m_servers.caFile());
    QVERIFY2(service.start(), qPrintable(service.log()));

    // Returns 1 for a granted start, 0 for a tooManyCodes refusal and -1 for any other reply; each
    // call uses a new address so the per-target limit never applies.
    auto start = [&service](int client, int n) {
        const QByteArray request = "GET /MailServer/enroll.action?op=start&userMail=flood-" + QByteArray::number(client)
            + "-" + QByteArray::number(n) + "@test.local HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "X-Forwarded-For: 203.0.113.77, 198.51.100." + QByteArray::number(client) + "\r\n\r\n";
        const ServiceInstance::Reply reply = service.raw(request);
        if (reply.status != 200 && (reply.status != 429 || errorOf(reply) != QLatin1String("tooManyCodes")))
            return -1;
        return reply.status == 200 ? 1 : 0;
    };
    // One client: three codes an hour, whatever the addresses.
    int granted = 0;
    for (int n = 0; n < 6; ++n) {
        // Client 200 makes six starts, and three pass the per-client limit of three.
        const int one = start(200, n);
        QVERIFY(one >= 0);
        granted += one;
    }
    QCOMPARE(granted, 3);
    // Many clients: ten codes an hour for the whole service.
    for (int n = 0; n < 6; ++n) {
        // 25 clients times six starts make 150 requests; with the 3 already granted, the global
        // limit of 10 lets 7 more through.
        for (int client = 0; client < 25; ++client) {
            const int one = start(client, n);
            QVERIFY(one >= 0);
            granted += one;
        }
    }
    QCOMPARE(granted, 10);
    // Every granted start hands one mail to the sink, and no more.
    QTRY_COMPARE_WITH_TIMEOUT(mailAttempts(service), granted, 60000);
    service.stop();
    // After stop the count is unchanged, so no refused start sent mail later.
    QCOMPARE(mailAttempts(service), granted);
}

void tst_ServiceServer::codesLimitedPerUser()
{
    // One token cannot spray codes over many targets.
    const QByteArray hank = enrollTrusted(QStringLiteral("hank@test.local"));
    QVERIFY(!hank.isEmpty());
    // hank's first phone code is sent; the phone script records it like the others.
    QCOMPARE(call("/MailServer/getValidate.action?phoneNumberOrMail=%2B8613900000001", hank).status, 200);
    // A second target from the same user within the minute is refused.
    const ServiceInstance::Reply other = call("/MailServer/getValidate.action?phoneNumberOrMail=%2B8613900000002", hank);
    QCOMPARE(other.status, 429);
    QCOMPARE(errorOf(other), QStringLiteral("tooManyCodes"));
    QVERIFY(other.json.value(QStringLiteral("retryAfter")).toInt() > 0);
}

void tst_ServiceServer::bindingChangeNeedsProof()
{
    const QString carol = QStringLiteral("carol@test.local");
    // frank is bound to the carol mailbox, so notices about his binding arrive there.
    const QByteArray frank = boundUser(QStringLiteral("frank@test.local"), carol);
    QVERIFY2(!frank.isEmpty(), qPrintable(m_service->log()));
    const QByteArray lock = "/MailServer/lockMailManager.action?op=";
    // frank's first security code needs no proof.
    QCOMPARE(call(lock + "setUserSafeCode&safeCode=1357", frank).status, 200);

    // A token alone (a lost device) cannot move the binding away...
    ageSendLimits();
    const QByteArray phone = "%2B8613700000001";
    QCOMPARE(call("/MailServer/getValidate.action?phoneNumberOrMail=" + phone, frank).status, 200);
    QByteArray code;
    // Scans all lines and keeps the last one for this number, since other numbers are in the file
    // too.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        QFile file(m_phoneFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("+8613700000001 "))
                code = line.mid(15).trimmed();
        }
        return !code.isEmpty();
    }()), 10000);
    const QByteArray change = "/MailServer/validateUser.action?isSetMailOrPhone=0&phoneNumberOrMail=" + phone + "&validateCode=" + code;
    // With a security code set, a valid phone code alone cannot change the binding, and the
    // refusal leaves the code usable.
    QCOMPARE(errorOf(call(change, frank)), QStringLiteral("proofRequired"));
    // The binding is still the mail address.
    QCOMPARE(call("/MailServer/userLogin.action", frank).json.value(QStringLiteral("phone")).toString(), carol);
    // ...nor set a new security code through the reset path.
    QCOMPARE(errorOf(call(lock + "setUserSafeCode&safeCode=0000", frank)), QStringLiteral("proofRequired"));

    // With the security code entered it can, and the old binding is told.
    const QStringList before = ServiceHarness::mailFiles(m_servers, carol);
    // Entering the security code gives the proof the change needs.
    QCOMPARE(call(lock + "validSafeCode&safeCode=1357", frank).status, 200);
    // The same phone code refused before now succeeds.
    QCOMPARE(call(change, frank).status, 200);
    QCOMPARE(call("/MailServer/userLogin.action", frank).json.value(QStringLiteral("phone")).toString(),
             QStringLiteral("+8613700000001"));
    // The old binding gets a notice mail about the change.
    QVERIFY2(!waitForMail(carol, before, QStringLiteral("Subject: Your binding account was changed")).isEmpty(),
             qPrintable(m_service->log()));
    // The proof was used up.
    QCOMPARE(errorOf(call(lock + "setUserSafeCode&safeCode=0000", frank)), QStringLiteral("proofRequired"));
}

void tst_ServiceServer::safeCodeBlocksGrowAndAreTold()
{
    const QString carol = QStringLiteral("carol@test.local");
    // gina is bound to carol so block notices arrive in that mailbox.
    const QByteArray gina = boundUser(QStringLiteral("gina@test.local"), carol);
    QVERIFY2(!gina.isEmpty(), qPrintable(m_service->log()));
    const QByteArray path = "/MailServer/lockMailManager.action?op=validSafeCode&safeCode=";
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=2580", gina).status, 200);
    // Four wrong entries each get 403, and the fifth must be a 429; returns its retryAfter, or -1
    // if any step differs.
    auto blockAfterFiveWrong = [&] {
        for (int i = 0; i < 4; ++i) {
            if (call(path + "0000", gina).status != 403)
                return -1;
        }
        const ServiceInstance::Reply blocked = call(path + "0000", gina);
        return blocked.status == 429 ? blocked.json.value(QStringLiteral("retryAfter")).toInt() : -1;
    };
    // Moves gina's block window far back so the block is over; the escalation still carries on to
    // the next block.
    auto endBlock = [&] {
        return m_store->run(QStringLiteral("UPDATE rate_limits SET window_start = 1 WHERE limit_key = ?"),
                            {QStringLiteral("safe-code:gina@test.local")});
    };

    const QStringList before = ServiceHarness::mailFiles(m_servers, carol);
    // The first block lasts 900 seconds and mails a notice to the bound address.
    QCOMPARE(blockAfterFiveWrong(), 900);
    QVERIFY2(!waitForMail(carol, before, QStringLiteral("Subject: Your security code was entered wrongly too often")).isEmpty(),
             qPrintable(m_service->log()));

    // The next block is longer, and the one after longer still.
    QVERIFY(endBlock());
    // Each new block is longer: 900, then 3600, then 14400 seconds.
    QCOMPARE(blockAfterFiveWrong(), 3600);
    QVERIFY(endBlock());
    QCOMPARE(blockAfterFiveWrong(), 4 * 3600);
    // A right code starts the count afresh.
    QVERIFY(endBlock());
    // A right code after a block resets the escalation, so the next block is back to 900.
    QCOMPARE(call(path + "2580", gina).status, 200);
    QCOMPARE(blockAfterFiveWrong(), 900);
}

void tst_ServiceServer::safeCodeHashKeyedWithMasterKey()
{
    const QByteArray ivy = enrollTrusted(QStringLiteral("ivy@test.local"));
    QVERIFY(!ivy.isEmpty());
    QCOMPARE(call("/MailServer/lockMailManager.action?op=setUserSafeCode&safeCode=4711", ivy).status, 200);
    bool ok = false;
    // Reads the stored hash directly from the store.
    const QString stored = m_store->safeCodeHash(QStringLiteral("ivy@test.local"), &ok);
    QVERIFY(ok && !stored.isEmpty());
    QFile keyFile(m_dir.filePath(QStringLiteral("master.key")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The key is read from the file the service made at first start.
    const MasterKey key = MasterKey::fromBytes(keyFile.readAll());
    // The right code verifies only with the master key and the user's address.
    QVERIFY(SecretHash::verifySafeCode(key, QStringLiteral("ivy@test.local"), QStringLiteral("4711"), stored));
    // The store alone does not tell the code: another key, another user or
    // the plain slow hash do not confirm even the right one.
    const MasterKey other = MasterKey::fromBytes(QByteArray(MasterKey::Size, 'x'));
    QVERIFY(!SecretHash::verifySafeCode(other, QStringLiteral("ivy@test.local"), QStringLiteral("4711"), stored));
    // The same code under another address does not verify, so the address is part of the hash
    // input.
    QVERIFY(!SecretHash::verifySafeCode(key, QStringLiteral("gina@test.local"), QStringLiteral("4711"), stored));
    // The stored hash has four '$'-separated parts, the first naming its scheme.
    QStringList parts = stored.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    parts[0] = QStringLiteral("pbkdf2-sha256");
    // Renaming the scheme to the plain slow hash does not verify, so the stored value is not such
    // a hash.
    QVERIFY(!SecretHash::verifySafeCode(key, QStringLiteral("ivy@test.local"), QStringLiteral("4711"), parts.join(QLatin1Char('$'))));

    if (m_store->kind() == ServiceStore::Sqlite) {
        struct stat st;
        // The database file and its -wal and -shm companions must all exist and be private to the
        // owner.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QByteArray file = QFile::encodeName(m_dir.filePath(QStringLiteral("store.sqlite"))) + suffix;
            QCOMPARE(::stat(file.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
    }
}

void tst_ServiceServer::devicesListedRevokedAndExpired()
{
    const QString jack = QStringLiteral("jack@test.local");
    // jack's first device comes from enrollment; the other two are inserted straight into the
    // store.
    const QByteArray first = enrollTrusted(jack);
    QVERIFY(!first.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray second = "c2Vjb25kLWRldmljZS10b2tlbi1vZi1qYWNrLXRlc3Q";
    const QByteArray idle = "aWRsZS1kZXZpY2UtdG9rZW4tb2YtamFjay10ZXN0aW5n";
    // The time given to addToken decides expiry: a day ago is fine, 400 days ago is not.
    QVERIFY(m_store->addToken(SecretHash::tokenHash(second), jack, now - 86400));
    QVERIFY(m_store->addToken(SecretHash::tokenHash(idle), jack, now - 400 * 86400));
    // Made long ago but used lately: still good.
    QVERIFY(m_store->run(QStringLiteral("UPDATE tokens SET created_at = ? WHERE token_hash = ?"),
                         {now - 400 * 86400, SecretHash::tokenHash(second)}));

    const QByteArray devices = "/MailServer/deviceManager.action?op=";
    const ServiceInstance::Reply list = call(devices + "list", first);
    QCOMPARE(list.status, 200);
    const QJsonArray rows = list.json.value(QStringLiteral("deviceList")).toArray();
    // Three devices, whichever state they are in.
    QCOMPARE(rows.size(), 3);
    QString secondId;
    int current = 0;
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        // A device id has a fixed length and is a prefix of the token's hash.
        QCOMPARE(o.value(QStringLiteral("deviceId")).toString().size(), ServiceStore::DeviceIdLength);
        current += o.value(QStringLiteral("current")).toString() == QLatin1String("1");
        if (SecretHash::tokenHash(second).startsWith(o.value(QStringLiteral("deviceId")).toString()))
            secondId = o.value(QStringLiteral("deviceId")).toString();
    }
    // Exactly one row is marked as the device making the request.
    QCOMPARE(current, 1);
    QVERIFY(!secondId.isEmpty());

    // A token unused for longer than Tokens/IdleDays is refused and gone.
    QCOMPARE(errorOf(call(devices + "list", idle)), QStringLiteral("tokenExpired"));
    QCOMPARE(errorOf(call(devices + "list", idle)), QStringLiteral("unknownToken"));

    // Another user cannot revoke jack's device; jack can.
    QCOMPARE(errorOf(call(devices + "revoke&deviceId=" + secondId.toLatin1(), m_bob)), QStringLiteral("noSuchDevice"));
    QCOMPARE(call("/MailServer/lockMailManager.action?op=list", second).status, 200);
    QCOMPARE(call(devices + "revoke&deviceId=" + secondId.toLatin1(), first).status, 200);
    QCOMPARE(errorOf(call("/MailServer/lockMailManager.action?op=list", second)), QStringLiteral("unknownToken"));
    // revokeCurrent ends the token that sends it.
    QCOMPARE(call(devices + "revokeCurrent", first).status, 200);
    QCOMPARE(errorOf(call("/MailServer/lockMailManager.action?op=list", first)), QStringLiteral("unknownToken"));
}

void tst_ServiceServer::frequentReadsKeepTheTokenRules()
{
    // userLogin and the lock list read the token with their answer; the
    // token's expiry, its use record and the empty cases hold as elsewhere.
    const QString kim = QStringLiteral("kim@test.local");
    // kim's tokens are made here, and each idle one serves one path.
    const QByteArray token = enrollTrusted(kim);
    QVERIFY(!token.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray idleA = "aWRsZS10b2tlbi1vbmUtb2Yta2ltLWZvci10ZXN0aW5nLXg";
    const QByteArray idleB = "aWRsZS10b2tlbi10d28tb2Yta2ltLWZvci10ZXN0aW5nLXk";
    const QByteArray stale = "c3RhbGUtdG9rZW4tb2Yta2ltLXVzZWQtZGF5cy1hZ28teno";
    QVERIFY(m_store->addToken(SecretHash::tokenHash(idleA), kim, now - 400 * 86400));
    // Each path gets its own idle token because the first use deletes it.
    QVERIFY(m_store->addToken(SecretHash::tokenHash(idleB), kim, now - 400 * 86400));
    // Three days unused is within the idle limit.
    QVERIFY(m_store->addToken(SecretHash::tokenHash(stale), kim, now - 3 * 86400));

    const QByteArray login = "/MailServer/userLogin.action?userMail=kim@test.local";
    const QByteArray list = "/MailServer/lockMailManager.action?op=list";
    for (const QByteArray &path : {login, list}) {
        const QByteArray idle = path == login ? idleA : idleB;
        QCOMPARE(errorOf(call(path, idle)), QStringLiteral("tokenExpired"));
        QCOMPARE(errorOf(call(path, idle)), QStringLiteral("unknownToken"));
    }
    // userLogin too refuses a userMail other than the token's user.
    QCOMPARE(errorOf(call("/MailServer/userLogin.action?userMail=bob@test.local", token)), QStringLiteral("foreignUser"));

    // No locks yet: an empty list, not a list of one empty id.
    const ServiceInstance::Reply empty = call(list, stale);
    QCOMPARE(empty.status, 200);
    // The body is compact JSON with its keys in alphabetical order, and no locks give an empty
    // array.
    QCOMPARE(empty.body, QByteArray("{\"isSuccess\":false,\"lockMailList\":[],\"returnValue\":false}"));
    // The use of a token unused for days is recorded.
    const qint64 used = m_store->scalar(QStringLiteral("SELECT last_used_at FROM tokens WHERE token_hash = ?"),
                                        {SecretHash::tokenHash(stale)})
                            .toLongLong();
    QVERIFY(used >= now);

    // Ids are sent as k-2,k-1 and listed sorted as k-1, k-2.
    QCOMPARE(call("/MailServer/lockMailManager.action?op=lockMail&mailId=k-2,k-1", token).status, 200);
    QCOMPARE(call(list, token).body, QByteArray("{\"isSuccess\":false,\"lockMailList\":[\"k-1\",\"k-2\"],\"returnValue\":false}"));
    const ServiceInstance::Reply keys = call(login, token);
    QCOMPARE(keys.status, 200);
    // The login body begins with phone set to an empty string, then the private key.
    QVERIFY(keys.body.startsWith("{\"isSuccess\":false,\"phone\":\"\",\"privateKey\":\""));
}

void tst_ServiceServer::perUserQuotasRefuseClearly()
{
    // A separate instance whose quotas are low enough to reach.
    QTemporaryDir dir;
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, dir.path());
    s.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    s.insert(QStringLiteral("Quotas/LocksPerUser"), QStringLiteral("3"));
    s.insert(QStringLiteral("Quotas/ContactsPerUser"), QStringLiteral("2"));
    // The numbered calls are kim's requests; the twelfth passes and the thirteenth is refused, so
    // the enrollment that made the token does not count.
    s.insert(QStringLiteral("Quotas/RequestsPerMinute"), QStringLiteral("12"));
    ServiceInstance service(dir.path(), s, m_servers.caFile());
    QVERIFY2(service.start(), qPrintable(service.log()));
    const QByteArray kim = tokenOf(service.get("/MailServer/enroll.action?op=finish&userMail=kim@test.local"));
    const QByteArray lee = tokenOf(service.get("/MailServer/enroll.action?op=finish&userMail=lee@test.local"));
    QVERIFY(!kim.isEmpty() && !lee.isEmpty());

    const QByteArray lock = "/MailServer/lockMailManager.action?op=";
    // Two locks out of three allowed.
    QCOMPARE(service.get(lock + "lockMail&mailId=a,b", kim).status, 200);                        // 1
    // c and d would make four, so the call is refused whole, as the unchanged list confirms.
    const ServiceInstance::Reply over = service.get(lock + "lockMail&mailId=c,d", kim);           // 2
    QCOMPARE(over.status, 403);
    QCOMPARE(errorOf(over), QStringLiteral("lockQuotaExceeded"));
    QCOMPARE(service.get(lock + "list", kim).json.value(QStringLiteral("lockMailList")).toArray(), // 3
             QJsonArray({QStringLiteral("a"), QStringLiteral("b")}));
    // Ids locked already do not count twice.
    QCOMPARE(service.get(lock + "lockMail&mailId=a,c", kim).status, 200);                        // 4

    const QByteArray add = "/MailServer/friendManager.action?op=add&friendNickName=x&important=0&friendMail=";
    QCOMPARE(service.get(add + "x1@test.local", kim).status, 200);                                // 5
    QCOMPARE(service.get(add + "x2@test.local", kim).status, 200);                                // 6
    // A third contact goes over the quota of two.
    const ServiceInstance::Reply full = service.get(add + "x3@test.local", kim);                  // 7
    QCOMPARE(errorOf(full), QStringLiteral("contactQuotaExceeded"));
    QCOMPARE(service.get("/MailServer/friendManager.action?op=select", kim)                       // 8
                 .json.value(QStringLiteral("friendList")).toArray().size(), 2);

    for (int i = 9; i <= 12; ++i)
        QCOMPARE(service.get(lock + "list", kim).status, 200);
    // The thirteenth request within the minute is refused with a retry time.
    const ServiceInstance::Reply limited = service.get(lock + "list", kim);
    QCOMPARE(limited.status, 429);
    QCOMPARE(errorOf(limited), QStringLiteral("tooManyRequests"));
    QVERIFY(limited.json.value(QStringLiteral("retryAfter")).toInt() > 0);
    // The request limit is per user: lee is still served.
    QCOMPARE(service.get(lock + "list", lee).status, 200);
}

void tst_ServiceServer::enrollmentNeedsTheSecret()
{
    // A service of one profile on a shared machine: other local users reach
    // its port but cannot read the secret, so they cannot enroll.
    QTemporaryDir dir;
    // 32 characters, over the minimum of 20 that badConfigurationRefused checks.
    const QByteArray secret = "q8Zt1v0XwB3yN6eR5mK2pL9sA4dF7hJc";
    QFile file(dir.filePath(QStringLiteral("enroll.secret")));
    // Written with a trailing newline, which the exact-secret request below still matches.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(secret + "\n") > 0);
    file.close();
    // The secret file must be private to its owner, as badConfigurationRefused shows.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QMap<QString, QString> s = ServiceInstance::baseSettings(m_servers, dir.path());
    s.insert(QStringLiteral("Development/TrustFirstEnrollment"), QStringLiteral("true"));
    s.insert(QStringLiteral("Development/EnrollmentSecretFile"), file.fileName());
    ServiceInstance service(dir.path(), s, m_servers.caFile());
    QVERIFY2(service.start(), qPrintable(service.log()));

    const QByteArray finish = "/MailServer/enroll.action?op=finish&userMail=mia@test.local";
    // Even with trust-first on, finishing without the secret is refused.
    QCOMPARE(errorOf(service.get(finish)), QStringLiteral("enrollmentSecretRequired"));
    // One character short is refused like no secret at all.
    QCOMPARE(errorOf(service.get(finish + "&enrollSecret=" + secret.left(31))), QStringLiteral("enrollmentSecretRequired"));
    // Starting a mailed enrollment needs the secret too.
    QCOMPARE(errorOf(service.get("/MailServer/enroll.action?op=start&userMail=mia@test.local")),
             QStringLiteral("enrollmentSecretRequired"));
    const ServiceInstance::Reply granted = service.get(finish + "&enrollSecret=" + secret);
    QCOMPARE(granted.status, 200);
    QCOMPARE(service.get("/MailServer/lockMailManager.action?op=list", tokenOf(granted)).status, 200);
    service.stop();
    // The secret never appears in the log.
    QVERIFY(!service.log().contains(QString::fromLatin1(secret)));
}

void tst_ServiceServer::unkeyedHashesKeyedAtStart()
{
    // A store of an earlier version holds unkeyed hashes: they are keyed at
    // start, and the codes behind them keep working.
    const QByteArray nora = enrollTrusted(QStringLiteral("nora@test.local"));
    QVERIFY(!nora.isEmpty());
    const QString unkeyed = SecretHash::unkeyedSafeCodeHash(QStringLiteral("8642"));
    // The unkeyed hash of 8642 is written straight into the store.
    QVERIFY(m_store->setSafeCode(QStringLiteral("nora@test.local"), unkeyed));
    m_service->stop();
    m_service = std::make_unique<ServiceInstance>(m_dir.path(), settings(), m_servers.caFile());
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
    // At start the service finds the unkeyed hash and says so in the log.
    QVERIFY(m_service->log().contains(QLatin1String("security-code hashes keyed with the master key")));

    bool ok = false;
    const QString wrapped = m_store->safeCodeHash(QStringLiteral("nora@test.local"), &ok);
    QVERIFY(ok);
    // After start the hash is held in a wrapped form keyed with the master key.
    QVERIFY(wrapped.startsWith(QLatin1String("pbkdf2-sha256-hmac$")));
    const QByteArray path = "/MailServer/lockMailManager.action?op=validSafeCode&safeCode=";
    // Both the wrong code and the right one are checked against the wrapped form.
    QCOMPARE(call(path + "1111", nora).status, 403);
    QCOMPARE(call(path + "8642", nora).status, 200);
    // A right code moves it on to the form new codes get.
    QVERIFY(m_store->safeCodeHash(QStringLiteral("nora@test.local"), &ok).startsWith(QLatin1String("hmac-pbkdf2-sha256$")));
    QCOMPARE(call(path + "8642", nora).status, 200);
}

// Builds main with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_ServiceServer)
#include "tst_ServiceServer.moc"

void tst_ServiceServer::keyDirectoryTakesOnlyOwnPublicKeys_data()
{
    // Rows run in order: the accepted publish and backup rows store alice's key and backup, which
    // keyDirectoryServesWhatWasKept reads.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("who"); // 0: no token, 1: alice, 3: bob
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // A QVERIFY failure here fails the data function, so no row runs with empty keys.
    const DirectoryKeys &k = directoryKeys();
    QVERIFY(!k.alice.publicKey.isEmpty() && !k.bob.publicKey.isEmpty() && !k.backup.isEmpty());
    const QByteArray publish = "/MailServer/keyDirectory.action?op=publish&publicKey=";
    const QByteArray backup = "/MailServer/keyDirectory.action?op=backup&backup=";
    // The binary form of alice's public key.
    const QByteArray alicePublic = urlBase64(OpenPgpEngine::binaryPublicKey(k.alice.publicKey));
    QTest::newRow("own public key") << publish + alicePublic << 1 << 200 << QString();
    // The armoured text form is accepted too.
    QTest::newRow("own key as armored text") << publish + urlBase64(k.alice.publicKey) << 1 << 200 << QString();
    // A key is accepted only for the token's own user, so bob cannot publish alice's key.
    QTest::newRow("alice's key with bob's token") << publish + alicePublic << 3 << 400 << "badOpenPgpKey";
    // Naming alice with bob's token is refused as foreignUser with 401.
    QTest::newRow("bob's token naming alice") << publish + alicePublic + "&userMail=alice@test.local" << 3 << 401 << "foreignUser";
    QTest::newRow("no token") << publish + alicePublic << 0 << 401 << "missingToken";
    // A secret key is never stored, even the user's own.
    QTest::newRow("secret key") << publish + urlBase64(k.alice.secretKey) << 1 << 400 << "badOpenPgpKey";
    // Two keys concatenated are refused.
    QTest::newRow("two keys") << publish + urlBase64(k.alice.publicKey + k.bob.publicKey) << 1 << 400 << "badOpenPgpKey";
    QTest::newRow("no key at all") << publish + urlBase64(QByteArray(300, 'k')) << 1 << 400 << "badOpenPgpKey";
    // '.' is not in the Base64url alphabet.
    QTest::newRow("not base64url") << publish + "abc.def" << 1 << 400 << "badEncoding";
    // Exactly at the limit passes the size check and fails only as not a key.
    QTest::newRow("key at the size limit") << publish + urlBase64(QByteArray(ServiceServer::MaxOpenPgpKeyBytes, 'k')) << 1 << 400 << "badOpenPgpKey";
    // Three bytes over add one Base64 group, and the size is refused with 413 before any parsing.
    QTest::newRow("key over the size limit") << publish + urlBase64(QByteArray(ServiceServer::MaxOpenPgpKeyBytes + 3, 'k')) << 1 << 413 << "keyTooLarge";
    QTest::newRow("missing publicKey") << QByteArray("/MailServer/keyDirectory.action?op=publish") << 1 << 400 << "missingParameter";
    // A backup must be passphrase-encrypted; a bare secret key or a public key is refused.
    QTest::newRow("backup that is a bare secret key") << backup + urlBase64(k.alice.secretKey) << 1 << 400 << "badKeyBackup";
    QTest::newRow("backup that is a public key") << backup + urlBase64(k.alice.publicKey) << 1 << 400 << "badKeyBackup";
    QTest::newRow("backup over the size limit") << backup + urlBase64(QByteArray(ServiceServer::MaxKeyBackupBytes + 3, 'b')) << 1 << 413 << "keyTooLarge";
    // alice's accepted backup is what op=restore returns later.
    QTest::newRow("backup encrypted with a passphrase") << backup + urlBase64(k.backup) << 1 << 200 << QString();
    // bob never stored a backup.
    QTest::newRow("restore without a backup") << QByteArray("/MailServer/keyDirectory.action?op=restore") << 3 << 404 << "noKeyBackup";
    QTest::newRow("lookup of an unpublished address") << QByteArray("/MailServer/keyDirectory.action?op=lookup&peerMail=nobody@test.local") << 1 << 404 << "noOpenPgpKey";
    QTest::newRow("lookup without peerMail") << QByteArray("/MailServer/keyDirectory.action?op=lookup") << 1 << 400 << "missingParameter";
    QTest::newRow("unknown op") << QByteArray("/MailServer/keyDirectory.action?op=delete") << 1 << 404 << "unknownOp";
}

void tst_ServiceServer::keyDirectoryTakesOnlyOwnPublicKeys()
{
    QFETCH(QByteArray, target);
    QFETCH(int, who);
    QFETCH(int, status);
    QFETCH(QString, error);
    // who maps to alice for 1, bob for 3 and no token otherwise.
    const ServiceInstance::Reply reply = call(target, who == 1 ? m_alice : who == 3 ? m_bob : QByteArray());
    QCOMPARE(reply.status, status);
    QCOMPARE(errorOf(reply), error);
}

void tst_ServiceServer::keyDirectoryServesWhatWasKept()
{
    const DirectoryKeys &k = directoryKeys();
    // Bob finds alice's key, and only its public part, whatever was refused
    // on the way.
    ServiceInstance::Reply reply = call("/MailServer/keyDirectory.action?op=lookup&peerMail=ALICE@test.local", m_bob);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value(QStringLiteral("fingerprint")).toString(), k.alice.fingerprint);
    const QByteArray served = reply.json.value(QStringLiteral("publicKey")).toString().toLatin1();
    // The served key carries alice's fingerprint and no secret part.
    QCOMPARE(OpenPgpEngine::fingerprintOf(served), k.alice.fingerprint);
    QVERIFY(!OpenPgpEngine::hasSecret(served));

    // The backup comes back to alice as she sent it, to nobody else.
    reply = call("/MailServer/keyDirectory.action?op=restore", m_alice);
    QCOMPARE(reply.status, 200);
    // The backup returns as Base64url and decodes to exactly the bytes sent.
    QCOMPARE(QByteArray::fromBase64(reply.json.value(QStringLiteral("backup")).toString().toLatin1(),
                                    QByteArray::Base64UrlEncoding),
             k.backup);
    // bob naming alice is refused with 401.
    QCOMPARE(call("/MailServer/keyDirectory.action?op=restore&userMail=alice@test.local", m_bob).status, 401);

    // Nothing of the secret key is kept in the clear.
    QSqlQuery rows(m_store->database());
    // No stored key row contains a secret key.
    QVERIFY(rows.exec(QStringLiteral("SELECT key_data FROM openpgp_keys")));
    while (rows.next())
        QVERIFY(!OpenPgpEngine::hasSecret(rows.value(0).toString().toLatin1()));
}

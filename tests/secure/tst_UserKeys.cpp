/*
 * Tests UserKeys against an HttpsTestServer whose handler answers every request with m_reply. A
 * granted reply replaces the stored public and private key texts, which are Base64-decoded with CR
 * LF removed, and writes the reply's phone into the account's bindingaccount column. Any other
 * reply leaves keys and binding as they were. The profile persists across tests, and later tests
 * rely on accounts made by earlier ones, so the order matters. init clears the recorded requests
 * so each test counts only its own.
 */
#include "HttpsTestServer.h"
#include "app/ClientEnvironment.h"
#include "TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/AccountSettings.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "secure/SecureService.h"
#include "secure/UserKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

class tst_UserKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void grantedReplySetsKeysAndBinding();
    void otherRepliesKeepKeys_data();
    void otherRepliesKeepKeys();
    void emptyAddressMeansFirstAccount();
    void noAccountNoRequest();

private:
    bool request(const QString &address, bool *granted = nullptr);
    void makeAccount(const QString &address);

    TestProfile m_profile;
    HttpsTestServer m_server;
    QByteArray m_reply;
};

namespace {

QString b64(const QString &text)
{
    // Encodes the UTF-8 bytes as Base64, the form the service sends key texts in.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QByteArray grantedReply(const QString &publicKey, const QString &privateKey, const QString &phone)
{
    // isSuccess false is what UserKeys takes as granted. It is the reply's only false, so the
    // "refused" row can flip it with a plain text replace.
    return QJsonDocument(QJsonObject{{"isSuccess", false},
                                     {"publicKey", b64(publicKey)},
                                     {"privateKey", b64(privateKey)},
                                     {"phone", phone}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

void tst_UserKeys::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // The handler reads m_reply when each request arrives, so tests set m_reply before calling
    // request.
    m_server.setHandler([this](const HttpsTestServer::Request &) { return m_reply; });
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_server.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_server.caFile());
}

void tst_UserKeys::init()
{
    m_server.requests.clear();
}

void tst_UserKeys::makeAccount(const QString &address)
{
    AccountSettings settings;
    settings.mailaddress = address;
    settings.mailtype = QStringLiteral("POP");
    settings.recserver = QStringLiteral("pop.example.org");
    settings.recport = QStringLiteral("110");
    settings.sendserver = QStringLiteral("smtp.example.org");
    settings.sendport = QStringLiteral("25");
    getUserAccountInfo accounts;
    QVERIFY2(accounts.createAccount(settings), qPrintable(accounts.lastError()));
}

bool tst_UserKeys::request(const QString &address, bool *granted)
{
    // Each call builds a fresh UserKeys and waits up to 20 seconds for its signal; a timeout
    // returns false. The signal's first argument is the granted flag.
    UserKeys keys(ClientEnvironment::fromConfig());
    QSignalSpy replied(&keys, &UserKeys::signalUserKeysReplied);
    keys.requestUserKeys(address);
    if (!replied.wait(20000))
        return false;
    if (granted)
        *granted = replied.at(0).at(0).toBool();
    // The reply goes once read; the thread's access object stays for the next.
    return QTest::qWaitFor(
        [] { return SecureService::accessForThisThread()->findChildren<QNetworkReply *>().isEmpty(); }, 5000);
}

void tst_UserKeys::grantedReplySetsKeysAndBinding()
{
    const QString address = QStringLiteral("keys+one@example.org");
    makeAccount(address);
    // The binding set here must appear as userPhone in the request, and the granted reply must
    // then replace it.
    AccountSettingsStore(address).setBindingAccount(QStringLiteral("13900000000"));

    // The service's PEM writer breaks lines with CR LF; the key texts hold none.
    m_reply = grantedReply(QStringLiteral("PUB1\r\nPUB2\r\n"), QStringLiteral("PRIV1\r\nPRIV2\r\n"),
                           QStringLiteral("13811112222"));
    bool granted = false;
    QVERIFY(request(address, &granted));
    QVERIFY(granted);
    QCOMPARE(UserKeys::publicKeyText(), QStringLiteral("PUB1PUB2"));
    QCOMPARE(UserKeys::privateKeyText(), QStringLiteral("PRIV1PRIV2"));

    QCOMPARE(m_server.requests.size(), 1);
    const HttpsTestServer::Request &r = m_server.requests.first();
    QCOMPARE(r.path(), QByteArray("/MailServer/userLogin.action"));
    const QList<QPair<QString, QString>> query{
        {"userMail", address}, {"userPhone", "13900000000"}, {"userDeviceId", ""}, {"deviceType", "2"}};
    QCOMPARE(r.query(), query);

    QCOMPARE(TestProfile::column(address, QString::fromLatin1(getUserAccountInfo::SettingsTable),
                                                   QStringLiteral("bindingaccount")),
             QStringLiteral("13811112222"));
}

void tst_UserKeys::otherRepliesKeepKeys_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("granted");
    // The rows cover a refusal with isSuccess true, a non-JSON page, JSON with no isSuccess field,
    // and a grant with an empty phone.
    QTest::newRow("refused") << grantedReply("X", "Y", "1").replace("false", "true") << false;
    QTest::newRow("not-json") << QByteArray("<html>maintenance</html>") << false;
    QTest::newRow("no-verdict") << QByteArray(R"({"publicKey":"","privateKey":""})") << false;
    // Granted without a phone: the keys change, the binding stays.
    QTest::newRow("granted-without-phone") << grantedReply("NEWPUB", "NEWPRIV", "") << true;
}

void tst_UserKeys::otherRepliesKeepKeys()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, granted);
    const QString address = QStringLiteral("keys-two@example.org");
    // The account list outlives each data row, so the account is made only on the first row.
    if (!getUserAccountInfo().loadAccountList().contains(address))
        makeAccount(address);
    // This first grant installs known old keys and a known binding, so the second reply can be
    // checked against them.
    m_reply = grantedReply("OLDPUB", "OLDPRIV", "13700000000");
    QVERIFY(request(address));

    m_reply = reply;
    // Starting at the opposite of the expected value means the comparison passes only if request
    // wrote the signal's flag.
    bool wasGranted = !granted;
    QVERIFY(request(address, &wasGranted));
    QCOMPARE(wasGranted, granted);
    QCOMPARE(UserKeys::publicKeyText(), granted ? QStringLiteral("NEWPUB") : QStringLiteral("OLDPUB"));
    QCOMPARE(UserKeys::privateKeyText(), granted ? QStringLiteral("NEWPRIV") : QStringLiteral("OLDPRIV"));
    QCOMPARE(TestProfile::column(address, QString::fromLatin1(getUserAccountInfo::SettingsTable),
                                                   QStringLiteral("bindingaccount")),
             QStringLiteral("13700000000"));
}

void tst_UserKeys::emptyAddressMeansFirstAccount()
{
    // Accounts were made above; the list file starts with an empty line.
    const QString first = getUserAccountInfo().loadAccountList().value(0);
    QCOMPARE(first, QStringLiteral("keys+one@example.org"));
    m_reply = grantedReply("P", "Q", "13600000000");
    // An empty address must be resolved to the first listed account: it is sent as userMail, and
    // its binding is updated.
    QVERIFY(request(QString()));
    QCOMPARE(m_server.requests.size(), 1);
    QCOMPARE(m_server.requests.first().queryValue("userMail"), first);
    QCOMPARE(TestProfile::column(first, QString::fromLatin1(getUserAccountInfo::SettingsTable),
                                                   QStringLiteral("bindingaccount")),
             QStringLiteral("13600000000"));
}

void tst_UserKeys::noAccountNoRequest()
{
    // A fresh profile with no accounts.
    TestProfile empty;
    QVERIFY(empty.isValid());
    UserKeys keys(ClientEnvironment::fromConfig());
    keys.requestUserKeys(QString());
    // With no account to resolve, no network access object is ever created. The check runs
    // straight away, since nothing could be pending.
    QVERIFY(keys.findChildren<QNetworkAccessManager *>().isEmpty());
}

QTEST_GUILESS_MAIN(tst_UserKeys)
#include "tst_UserKeys.moc"

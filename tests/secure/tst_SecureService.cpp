/*
 * Tests SecureService, the HTTPS request layer, against a local HttpsTestServer whose certificate
 * is signed by a test CA. Pure helpers, namely filling a path template, building a URL from a
 * base, judging a reply body and deriving an outcome, are checked with data rows. Request tests go
 * through get and readReply, then inspect what the server actually received. initTestCase starts
 * the server once and creates four accounts with their token files. init rebuilds the client
 * environment to trust the test CA and clears the server's request log. Tests that replace the
 * server's handler set the default one back before their checks.
 */
#include "HttpsTestServer.h"
#include "app/ClientEnvironment.h"
#include "TestProfile.h"

#include "secure/SecureService.h"
#include "secure/ServiceToken.h"
#include "secure/TlsTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

class tst_SecureService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void fillTemplate_data();
    void fillTemplate();
    void urlNeedsHttpsBase_data();
    void urlNeedsHttpsBase();
    void verdict_data();
    void verdict();

    void queryValuesArriveIntact_data();
    void queryValuesArriveIntact();
    void untrustedServerIsRefused();
    void replyAndAccessObjectAreReleased();
    void trustChangeStartsAFreshConnection();
    void trustCarriesExtraCa();
    void bearerGoesWithTheAccount_data();
    void bearerGoesWithTheAccount();
    void refusalOutcome_data();
    void refusalOutcome();
    void faultyServiceIsRefused_data();
    void faultyServiceIsRefused();

private:
    // Sends one GET and waits for its reply; returns the body.
    QByteArray fetch(const QUrl &url, QNetworkReply::NetworkError *error = nullptr);

    TestProfile m_profile;
    HttpsTestServer m_server;
    // Rebuilt by init before each test; its policy goes with every get and decides which CA is
    // trusted.
    ClientEnvironment m_env;
};

void tst_SecureService::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // Default answer: {"isSuccess":false}, which isServiceRefusal reads as granted.
    m_server.setHandler([](const HttpsTestServer::Request &) { return QByteArray(R"({"isSuccess":false})"); });
    for (const char *account : {"alice@test.local", "bob@test.local", "carol@test.local", "dave@test.local"})
        QVERIFY(m_profile.addAccount(account));
    // Only the first two accounts get valid tokens; the third has none and the fourth gets a
    // damaged file.
    QVERIFY(ServiceToken::write("alice@test.local", "aliceToken_0123456789-abcdefghijklmnopqrstu"));
    QVERIFY(ServiceToken::write("bob@test.local", "bobToken_0123456789-abcdefghijklmnopqrstuvw"));
    // A token file someone edited into a second header line.
    QFile damaged(ServiceToken::path("dave@test.local"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // CRLF followed by a second header line; the bearer test expects neither Authorization nor
    // X-Injected to be sent for this account.
    damaged.write("daveToken_0123456789\r\nX-Injected: 1\r\n");
}

void tst_SecureService::init()
{
    m_env = ClientEnvironment();
    m_env.serviceBaseUrl = m_server.baseUrl() + QStringLiteral("/");
    // Trust in the test CA is restored for every test, so a test that clears it affects only
    // itself.
    m_env.policy.extraCaFile = m_server.caFile();
    // Each test counts requests from zero.
    m_server.requests.clear();
}

QByteArray tst_SecureService::fetch(const QUrl &url, QNetworkReply::NetworkError *error)
{
    QObject owner;
    // The stack object owns the reply; it goes when fetch returns, after the reply is scheduled
    // for deletion.
    QNetworkReply *reply = SecureService::get(url, &owner, m_env.policy);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Twenty-second wait; on timeout a fixed text is returned in place of a body.
    if (!finished.wait(20000))
        return "(no reply)";
    if (error)
        *error = reply->error();
    const QByteArray body = SecureService::readReply(reply);
    reply->deleteLater();
    return body;
}

void tst_SecureService::fillTemplate_data()
{
    QTest::addColumn<QString>("pathTemplate");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    // Values are percent-encoded before substitution: '@' becomes %40.
    QTest::newRow("plain-values") << "/MailServer/lockMailManager.action?op=list&userMail=%1" << QStringList{"a@b.cn"}
                                  << "/MailServer/lockMailManager.action?op=list&userMail=a%40b.cn";
    // '+', '&', '=' and '#' are encoded, so a value cannot add or split query fields: "1&op=del=#"
    // becomes 1%26op%3Ddel%3D%23.
    QTest::newRow("plus-ampersand-equals-cannot-split-the-query")
        << "/x?userMail=%1&safeCode=%2" << QStringList{"a+b@c.com", "1&op=del=#"}
        << "/x?userMail=a%2Bb%40c.com&safeCode=1%26op%3Ddel%3D%23";
    // Substitution is a single pass: a value of "%2" is encoded to %252 and never filled with the
    // second value, and a lone '%' becomes %25.
    QTest::newRow("percent-and-placeholder-inside-a-value-stay-data")
        << "/x?a=%1&b=%2" << QStringList{"%2", "100%"} << "/x?a=%252&b=100%25";
    // Each UTF-8 byte is percent-encoded, and a space becomes %20, not '+'.
    QTest::newRow("space-and-chinese-as-utf8") << "/x?n=%1" << QStringList{QString::fromUtf8("张 三")}
                                               << "/x?n=%E5%BC%A0%20%E4%B8%89";
    // %10 is read as the tenth placeholder, not as %1 followed by 0, so it takes "ten".
    QTest::newRow("two-digit-placeholder") << "/x?a=%1&k=%10" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8",
                                                                             "9", "ten"}
                                           << "/x?a=1&k=ten";
    // A placeholder with no value is filled with nothing.
    QTest::newRow("missing-value-is-empty") << "/x?a=%1&b=%2" << QStringList{"v"} << "/x?a=v&b=";
    // An empty field written into the template itself stays as it is.
    QTest::newRow("empty-template-field-kept")
        << "/MailServer/userLogin.action?userMail=%1&userPhone=%2&userDeviceId=&deviceType=2"
        << QStringList{"u@x.com", ""}
        << "/MailServer/userLogin.action?userMail=u%40x.com&userPhone=&userDeviceId=&deviceType=2";
}

void tst_SecureService::fillTemplate()
{
    QFETCH(QString, pathTemplate);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    QCOMPARE(SecureService::fillTemplate(pathTemplate, values), expected);
}

void tst_SecureService::urlNeedsHttpsBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("valid");
    QTest::newRow("https-host-port") << "https://service.example:8443" << true;
    QTest::newRow("https-trailing-slash") << "https://service.example/" << true;
    QTest::newRow("http-refused") << "http://service.example:8080" << false;
    QTest::newRow("empty-not-configured") << "" << false;
    QTest::newRow("no-host") << "https://" << false;
}

void tst_SecureService::urlNeedsHttpsBase()
{
    QFETCH(QString, base);
    QFETCH(bool, valid);
    // The URL is the base joined to the filled template; it comes back invalid unless the base is
    // https with a host.
    const QUrl url = SecureService::url(base, QStringLiteral("/MailServer/mailSend.action?recevers=%1"), {"a@b.c"});
    QCOMPARE(url.isValid(), valid);
    if (valid)
        QVERIFY(url.toString(QUrl::FullyEncoded).endsWith(QLatin1String("/MailServer/mailSend.action?recevers=a%40b.c")));
}

void tst_SecureService::verdict_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("refused");
    // Per these rows, a reply is granted only when it is a JSON object in which neither isSuccess
    // nor returnValue is true; empty, non-JSON, array and truncated bodies are refused.
    QTest::newRow("granted") << QByteArray(R"({"isSuccess":false})") << false;
    QTest::newRow("granted-with-returnValue-false") << QByteArray(R"({"isSuccess":false,"returnValue":false})") << false;
    QTest::newRow("object-without-fields-granted") << QByteArray("{}") << false;
    QTest::newRow("isSuccess-true-refused") << QByteArray(R"({"isSuccess":true})") << true;
    QTest::newRow("returnValue-true-refused") << QByteArray(R"({"isSuccess":false,"returnValue":true})") << true;
    QTest::newRow("empty-body-refused") << QByteArray() << true;
    QTest::newRow("html-error-page-refused") << QByteArray("<html>502 Bad Gateway</html>") << true;
    QTest::newRow("array-refused") << QByteArray(R"([{"isSuccess":false}])") << true;
    QTest::newRow("truncated-json-refused") << QByteArray(R"({"isSuccess":false)") << true;
}

void tst_SecureService::verdict()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, refused);
    QCOMPARE(SecureService::isServiceRefusal(reply), refused);
}

void tst_SecureService::queryValuesArriveIntact_data()
{
    QTest::addColumn<QString>("userMail");
    QTest::addColumn<QString>("friendNickName");
    QTest::newRow("plus-in-address") << "first+tag@example.org" << "Bob";
    // Unencoded, this name would add an op field to the query.
    QTest::newRow("ampersand-and-equals-in-name") << "a@example.org" << "Tom & Jerry=1&op=del";
    QTest::newRow("spaces-and-chinese") << "user@例子.中国" << QString::fromUtf8("张 三 (朋友)");
    QTest::newRow("percent-hash-question") << "p%41@example.org" << "50% #1?";
}

void tst_SecureService::queryValuesArriveIntact()
{
    QFETCH(QString, userMail);
    QFETCH(QString, friendNickName);
    const QUrl url = SecureService::url(m_env.serviceBaseUrl, QStringLiteral(
            "/MailServer/friendManager.action?op=add&userMail=%1&friendMail=%2&friendNickName=%3&important=%4"),
        {userMail, QStringLiteral("friend+x@example.com"), friendNickName, QStringLiteral("1")});
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    QCOMPARE(fetch(url, &error), QByteArray(R"({"isSuccess":false})"));
    QCOMPARE(error, QNetworkReply::NoError);

    // Exactly one request reaches the server per fetch.
    QCOMPARE(m_server.requests.size(), 1);
    const HttpsTestServer::Request &r = m_server.requests.first();
    QCOMPARE(r.method, QByteArray("GET"));
    QVERIFY(r.body.isEmpty());
    QCOMPARE(r.path(), QByteArray("/MailServer/friendManager.action"));
    QCOMPARE(r.header("Server"), QByteArray("application/json"));
    // Only TLS 1.2 or 1.3 may be negotiated.
    QVERIFY(r.protocol == QSsl::TlsV1_2 || r.protocol == QSsl::TlsV1_3);
    const QList<QPair<QString, QString>> expected{
        {"op", "add"}, {"userMail", userMail}, {"friendMail", "friend+x@example.com"},
        {"friendNickName", friendNickName}, {"important", "1"}};
    // The server's decoded query must give back each field in order with its exact original text.
    QCOMPARE(r.query(), expected);
}

void tst_SecureService::untrustedServerIsRefused()
{
    // Without the test CA the server's certificate does not verify: no
    // request reaches it and the empty reply reads as a refusal.
    m_env.policy.extraCaFile.clear();
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    const QByteArray body = fetch(SecureService::url(m_env.serviceBaseUrl, QStringLiteral("/MailServer/getValidate.action?phoneNumberOrMail=%1"),
                                                     {"a@b.c"}),
                                  &error);
    // The handshake fails before any HTTP is sent.
    QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(SecureService::isServiceRefusal(body));
    QVERIFY(m_server.requests.isEmpty());
}

void tst_SecureService::replyAndAccessObjectAreReleased()
{
    const QUrl url = SecureService::url(m_env.serviceBaseUrl, QStringLiteral("/MailServer/lockMailManager.action?op=list&userMail=%1"),
                                        {"a@b.c"});
    QPointer<QNetworkReply> first;
    {
        QObject owner;
        first = SecureService::get(url, &owner, m_env.policy);
        // A hung service cannot hold the caller longer than this.
        QCOMPARE(first->request().transferTimeout(), SecureService::TransferTimeoutMs);
        QSignalSpy finished(first.data(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        first->deleteLater();
    }
    // QTRY_VERIFY spins the event loop, which lets the deferred deletion run.
    QTRY_VERIFY(first.isNull());

    // One access object per thread, kept between requests; a reply whose
    // owner goes before it finished is aborted and released with it.
    QPointer<QNetworkReply> second;
    {
        QObject other;
        second = SecureService::get(url, &other, m_env.policy);
        // The reply's manager is the access object of the current thread, kept between requests.
        QCOMPARE(second->manager(), SecureService::accessForThisThread());
    }
    // The owner went before the reply finished, and no deleteLater was called here; the reply must
    // still be released.
    QTRY_VERIFY(second.isNull());

    // Another thread gets its own, gone when that thread ends.
    QThread worker;
    QObject probe;
    // The probe lives in the worker, so the lambda below runs on the worker thread.
    probe.moveToThread(&worker);
    worker.start();
    QPointer<QNetworkAccessManager> workerAccess;
    // Blocks until the worker thread has run the lambda and fetched its own access object.
    QMetaObject::invokeMethod(&probe, [&workerAccess] { workerAccess = SecureService::accessForThisThread(); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(workerAccess && workerAccess != SecureService::accessForThisThread());
    worker.quit();
    QVERIFY(worker.wait(5000));
    // Ending the worker thread must release its access object.
    QTRY_VERIFY(workerAccess.isNull());
}

void tst_SecureService::trustChangeStartsAFreshConnection()
{
    // A kept-alive connection made under the test CA must not carry a
    // request once that CA is no longer trusted.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    const QUrl url = SecureService::url(m_env.serviceBaseUrl, QStringLiteral("/MailServer/getValidate.action?phoneNumberOrMail=%1"),
                                        {"a@b.c"});
    QVERIFY(!SecureService::isServiceRefusal(fetch(url, &error)));
    QCOMPARE(error, QNetworkReply::NoError);
    // The server log is cleared, so the check that follows sees only the second attempt.
    m_server.requests.clear();
    m_env.policy.extraCaFile.clear();
    // With the CA no longer trusted, the second fetch must fail its handshake rather than reuse
    // the connection from the first.
    QVERIFY(SecureService::isServiceRefusal(fetch(url, &error)));
    QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(m_server.requests.isEmpty());
}

void tst_SecureService::trustCarriesExtraCa()
{
    QFile ca(m_server.caFile());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    const QSslCertificate testCa(ca.readAll(), QSsl::Pem);
    QVERIFY(!testCa.isNull());
    // The certificates from the file are added to the trusted set; a missing file or an empty path
    // adds nothing.
    QVERIFY(TlsTrust::caCertificates(m_server.caFile()).contains(testCa));
    QVERIFY(!TlsTrust::caCertificates(m_profile.filePath("missing.pem")).contains(testCa));
    QVERIFY(!TlsTrust::caCertificates(QString()).contains(testCa));
    // The configuration accepts only TLS 1.2 or later.
    QCOMPARE(TlsTrust::configuration(m_server.caFile()).protocol(), QSsl::TlsV1_2OrLater);
}

void tst_SecureService::bearerGoesWithTheAccount_data()
{
    QTest::addColumn<QString>("pathTemplate");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("explicitAccount");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QByteArray>("authorization");

    const QString list = "/MailServer/lockMailManager.action?op=list&userMail=%1";
    const QString validate = "/MailServer/getValidate.action?phoneNumberOrMail=%1";
    const QByteArray alice = "Bearer aliceToken_0123456789-abcdefghijklmnopqrstu";
    const QByteArray bob = "Bearer bobToken_0123456789-abcdefghijklmnopqrstuvw";
    // With no explicit account, the account is taken from the userMail query value, and its token
    // is sent as a bearer.
    QTest::newRow("userMail-names-the-account") << list << QStringList{"alice@test.local"} << false << "" << alice;
    QTest::newRow("explicit-account-without-userMail")
        << validate << QStringList{"+8613800000000"} << true << "bob@test.local" << bob;
    // phoneNumberOrMail is not userMail, so no header is sent even though the value names an
    // account with a token.
    QTest::newRow("no-userMail-no-header") << validate << QStringList{"bob@test.local"} << false << "" << QByteArray();
    // An explicitly empty account suppresses the header even when userMail names an account with a
    // token.
    QTest::newRow("explicitly-no-account") << list << QStringList{"alice@test.local"} << true << "" << QByteArray();
    QTest::newRow("account-without-token") << list << QStringList{"carol@test.local"} << false << "" << QByteArray();
    QTest::newRow("damaged-token-file") << list << QStringList{"dave@test.local"} << false << "" << QByteArray();
    // A userMail prefixed with a parent-directory step must not reach any token file.
    QTest::newRow("path-in-userMail") << list << QStringList{"../alice@test.local"} << false << "" << QByteArray();
}

void tst_SecureService::bearerGoesWithTheAccount()
{
    QFETCH(QString, pathTemplate);
    QFETCH(QStringList, values);
    QFETCH(bool, explicitAccount);
    QFETCH(QString, account);
    QFETCH(QByteArray, authorization);
    const QUrl url = SecureService::url(m_env.serviceBaseUrl, pathTemplate, values);
    QObject owner;
    QNetworkReply *reply = explicitAccount ? SecureService::get(url, account, &owner, m_env.policy) : SecureService::get(url, &owner, m_env.policy);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_server.requests.size(), 1);
    const HttpsTestServer::Request &r = m_server.requests.first();
    QCOMPARE(r.header("Authorization"), authorization);
    // The injected line in the damaged token file never becomes a header.
    QVERIFY(r.header("X-Injected").isEmpty());
}

void tst_SecureService::refusalOutcome_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<QString>("quoted");
    // Codes are kept as int in the rows and compared as int.
    QTest::newRow("granted") << QByteArray(R"({"isSuccess":false,"returnValue":false})") << int(OperationResult::Ok) << 0
                             << "";
    QTest::newRow("refused-with-message")
        << QByteArray(R"({"isSuccess":true,"returnValue":true,"error":"noSuchUser","message":"No such user"})")
        << int(OperationResult::PeerRefused) << 0 << "\"No such user\"";
    // retryAfter is read into the wait out-parameter; rows without it expect 0.
    QTest::newRow("limit-names-its-wait")
        << QByteArray(R"({"isSuccess":true,"returnValue":true,"error":"tooManyCodes","message":"Wait","retryAfter":42})")
        << int(OperationResult::RateLimited) << 42 << "\"Wait\"";
    // With no message, the quoted text falls back to the error name.
    QTest::newRow("refused-without-message-names-the-error")
        << QByteArray(R"({"isSuccess":true,"error":"unknownOp"})") << int(OperationResult::PeerRefused) << 0
        << "\"unknownOp\"";
    // A body that is not JSON counts as a protocol error, not as a refusal by the peer.
    QTest::newRow("not-json-from-a-server") << QByteArray("<html>oops</html>") << int(OperationResult::ProtocolError)
                                            << 0 << "";
}

void tst_SecureService::refusalOutcome()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(int, retryAfter);
    QFETCH(QString, quoted);
    m_server.setHandler([reply](const HttpsTestServer::Request &) { return reply; });
    QObject owner;
    QNetworkReply *r = SecureService::get(SecureService::url(m_env.serviceBaseUrl, "/MailServer/mailSend.action?recevers=%1", {"a@b.c"}),
                                          &owner, m_env.policy);
    QSignalSpy finished(r, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    // Sentinel -1: every row expects outcome to set it, to 0 when no wait is named.
    int wait = -1;
    const OperationResult result = SecureService::outcome(r, SecureService::readReply(r), "send", &wait);
    // Restored before the checks, because a failing QCOMPARE returns early and would otherwise
    // leave this row's handler for the next test.
    m_server.setHandler([](const HttpsTestServer::Request &) { return QByteArray(R"({"isSuccess":false})"); });
    QCOMPARE(int(result.code), code);
    QCOMPARE(wait, retryAfter);
    // A successful result carries no message; a failure starts with the operation name and ends
    // with the quoted server text.
    if (result)
        QVERIFY(result.message.isEmpty());
    else
        QVERIFY2(result.message.startsWith("send") && result.message.endsWith(quoted), qPrintable(result.message));
}

void tst_SecureService::faultyServiceIsRefused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    // 4096 bytes filled from a fixed formula, the same on every run.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 151 + 7) & 0xff);
    QTest::newRow("garbage") << garbage << int(OperationResult::ProtocolError);
    // A grant in form, padded past any real reply: never read as granted.
    QTest::newRow("10 MB body") << QByteArray(R"({"isSuccess":false,"pad":")") + QByteArray(10 << 20, 'x') + "\"}"
                                << int(OperationResult::TooLarge);
    // A server that takes the connection and never says a word.
    QTest::newRow("never") << QByteArray() << int(OperationResult::TimedOut);
}

void tst_SecureService::faultyServiceIsRefused()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QTcpServer silent;
    // An empty reply selects the silent row: the base URL is pointed at a plain TCP listener that
    // accepts the connection and never answers.
    if (reply.isEmpty()) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        m_env.serviceBaseUrl = QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort());
    }
    m_server.setHandler([reply](const HttpsTestServer::Request &) { return reply; });
    QObject owner;
    QNetworkReply *r = SecureService::get(SecureService::url(m_env.serviceBaseUrl, "/MailServer/mailSend.action?recevers=%1", {"a@b.c"}),
                                          &owner, m_env.policy);
    QSignalSpy finished(r, &QNetworkReply::finished);
    // The wait is 20 seconds longer than the transfer timeout, so the timeout fires first.
    QVERIFY(finished.wait(SecureService::TransferTimeoutMs + 20000));
    const QByteArray body = SecureService::readReply(r);
    const OperationResult result = SecureService::outcome(r, body, "send");
    m_server.setHandler([](const HttpsTestServer::Request &) { return QByteArray(R"({"isSuccess":false})"); });
    // Every faulty reply must read as a refusal, whatever its code.
    QVERIFY(SecureService::isServiceRefusal(body));
    QCOMPARE(int(result.code), code);
    QVERIFY2(result.message.startsWith("send: "), qPrintable(result.message));
    if (code == OperationResult::TooLarge)
        QCOMPARE(result.message, QStringLiteral("send: the reply is larger than 1048576 bytes"));
}

QTEST_GUILESS_MAIN(tst_SecureService)
#include "tst_SecureService.moc"

/*
 * Calls SecurityCodeService directly against the harness's service through one ordered scenario
 * for Carol. It confirms that no code exists, sets the first code after the mailed verification
 * code, and shows that a change needs proof. It then counts wrong codes down until the service
 * blocks, and resets the code through the binding account. call() starts one request and waits for
 * signalFinished, whose second argument is the result. lastError(), triesLeft() and
 * retryAfterSeconds() are read after each answer, so they describe the latest call.
 */
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "accounts/AccountSettingsStore.h"
#include "secure/SecurityCodeFlow.h"
#include "secure/SecurityCodeService.h"

#include <QSignalSpy>
#include <QtTest>

// The security code against the harness's real service: a first code after
// the binding account's mailed verification code, wrong codes counted down
// to the service's block, and a reset through the binding account.
class tst_SecurityCodeService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setCheckBlockAndReset();

private:
    OperationResult call(const std::function<void()> &start);
    QString mailedCode(const QStringList &before);

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
    // Built once in initTestCase() and shared by every call() in the scenario.
    std::unique_ptr<SecurityCodeService> m_codes;
};

namespace {
const QString Carol = "carol@test.local";
}

void tst_SecurityCodeService::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Carol));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    TransportPolicy policy;
    policy.extraCaFile = m_service.caFile();
    // Uses the harness's base URL and a policy that accepts its CA file.
    m_codes = std::make_unique<SecurityCodeService>(m_service.baseUrl(), policy);
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
}

OperationResult tst_SecurityCodeService::call(const std::function<void()> &start)
{
    // The spy exists before start() runs, so the finish signal of this request is recorded.
    QSignalSpy finished(m_codes.get(), &SecurityCodeService::signalFinished);
    start();
    if (!finished.wait(30000))
        return OperationResult::failure(OperationResult::TimedOut, "test", "no answer");
    // The second argument of the first recorded emission carries the OperationResult.
    return finished.first().at(1).value<OperationResult>();
}

QString tst_SecurityCodeService::mailedCode(const QStringList &before)
{
    // Uses waitForCode's own default wait.
    return ServiceHarness::waitForCode(m_servers, Carol, before);
}

void tst_SecurityCodeService::setCheckBlockAndReset()
{
    // Before any code is set, the service refuses haveCode.
    QCOMPARE(call([&] { m_codes->haveCode(Carol); }).code, OperationResult::PeerRefused);

    QStringList before = ServiceHarness::mailFiles(m_servers, Carol);
    // Carol is both the account and the binding account the verification code is mailed to.
    OperationResult r = call([&] { m_codes->requestVerificationCode(Carol, Carol); });
    QVERIFY2(r, qPrintable(r.message));
    QString code = mailedCode(before);
    QVERIFY(!code.isEmpty());
    // The last argument is false for this first set and true for the reset below.
    r = call([&] { m_codes->verify(Carol, Carol, code, false); });
    QVERIFY2(r, qPrintable(r.message));
    r = call([&] { m_codes->setCode(Carol, "1234"); });
    QVERIFY2(r, qPrintable(r.message));
    QVERIFY(call([&] { m_codes->haveCode(Carol); }));
    // A code is set: changing it needs proof first.
    QCOMPARE(call([&] { m_codes->setCode(Carol, "5555"); }).code, OperationResult::PeerRefused);
    // lastError() holds the service's error name for the refused call.
    QCOMPARE(m_codes->lastError(), QString("proofRequired"));
    QVERIFY(call([&] { m_codes->checkCode(Carol, "1234"); }));

    // Wrong codes: the service counts down, then blocks with a wait.
    int local = AccountSettingsStore::FullSecurityTries;
    for (;;) {
        r = call([&] { m_codes->checkCode(Carol, "9999"); });
        QVERIFY(!r);
        const bool blocked = m_codes->lastError() == "safeCodeBlocked";
        if (!blocked)
            QCOMPARE(m_codes->lastError(), QString("wrongSafeCode"));
        // Combines the local count with the service's triesLeft(): for example, 5 with a reported
        // 3 gives 3.
        local = SecurityCodeFlow::attemptsAfterRefusal(local, m_codes->triesLeft(), blocked);
        if (blocked)
            break;
        // The local count must stay above zero until the service itself blocks.
        QVERIFY(local > 0);
    }
    // The block maps to RateLimited, with a positive wait before the next try.
    QCOMPARE(r.code, OperationResult::RateLimited);
    QVERIFY(m_codes->retryAfterSeconds() > 0);
    // Blocked: even the right code is refused for now.
    QVERIFY(!call([&] { m_codes->checkCode(Carol, "1234"); }));

    // The forgotten code is reset through the binding account.
    before = ServiceHarness::mailFiles(m_servers, Carol);
    QVERIFY(call([&] { m_codes->requestVerificationCode(Carol, Carol); }));
    code = mailedCode(before);
    QVERIFY(!code.isEmpty());
    // A verification naming another binding account is refused even with the mailed code.
    QCOMPARE(call([&] { m_codes->verify(Carol, "someone@test.local", code, true); }).code,
             OperationResult::PeerRefused);
    r = call([&] { m_codes->verify(Carol, Carol, code, true); });
    QVERIFY2(r, qPrintable(r.message));
    // After the reset, a new code can be set without proving the old one.
    r = call([&] { m_codes->setCode(Carol, "4321"); });
    QVERIFY2(r, qPrintable(r.message));
}

QTEST_GUILESS_MAIN(tst_SecurityCodeService)
#include "tst_SecurityCodeService.moc"

/*
 * Runs SecurityCodeFlow against a service process the test starts itself, with Carol as the only
 * account, and checks both the steps each call answers and what AccountSettingsStore holds
 * afterwards. run() builds a fresh flow for each call, turns every signalStepAnswered into a word
 * such as "StoreCode+", and waits until the flow is no longer busy. The rows of sequences() share
 * one account and depend on their order. checkCode() then relies on the code "4321" that the last
 * of those rows leaves behind. attemptsAfterRefusal only checks the static counting rule and needs
 * no service.
 */
#include "PrivateService.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "app/ConfigSettings.h"
#include "app/TransportPolicy.h"
#include "secure/SecurityCodeFlow.h"

#include <QSignalSpy>
#include <QtTest>

// The security-code sequence against a real service of the test's own (a
// fresh store), with the verification codes read from the binding
// account's Dovecot mailbox. The rows of sequences() run in order on one
// account: each starts from what the one before left.
class tst_SecurityCodeFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void attemptsAfterRefusal_data();
    void attemptsAfterRefusal();
    void sequences_data();
    void sequences();
    void checkCode_data();
    void checkCode();

private:
    // Runs `start` on a fresh flow and collects every step answered until
    // the flow is idle: "ProveBinding+ StoreCode+", "CheckCode-", ...
    QString run(const std::function<void(SecurityCodeFlow &)> &start, SecurityCodeFlow::Refusal *refusal = nullptr);

    ServerHarness m_servers;
    ServiceHarness m_service;
    // The process started in initTestCase(); its baseUrl is used both for enrolling and for every
    // flow that run() builds.
    PrivateService m_private;
    TestProfile m_profile;
    // Handed to each flow; it carries the harness's CA file so the flow's requests accept the
    // service's certificate.
    TransportPolicy m_policy;
};

namespace {

// The one account every row works on, so each row sees the binding, code and tries left by the
// rows before it.
const QString Carol = "carol@test.local";
// Postfix on a busy machine can take its time with a code mail.
constexpr int CodeWaitMs = 180000;
// Stands for the code the service mails for the row.
const QString Mailed = "<mailed>";

} // namespace

void tst_SecurityCodeFlow::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    // The service is started with no extra arguments; everything below talks to its baseUrl.
    QVERIFY(m_private.start(SECUREMAILD_PATH, {}));
    m_policy.extraCaFile = m_service.caFile();
    QVERIFY(m_profile.addAccount(Carol));
    // Enrolling is the service client's own business; it reads the settings.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QString why;
    // Enrollment must succeed before any flow runs; on failure `why` becomes the test message.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
    // The flow takes its service from the caller, not from config.ini.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, QString());
}

void tst_SecurityCodeFlow::attemptsAfterRefusal_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("serviceLeft");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<int>("left");
    // Expected counts: with -1 from the service the count is current minus one (3 gives 2).
    // Otherwise it is the smaller of that and the service's figure (5 with 2 gives 2, 2 with 4
    // gives 1). A block gives 0, and 0 stays at 0.
    QTest::newRow("count-down") << 3 << -1 << false << 2;
    QTest::newRow("service-allows-fewer") << 5 << 2 << false << 2;
    QTest::newRow("service-allows-more") << 2 << 4 << false << 1;
    QTest::newRow("blocked") << 4 << -1 << true << 0;
    QTest::newRow("never-below-zero") << 0 << -1 << false << 0;
}

void tst_SecurityCodeFlow::attemptsAfterRefusal()
{
    QFETCH(int, current);
    QFETCH(int, serviceLeft);
    QFETCH(bool, blocked);
    QFETCH(int, left);
    QCOMPARE(SecurityCodeFlow::attemptsAfterRefusal(current, serviceLeft, blocked), left);
}

QString tst_SecurityCodeFlow::run(const std::function<void(SecurityCodeFlow &)> &start,
                                  SecurityCodeFlow::Refusal *refusal)
{
    // A new flow for each call, so no step or refusal carries over from the previous run.
    SecurityCodeFlow flow(Carol, m_private.baseUrl(), m_policy);
    QStringList steps;
    // The flow is the connection's context, so the lambda, which captures `steps` by reference, is
    // dropped together with the flow at the end of run().
    connect(&flow, &SecurityCodeFlow::signalStepAnswered, &flow,
            [&steps](SecurityCodeFlow::Step step, const OperationResult &result) {
                // QMetaEnum::fromType needs Step to be registered with the meta-object system;
                // valueToKey yields the enumerator's name, and the OperationResult's truth adds
                // "+" or "-".
                steps << QString::fromLatin1(QMetaEnum::fromType<SecurityCodeFlow::Step>().valueToKey(step))
                             + (result ? "+" : "-");
            });
    start(flow);
    // After 30 seconds "still-busy" is appended, so the row fails by comparison while still
    // showing the steps answered so far.
    if (!QTest::qWaitFor([&flow] { return !flow.isBusy(); }, 30000))
        steps << "still-busy";
    // Read only once the flow is idle, so it is the refusal of the last step.
    if (refusal)
        *refusal = flow.refusal();
    return steps.join(' ');
}

void tst_SecurityCodeFlow::sequences_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("verification");
    QTest::addColumn<QString>("newCode");
    QTest::addColumn<QString>("answered");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("storedBinding");

    // Rows in order: a wrong six-digit verification code is refused by the service, and no binding
    // is stored.
    QTest::newRow("set-with-a-wrong-verification-code") << "set" << Carol << "000000" << "1111" << "ProveBinding-"
                                                        << int(SecurityCodeFlow::Refused) << "";
    // A five-digit code ends with BadInput rather than Refused; the binding stays empty.
    QTest::newRow("set-with-a-short-verification-code-asks-nothing")
        << "set" << Carol << "12345" << "1111" << "ProveBinding-" << int(SecurityCodeFlow::BadInput) << "";
    // The first successful set stores Carol as binding with code 1234; the rows after it expect
    // that binding.
    QTest::newRow("set-first-code") << "set" << Carol << Mailed << "1234" << "ProveBinding+ StoreCode+"
                                    << int(SecurityCodeFlow::NotRefused) << Carol;
    // changeCode gets the old code in `first` and no verification code; a wrong one leaves 1234
    // and the binding.
    QTest::newRow("change-with-a-wrong-old-code-stops-at-the-check")
        << "change" << "9999" << "" << "5678" << "CheckCode-" << int(SecurityCodeFlow::WrongCode) << Carol;
    // The code becomes 5678.
    QTest::newRow("change-with-the-right-old-code") << "change" << "1234" << "" << "5678" << "CheckCode+ StoreCode+"
                                                    << int(SecurityCodeFlow::NotRefused) << Carol;
    // A reset naming another binding account ends with WrongBinding and leaves the stored binding
    // alone.
    QTest::newRow("reset-for-another-binding-asks-nothing")
        << "reset" << "someone@test.local" << "123456" << "4321" << "ProveBinding-"
        << int(SecurityCodeFlow::WrongBinding) << Carol;
    // The reset through Carol leaves the code at 4321, which checkCode_data() expects.
    QTest::newRow("reset-through-the-binding-account") << "reset" << Carol << Mailed << "4321"
                                                       << "ProveBinding+ StoreCode+"
                                                       << int(SecurityCodeFlow::NotRefused) << Carol;
}

void tst_SecurityCodeFlow::sequences()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, verification);
    QFETCH(QString, newCode);
    QFETCH(QString, answered);
    QFETCH(int, refusal);
    QFETCH(QString, storedBinding);

    // Only rows marked Mailed ask the service to send a code; the mailbox listing taken first lets
    // waitForCode pick out the new mail.
    if (verification == Mailed) {
        const QStringList before = ServiceHarness::mailFiles(m_servers, Carol);
        // The request must be answered alone and successfully before the mailed code is awaited.
        QCOMPARE(run([&](SecurityCodeFlow &flow) { flow.requestCode(first); }), QString("RequestCode+"));
        // The resend wait counts from this request.
        QVERIFY(AccountSettingsStore(Carol).secondsSinceCodeSent() <= 1);
        // Waits up to CodeWaitMs; the result replaces the placeholder so the row proceeds with the
        // real code.
        verification = ServiceHarness::waitForCode(m_servers, Carol, before, CodeWaitMs);
        // On an empty code the tail of the private service's log is shown.
        QVERIFY2(!verification.isEmpty(), qPrintable(m_private.logTail()));
    }
    SecurityCodeFlow::Refusal refused = SecurityCodeFlow::NotRefused;
    const QString steps = run(
        [&](SecurityCodeFlow &flow) {
            // Any kind other than "set" or "reset" is treated as a change.
            if (kind == "set")
                flow.setCode(first, verification, newCode);
            else if (kind == "reset")
                flow.resetCode(first, verification, newCode);
            else
                flow.changeCode(first, newCode);
        },
        &refused);
    QCOMPARE(steps, answered);
    QCOMPARE(int(refused), refusal);
    // A fresh store reads what the flow saved for Carol.
    const AccountSettingsStore store(Carol);
    QCOMPARE(store.bindingAccount(), storedBinding);
    // In every row a stored binding comes with a stored code, and an empty binding with none.
    QCOMPARE(store.hasSecurityCode(), !storedBinding.isEmpty());
    // Only rows whose expected refusal is 0 check that the tries are back at FullSecurityTries.
    if (!refusal)
        QCOMPARE(store.securityTriesLeft(), int(AccountSettingsStore::FullSecurityTries));
}

void tst_SecurityCodeFlow::checkCode_data()
{
    // The code is "4321" after sequences().
    QTest::addColumn<int>("triesBefore");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("answered");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("triesAfter");
    // Rows: the right code raises 3 tries to 5.
    QTest::newRow("right-code-fills-the-tries") << 3 << "4321" << "CheckCode+" << int(SecurityCodeFlow::NotRefused) << 5;
    // A wrong code takes 3 down to 2 with WrongCode.
    QTest::newRow("wrong-code-counts-down") << 3 << "9999" << "CheckCode-" << int(SecurityCodeFlow::WrongCode) << 2;
    // At 1 try a wrong code reaches 0 and reports NoTriesLeft instead of WrongCode.
    QTest::newRow("wrong-code-at-the-last-try") << 1 << "9999" << "CheckCode-" << int(SecurityCodeFlow::NoTriesLeft)
                                                << 0;
    // With 0 tries even the right code fails, and the count stays at 0.
    QTest::newRow("no-try-left-asks-nothing") << 0 << "4321" << "CheckCode-" << int(SecurityCodeFlow::NoTriesLeft)
                                              << 0;
    // A code with a letter fails with BadInput and leaves the 4 tries untouched.
    QTest::newRow("not-four-digits-asks-nothing") << 4 << "43a1" << "CheckCode-" << int(SecurityCodeFlow::BadInput)
                                                  << 4;
    // The right code raises 2 tries to 5.
    QTest::newRow("right-code-again") << 2 << "4321" << "CheckCode+" << int(SecurityCodeFlow::NotRefused) << 5;
}

void tst_SecurityCodeFlow::checkCode()
{
    QFETCH(int, triesBefore);
    QFETCH(QString, code);
    QFETCH(QString, answered);
    QFETCH(int, refusal);
    QFETCH(int, triesAfter);
    // Each row sets its own starting count, so rows depend on each other only through the stored
    // code.
    QVERIFY(AccountSettingsStore(Carol).setSecurityTriesLeft(triesBefore));
    SecurityCodeFlow::Refusal refused = SecurityCodeFlow::NotRefused;
    // run() reports the refusal through `refused`, which starts at NotRefused.
    QCOMPARE(run([&](SecurityCodeFlow &flow) { flow.checkCode(code); }, &refused), answered);
    QCOMPARE(int(refused), refusal);
    QCOMPARE(AccountSettingsStore(Carol).securityTriesLeft(), triesAfter);
}

QTEST_GUILESS_MAIN(tst_SecurityCodeFlow)
#include "tst_SecurityCodeFlow.moc"

// What the lock flow decides: the answer a request gets, which questions the
// security gate asks and when it passes, what is never sent, and that an
// answer names the account and folder it was asked for.
#include "accounts/MailRecordTable.h"
#include "app/ClientEnvironment.h"
#include "accounts/getUserAccountInfo.h"
#include "browse/MailLockFlow.h"
#include "browse/SecurityGate.h"
#include "secure/MailLocks.h"
#include "accounts/AccountSettingsStore.h"
#include "secure/SecurityCodeService.h"
#include "secure/ServiceToken.h"
#include "support/TestProfile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlField>
#include <QTcpServer>
#include <QtTest>

namespace {

// Two accounts, so that answers can be shown to keep to the account that asked.
const QString Account = QStringLiteral("locks@x.com");
const QString Other = QStringLiteral("other@x.com");

// Answers as told and writes down what it was asked.
class ScriptedGate : public SecurityGate
{
public:
    // By default every prompt succeeds; each row switches off only the one it tests.
    bool enrolled = true;
    bool setsCode = true;
    bool knowsCode = true;
    // Prompt names in call order. Tests compare the whole list, so both an extra prompt and a
    // missing one fail.
    QStringList asked;

    bool ensureEnrolled(const QString &) override
    {
        asked << "enrol";
        return enrolled;
    }
    bool askToSetCode(const QString &) override
    {
        asked << "set";
        return setsCode;
    }
    bool askForCode(const QString &) override
    {
        asked << "code";
        return knowsCode;
    }
    void tellNoAttemptsLeft(const QString &, bool offerReset) override
    {
        // The reset variant gets its own entry, so rows can tell which of the two messages was
        // shown.
        asked << (offerReset ? "none-left-reset" : "none-left");
    }
};

// Builds a mail row with just these four string fields: the id is "id-" plus the key, and both
// flags are "1" or "0".
QSqlRecord mail(const QString &key, bool encrypted, bool locked)
{
    QSqlRecord r;
    for (const char *name : {"mailid", "encryptedattachname", "isencrypt", "islock"})
        r.append(QSqlField(QLatin1String(name), QMetaType(QMetaType::QString)));
    r.setValue("mailid", "id-" + key);
    r.setValue("encryptedattachname", key);
    r.setValue("isencrypt", encrypted ? "1" : "0");
    r.setValue("islock", locked ? "1" : "0");
    return r;
}

} // namespace

class tst_MailLockFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answers_data();
    void answers();
    void gate_data();
    void gate();
    void requests_data();
    void requests();
    void answerNamesWhatWasAsked();
    void serviceIsAskedOutsideTheCall_data();
    void serviceIsAskedOutsideTheCall();

private:
    TestProfile m_profile;
    // Accepts connections and never replies, so service requests hang until the test drops them.
    QTcpServer m_silent;
    ClientEnvironment m_env;
};

void tst_MailLockFlow::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Account));
    QVERIFY(m_profile.addAccount(Other));
    // Requests reach a port that takes the connection and never answers.
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    // Sends every service request in these tests to the silent listener.
    m_env.serviceBaseUrl = QString("https://127.0.0.1:%1").arg(m_silent.serverPort());
}

void tst_MailLockFlow::answers_data()
{
    QTest::addColumn<bool>("lock");
    QTest::addColumn<int>("folder");
    QTest::addColumn<int>("answer"); // -1: nothing is sent
    // Folder numbers follow the row names: 0 inbox, 1 encrypted box, 2 drafts, 3 sent, 4 deleted.
    // Locking gives A from the inbox and B from the encrypted box or sent. Unlocking gives C in
    // the inbox, D in the encrypted box, and nothing in drafts or deleted.
    QTest::newRow("lock-inbox") << true << 0 << int(MailLockFlow::AnswerA);
    QTest::newRow("lock-encrypted-box") << true << 1 << int(MailLockFlow::AnswerB);
    QTest::newRow("lock-sent") << true << 3 << int(MailLockFlow::AnswerB);
    QTest::newRow("unlock-inbox") << false << 0 << int(MailLockFlow::AnswerC);
    QTest::newRow("unlock-encrypted-box") << false << 1 << int(MailLockFlow::AnswerD);
    QTest::newRow("unlock-drafts") << false << 2 << -1;
    QTest::newRow("unlock-deleted") << false << 4 << -1;
}

void tst_MailLockFlow::answers()
{
    QFETCH(bool, lock);
    QFETCH(int, folder);
    QFETCH(int, answer);
    const std::optional<MailLockFlow::Answer> got = MailLockFlow::answerFor(lock, folder);
    // An empty optional maps to -1, so a row can say that nothing is sent.
    QCOMPARE(got ? int(*got) : -1, answer);
}

void tst_MailLockFlow::gate_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("codeSet");
    QTest::addColumn<int>("attemptsLeft");
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<bool>("userAgrees");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("passes");
    const int box = MailLockFlow::OpenEncryptedBox;
    const int show = MailLockFlow::ShowLockedMail;
    const int unlock = MailLockFlow::Unlock;
    // Every path asks "enrol" first and stops there when not enrolled. With a code set and
    // attempts left, the code is asked and its answer decides. With no code, setting one is
    // offered instead, and agreeing passes.
    QTest::newRow("box-right-code") << box << true << 5 << true << true << QStringList{"enrol", "code"} << true;
    QTest::newRow("box-prompt-closed") << box << true << 5 << true << false << QStringList{"enrol", "code"} << false;
    QTest::newRow("box-not-enrolled") << box << true << 5 << false << true << QStringList{"enrol"} << false;
    QTest::newRow("box-no-code-sets-one") << box << false << 5 << true << true << QStringList{"enrol", "set"} << true;
    QTest::newRow("box-no-code-declined") << box << false << 5 << true << false << QStringList{"enrol", "set"}
                                          << false;
    // With no attempts left no code is asked. Opening the encrypted box reports it with a reset
    // offer, unlocking reports it without one.
    QTest::newRow("box-no-attempts-offers-reset") << box << true << 0 << true << true
                                                  << QStringList{"enrol", "none-left-reset"} << false;
    QTest::newRow("unlock-no-attempts") << unlock << true << 0 << true << true << QStringList{"enrol", "none-left"}
                                        << false;
    QTest::newRow("unlock-no-code-sets-one") << unlock << false << 5 << true << true << QStringList{"enrol", "set"}
                                             << true;
    // A locked mail implies a code: no offer to set one.
    QTest::newRow("show-locked-no-code-known") << show << false << 5 << true << true << QStringList{"enrol", "code"}
                                               << true;
    // One attempt left still asks for the code; only zero refuses outright.
    QTest::newRow("show-locked-one-attempt") << show << true << 1 << true << false << QStringList{"enrol", "code"}
                                             << false;
}

void tst_MailLockFlow::gate()
{
    QFETCH(int, reason);
    QFETCH(bool, codeSet);
    QFETCH(int, attemptsLeft);
    QFETCH(bool, enrolled);
    QFETCH(bool, userAgrees);
    QFETCH(QStringList, asked);
    QFETCH(bool, passes);
    // Settings are written before the flow is built, so each row starts from its own code state
    // and attempt count.
    AccountSettingsStore(Account).setHasSecurityCode(codeSet);
    AccountSettingsStore(Account).setSecurityTriesLeft(attemptsLeft);
    ScriptedGate gate;
    gate.enrolled = enrolled;
    // One column drives both prompts, so agreeing means setting a code or knowing it, whichever is
    // asked.
    gate.setsCode = userAgrees;
    gate.knowsCode = userAgrees;
    MailLockFlow flow(m_env, &gate);
    QList<bool> answers;
    // The check just after this call expects exactly one result already collected. So the callback
    // must run once and before passGate returns.
    flow.passGate(Account, MailLockFlow::GateReason(reason), &flow, [&answers](bool passed) { answers << passed; });
    QCOMPARE(answers, QList<bool>{passes});
    QCOMPARE(gate.asked, asked);
}

void tst_MailLockFlow::requests_data()
{
    QTest::addColumn<bool>("lock");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("codeSet");
    QTest::addColumn<bool>("userAgrees");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("sent");
    const QStringList two{"k1.tervalin", "k2.tervalin"};
    // With no keys nothing is asked and nothing goes.
    QTest::newRow("lock-no-keys") << true << 0 << QStringList() << true << true << QStringList() << false;
    // Locking from the inbox with a known code asks only for enrolment, not for the code.
    QTest::newRow("lock-inbox-code-known") << true << 0 << two << true << true << QStringList{"enrol"} << true;
    // With no code set, one is set first and the gate is then passed again, which is why enrol
    // appears twice.
    QTest::newRow("lock-inbox-sets-code-first") << true << 0 << two << false << true
                                                << QStringList{"enrol", "set", "enrol"} << true;
    QTest::newRow("lock-inbox-code-declined") << true << 0 << two << false << false << QStringList{"enrol", "set"}
                                              << false;
    // Locking outside the inbox needs no code, even when none is set and the user would decline.
    QTest::newRow("lock-elsewhere-needs-no-code") << true << 3 << two << false << false << QStringList{"enrol"}
                                                  << true;
    // Unlocking in the inbox asks for the code, then for enrolment again before the request goes.
    QTest::newRow("unlock-inbox-right-code") << false << 0 << two << true << true
                                             << QStringList{"enrol", "code", "enrol"} << true;
    QTest::newRow("unlock-box-wrong-code") << false << 1 << two << true << false << QStringList{"enrol", "code"}
                                           << false;
    // Unlocking in sent asks nothing and sends nothing.
    QTest::newRow("unlock-sent-asks-nothing") << false << 3 << two << true << true << QStringList() << false;
    QTest::newRow("unlock-no-keys") << false << 0 << QStringList() << true << true << QStringList() << false;
}

void tst_MailLockFlow::requests()
{
    QFETCH(bool, lock);
    QFETCH(int, folder);
    QFETCH(QStringList, keys);
    QFETCH(bool, codeSet);
    QFETCH(bool, userAgrees);
    QFETCH(QStringList, asked);
    QFETCH(bool, sent);
    AccountSettingsStore(Account).setHasSecurityCode(codeSet);
    // Five attempts, so the no-attempts branch never fires in these rows.
    AccountSettingsStore(Account).setSecurityTriesLeft(5);
    ScriptedGate gate;
    gate.setsCode = userAgrees;
    gate.knowsCode = userAgrees;
    MailLockFlow flow(m_env, &gate);
    const bool went = lock ? flow.lock(Account, folder, keys) : flow.unlock(Account, folder, keys);
    QCOMPARE(went, sent);
    QCOMPARE(gate.asked, asked);
    // A request that went stays pending until its answer arrives, so each sent row expects exactly
    // one.
    QCOMPARE(flow.pendingCount(), sent ? 1 : 0);
}

// A window's request keeps its own account and folder through to the
// answer, whatever the main view shows by then.
void tst_MailLockFlow::answerNamesWhatWasAsked()
{
    AccountSettingsStore(Account).setHasSecurityCode(true);
    AccountSettingsStore(Account).setSecurityTriesLeft(5);
    ScriptedGate gate;
    MailLockFlow flow(m_env, &gate);
    QSignalSpy settled(&flow, &MailLockFlow::signalLockSettled);
    const QSqlRecord windowMail = mail("w.tervalin", true, true);
    // The window's mail is encrypted and locked, so toggling it in the encrypted box sends an
    // unlock request.
    QVERIFY(flow.toggle(Account, MailRecordTable::EncryptedBox, windowMail, windowMail));
    // A plain, unlocked inbox mail is refused and leaves the count at one, so the answer below can
    // only match the window's request.
    QVERIFY(!flow.toggle(Account, MailRecordTable::Inbox, mail("plain", false, false)));
    QCOMPARE(flow.pendingCount(), 1);
    // The answer, as the service's client reports it.
    Q_EMIT flow.locks()->signalUnlockFinished(OperationResult::success(), {"w.tervalin"});
    // The answer is matched to the pending request by key and settles it once.
    QCOMPARE(settled.count(), 1);
    const auto outcome = settled.first().first().value<MailLockFlow::Outcome>();
    QCOMPARE(outcome.account, Account);
    QCOMPARE(outcome.folder, int(MailRecordTable::EncryptedBox));
    QCOMPARE(outcome.answer, MailLockFlow::AnswerD);
    QVERIFY(!outcome.locked);
    QVERIFY(outcome.result.ok());
    // The outcome carries the window's record, now with islock at 0.
    QCOMPARE(outcome.recordUnderChange.value("mailid").toString(), QString("id-w.tervalin"));
    QCOMPARE(outcome.recordUnderChange.value("islock").toInt(), 0);
    QCOMPARE(flow.pendingCount(), 0);
    // An answer nobody waits for changes nothing.
    Q_EMIT flow.locks()->signalUnlockFinished(OperationResult::success(), {"w.tervalin"});
    // A repeat answer finds no pending request with that key and emits nothing.
    QCOMPARE(settled.count(), 1);
}

void tst_MailLockFlow::serviceIsAskedOutsideTheCall_data()
{
    QTest::addColumn<bool>("lock");
    QTest::newRow("lock-from-the-inbox") << true;
    QTest::newRow("unlock-in-the-inbox") << false;
}

// This device has not heard of a code, so the service is asked first. The
// call returns at once; a second request made while the first waits is its
// own, and each answer names its own account and mail.
void tst_MailLockFlow::serviceIsAskedOutsideTheCall()
{
    QFETCH(bool, lock);
    for (const QString &account : {Account, Other}) {
        // No code is known on this device and a token is stored, so the flow has to ask the
        // service before any prompt.
        AccountSettingsStore(account).setHasSecurityCode(false);
        AccountSettingsStore(account).setSecurityTriesLeft(5);
        QVERIFY(ServiceToken::write(account, "token-of-this-device-0123456789").ok());
    }
    ScriptedGate gate;
    MailLockFlow flow(m_env, &gate);
    // Both requests use the inbox, where a missing code has to be dealt with before anything is
    // sent.
    auto ask = [&](const QString &account, const QString &key) {
        return lock ? flow.lock(account, MailRecordTable::Inbox, {key})
                    : flow.unlock(account, MailRecordTable::Inbox, {key});
    };
    bool inFirstCall = false;
    bool secondInsideFirst = false;
    bool secondAccepted = false;
    // A zero-delay timer fires only when the event loop runs. If the first call spun a nested
    // loop, the second request would start inside it and secondInsideFirst would turn true.
    QTimer::singleShot(0, &flow, [&] {
        secondInsideFirst = inFirstCall;
        secondAccepted = ask(Other, "k2.tervalin");
    });
    QElapsedTimer took;
    took.start();
    inFirstCall = true;
    QVERIFY(ask(Account, "k1.tervalin"));
    inFirstCall = false;
    // A call that blocked on the silent service would not come back within five seconds.
    QVERIFY2(took.elapsed() < 5000, "the call waited for the service");
    QVERIFY(!secondInsideFirst);
    // Nothing is pending yet: the request is waiting on the service question, not on a lock
    // answer.
    QCOMPARE(flow.pendingCount(), 0);
    // QTRY spins the event loop, which lets the timer fire and the second request start.
    QTRY_VERIFY(secondAccepted);
    // The service never answers the questions: they fail, each for its own
    // account, which is then asked to set a code, and its request goes.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 // Each connection is dropped as it arrives, so each service
                                 // question fails instead of hanging. The lambda is called inside
                                 // the parentheses, so the macro runs it again on every poll.
                                 while (m_silent.hasPendingConnections())
                                     m_silent.nextPendingConnection()->abort();
                                 return flow.pendingCount() == 2;
                             }()),
                             30000);
    // One set-code prompt per account, since each failed question leads to its own offer.
    QCOMPARE(gate.asked.count("set"), 2);
    QSignalSpy settled(&flow, &MailLockFlow::signalLockSettled);
    // Answers arrive in the opposite order to the requests, so a match by key is checked, not a
    // match by order.
    for (const QString &key : {QStringLiteral("k2.tervalin"), QStringLiteral("k1.tervalin")}) {
        if (lock)
            Q_EMIT flow.locks()->signalLockFinished(OperationResult::success(), {key});
        else
            Q_EMIT flow.locks()->signalUnlockFinished(OperationResult::success(), {key});
    }
    QCOMPARE(settled.count(), 2);
    // Settled signals follow the order of the answers, so the second request's outcome comes
    // first.
    const auto second = settled.at(0).first().value<MailLockFlow::Outcome>();
    const auto first = settled.at(1).first().value<MailLockFlow::Outcome>();
    QCOMPARE(second.account, Other);
    QCOMPARE(second.keys, QStringList{"k2.tervalin"});
    QCOMPARE(first.account, Account);
    QCOMPARE(first.keys, QStringList{"k1.tervalin"});
    for (const QString &account : {Account, Other})
        ServiceToken::remove(account);
}

// A headless application is enough, since only the flow's logic and signals are used.
QTEST_GUILESS_MAIN(tst_MailLockFlow)
#include "tst_MailLockFlow.moc"

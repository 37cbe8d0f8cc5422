/*
 * Drives the security-code dialogs (set, forget, input) and the settings dialog's security pages
 * through their widgets. It checks tip tool buttons, button texts and the account's stored
 * settings columns. initTestCase starts a private securemaild, points the client configuration at
 * it, adds Bob and Alice to the profile and enrolls both, and every later test relies on that.
 * Verification codes are read from newly delivered mail through the server harness. Qt runs the
 * slots in declaration order, and later tests build on earlier ones: the start-up check expects
 * the code Alice got in settingsSecurityPages. Tests that start a limited service point the base
 * URL back at the private one as their last step.
 */
#include "PrivateService.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "secure/ui/SecurityCodeForget.h"
#include "secure/ui/SecurityCodeInput.h"
#include "app/TransportPolicy.h"
#include "secure/SecurityCodeFlow.h"
#include "secure/SecurityCodeService.h"
#include "secure/ui/SecurityCodeSetting.h"
#include "secure/ui/SecurityCodeWords.h"
#include "accounts/ui/SystemSetting.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

// The three security-code dialogs driven through their widgets against a
// real secure mail service, with the verification codes read from the
// binding account's Dovecot mailbox.
class tst_SecurityCodeDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the test slots; everything it sets up is shared by all of them.
    void initTestCase();
    void cleanupTestCase();

    void maskBindingAccount_data();
    void maskBindingAccount();
    void sendButtonOnOpening_data();
    void sendButtonOnOpening();
    void countdownAfterRequest();
    void inputRulesBeforeAnyRequest_data();
    void inputRulesBeforeAnyRequest();
    void setCountDownBlockAndReset();
    void settingsSecurityPages();
    void startUpCheckLearnsOfTheCode();
    void tooManyCodesIsExplained();
    void resendAfterTheServiceWait();

private:
    QString account(const char *name) const { return QString::fromLatin1(name); }
    void writeSettingsValue(const QString &column, const QString &value);
    QString settingsValue(const QString &column);

    // Gives access to the mail servers; mailFiles and waitForCode read the delivered code mails
    // through it.
    ServerHarness m_servers;
    // Supplies the CA file the client needs to trust the secure service.
    ServiceHarness m_service;
    // The securemaild process started for this run; its base URL is the default service for every
    // test.
    PrivateService m_private;
    // The client profile that holds the test accounts and their settings tables.
    TestProfile m_profile;
    // Loaded with the English catalogue, so the texts that words() returns match what the dialogs
    // display.
    QTranslator m_translator;
};

namespace {

// Bob is the account whose settings row writeSettingsValue and settingsValue touch.
const QString Bob = "bob@test.local";
const QString Alice = "alice@test.local";
// Postfix on a busy machine can take its time with a code mail.
constexpr int CodeWaitMs = 180000;

// Returns an empty string while the tip button is hidden, so isEmpty() means "no tip shown" even
// if an older tooltip is still set.
QString tipOf(QWidget *dialog, const char *name)
{
    auto *tip = dialog->findChild<QToolButton *>(name);
    return tip->isHidden() ? QString() : tip->toolTip();
}

// Expected widget text for a catalogue key and its disambiguation, compared against what the
// dialogs show.
QString words(const char *key, const char *disambiguation)
{
    return Language::pair(key, disambiguation);
}

} // namespace

// Order matters here: the translator must be installed before any dialog is built, the service
// must be running before its URL is written, and the accounts must be added before they are
// enrolled.
void tst_SecurityCodeDialogs::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    QVERIFY(Language::loadCatalogue(m_translator, "lang_EN"));
    QCoreApplication::installTranslator(&m_translator);
    // The empty map starts the service with no setting overrides, unlike the limited instances
    // later on.
    QVERIFY(m_private.start(SECUREMAILD_PATH, {}));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QVERIFY(m_profile.addAccount(Bob));
    QVERIFY(m_profile.addAccount(Alice));
    QString why;
    // Enrollment failures report their reason through why, which becomes the failure message.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Alice, &why), qPrintable(why));
}

void tst_SecurityCodeDialogs::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

// Writes a column of Bob's row in the settings table; the tests use it to preset sendcodetime and
// bindingaccount before building a dialog.
void tst_SecurityCodeDialogs::writeSettingsValue(const QString &column, const QString &value)
{
    TestProfile::setColumn(Bob, getUserAccountInfo::SettingsTable, column, value);
}

QString tst_SecurityCodeDialogs::settingsValue(const QString &column)
{
    return TestProfile::column(Bob, getUserAccountInfo::SettingsTable, column);
}

// Expected masks: an 11-digit phone keeps 3 leading and 2 trailing digits with 6 stars. "abcde"
// keeps "abc" and gets 3 stars. 18 digits would hide 13, but the stars are capped at 10. "1234"
// and the empty string come back unchanged.
void tst_SecurityCodeDialogs::maskBindingAccount_data()
{
    QTest::addColumn<QString>("binding");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("phone-11-digits") << "13812345678" << "138******78";
    QTest::newRow("address-five-letters") << "abcde@x.com" << "abc***@x.com";
    QTest::newRow("long-digits-at-most-ten-stars") << "123456789012345678" << "123**********78";
    QTest::newRow("short") << "1234" << "1234";
}

void tst_SecurityCodeDialogs::maskBindingAccount()
{
    QFETCH(QString, binding);
    QFETCH(QString, shown);
    QCOMPARE(SecurityCodeService::maskBindingAccount(binding), shown);
}

// -1 leaves sendcodetime empty. 30 seconds ago falls inside the minute-long cooldown that the
// countdown test walks through. 61 seconds ago is already past it.
void tst_SecurityCodeDialogs::sendButtonOnOpening_data()
{
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("never-requested") << -1 << true;
    QTest::newRow("30-seconds-ago") << 30 << false;
    QTest::newRow("61-seconds-ago") << 61 << true;
}

void tst_SecurityCodeDialogs::sendButtonOnOpening()
{
    QFETCH(int, secondsAgo);
    QFETCH(bool, enabled);
    // The C locale keeps the weekday abbreviation in the stored time the same on any machine
    // locale.
    writeSettingsValue("sendcodetime",
                       secondsAgo < 0 ? QString()
                                      : QLocale::c().toString(QDateTime::currentDateTime().addSecs(-secondsAgo),
                                                              "yyyy-MM-dd(ddd) hh:mm:ss"));
    // Both dialogs are built fresh for each row, so each one reads the preset send time when it is
    // constructed. They have no parent, so they are deleted by hand.
    for (QDialog *dialog : {static_cast<QDialog *>(new SecurityCodeSetting(Bob)),
                            static_cast<QDialog *>(new SecurityCodeForget(Bob))}) {
        auto *send = dialog->findChild<QPushButton *>("pushButtonSend");
        QCOMPARE(send->isEnabled(), enabled);
        QCOMPARE(send->text(), enabled ? words("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode")
                                       : words("securityCodeSet_tryAgainLater", "securityCodeSet_tryAgainLater"));
        delete dialog;
    }
}

// Starts with an empty sendcodetime, so the button is free, and checks the refusal before checking
// the countdown.
void tst_SecurityCodeDialogs::countdownAfterRequest()
{
    writeSettingsValue("sendcodetime", QString());
    SecurityCodeSetting dialog(Bob);
    auto *send = dialog.findChild<QPushButton *>("pushButtonSend");
    // An empty binding account asks for nothing.
    send->click();
    QCOMPARE(tipOf(&dialog, "toolButtonPageFirstTip"), words("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
    QVERIFY(send->isEnabled());

    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditBindingAccount"), "alice@test.local");
    send->click();
    // A successful request disables the button at once and stores the send time, which must then
    // be at most a second old.
    QVERIFY(!send->isEnabled());
    QVERIFY(AccountSettingsStore(Bob).secondsSinceCodeSent() <= 1);
    const QString resend = words("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds");
    // The timer slot is called directly instead of waiting. Each call lowers the shown seconds by
    // one, 59 down to 1, and the 60th call frees the button and restores its text.
    for (int expected = 59; expected >= 1; --expected) {
        dialog.slotSendValidationCodeTimeOut();
        QCOMPARE(send->text(), resend + QString::number(expected));
        QVERIFY(!send->isEnabled());
    }
    dialog.slotSendValidationCodeTimeOut();
    QVERIFY(send->isEnabled());
    QCOMPARE(send->text(), words("securityCodeSet_sendValidationCode", "securityCodeSetSendValidationCode"));
}

// Each row breaks one rule: empty binding, empty code, a five-digit code, or a binding other than
// the stored one (Bob).
void tst_SecurityCodeDialogs::inputRulesBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("binding");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("tip");
    QTest::newRow("no-binding") << "" << "123456" << words("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
    QTest::newRow("no-code") << Bob << "" << words("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
    QTest::newRow("code-of-five") << Bob << "12345"
                                  << words("msg_content_inputsLengthMustBeSix", "msgContentInputsLengthMustBeSix");
    QTest::newRow("forget-other-binding") << "alice@test.local" << "123456"
                                          << words("securityCodeForget_wrongBindingAccount",
                                                   "securityCodeForgetWrongBindingAccount");
}

void tst_SecurityCodeDialogs::inputRulesBeforeAnyRequest()
{
    QFETCH(QString, binding);
    QFETCH(QString, code);
    QFETCH(QString, tip);
    // Stores Bob as the binding so the last row has something to differ from; it is cleared again
    // at the end.
    writeSettingsValue("bindingaccount", Bob);
    SecurityCodeForget dialog(Bob);
    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditBindingAccount"), binding);
    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditVerificationCode"), code);
    dialog.findChild<QPushButton *>("pushButtonNext")->click();
    // The stored binding account is the flow's to compare: its refusal is
    // answered like the service's, without asking it.
    QTRY_COMPARE(tipOf(&dialog, "toolButtonPageFirstTip"), tip);
    // Page 0 stays current, so no refusal moves the dialog on to the new-code page.
    QCOMPARE(dialog.findChild<QStackedWidget *>("stackedWidgetSecurityCodeForget")->currentIndex(), 0);
    writeSettingsValue("bindingaccount", QString());
}

// Sets a code through the binding account, then counts wrong codes down into the service's block,
// and shows that a reset through the forget dialog does not lift that block.
void tst_SecurityCodeDialogs::setCountDownBlockAndReset()
{
    // Snapshots the mailbox before sending, so waitForCode only accepts a mail that arrives after
    // the request. Page 1 of the stack is the new-code page.
    const auto proveBinding = [this](SecurityCodeProofDialog *dialog, const char *stackName) {
        dialog->show();
        const QStringList before = ServiceHarness::mailFiles(m_servers, Bob);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditBindingAccount"), Bob);
        dialog->findChild<QPushButton *>("pushButtonSend")->click();
        const QString code = ServiceHarness::waitForCode(m_servers, Bob, before, CodeWaitMs);
        // A failed QVERIFY2 only returns from the lambda, which is why the caller checks
        // currentTestFailed after each call. The message carries the dialog's tip and the service
        // log tail.
        QVERIFY2(!code.isEmpty(),
                 qPrintable(tipOf(dialog, "toolButtonPageFirstTip") + "\n" + m_private.logTail()));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditVerificationCode"), code);
        dialog->findChild<QPushButton *>("pushButtonNext")->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->findChild<QStackedWidget *>(stackName)->currentIndex(), 1, 30000);
    };
    const auto saveCode = [](SecurityCodeProofDialog *dialog, const QString &first, const QString &second) {
        QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditNew"), first);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditNewAgain"), second);
        dialog->findChild<QPushButton *>("pushButtonSave")->click();
    };

    // A first code, after the binding account proved itself.
    writeSettingsValue("sendcodetime", QString());
    QPointer<SecurityCodeSetting> setting = new SecurityCodeSetting(Bob);
    // The spy is attached before any interaction, so the dialog's finished result is captured
    // whenever it comes.
    QSignalSpy setDone(setting.data(), &QDialog::finished);
    proveBinding(setting, "stackedWidgetSecurityCodeSetting");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(settingsValue("bindingaccount"), Bob);
    saveCode(setting, "1234", "1243");
    QCOMPARE(tipOf(setting, "toolButtonPageSecondTip"), words("msg_content_inputsNotBeSame", "msgContentInputsNotBeSame"));
    // keyClicks appends to a field, so both fields are cleared before the matching codes are
    // typed.
    setting->findChild<QLineEdit *>("lineEditNew")->clear();
    setting->findChild<QLineEdit *>("lineEditNewAgain")->clear();
    saveCode(setting, "1234", "1234");
    QVERIFY(setDone.wait(30000));
    QCOMPARE(setDone.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(AccountSettingsStore(Bob).hasSecurityCode());

    // Wrong codes: the tip counts the tries down as the service does, then
    // explains the service's block with its wait.
    QPointer<SecurityCodeInput> input = new SecurityCodeInput(Bob);
    input->show();
    auto *code = input->findChild<QLineEdit *>("lineEditSecurityCode");
    auto *confirm = input->findChild<QPushButton *>("pushButtonSecurityCodeConfirm");
    const QString left = words("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft");
    const QString right = words("msg_content_securityTimesRight", "msgContentSecurityTimesRight");
    // Each wrong code lowers securitytimes by one, and the tip shows what is left. With a full
    // count of 5, the entries show 4, 3, 2 and 1. The button coming back marks that the service
    // has answered.
    for (int expected = AccountSettingsStore::FullSecurityTries - 1; expected >= 1; --expected) {
        QTest::keyClicks(code, "9999");
        confirm->click();
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), 30000);
        QCOMPARE(tipOf(input, "toolButtonWrongTip"), left + QString::number(expected) + right);
        QCOMPARE(settingsValue("securitytimes"), QString::number(expected));
    }
    // The last wrong code does not go down to 0. The service blocks instead: the dialog switches
    // to retrieve mode, the tip quotes a 15-minute wait, and securitytimes stays at 1.
    QTest::keyClicks(code, "9999");
    confirm->click();
    QTRY_VERIFY_WITH_TIMEOUT(input->isRetrieveMode(), 30000);
    const QString blocked = tipOf(input, "toolButtonWrongTip");
    QVERIFY2(blocked.startsWith(words("securityCode_content_blocked", "securityCodeContentBlocked").section("%1", 0, 0)),
             qPrintable(blocked));
    QVERIFY2(blocked.contains(words("securityCode_wait_minutes", "securityCodeWaitMinutes").arg(15)), qPrintable(blocked));
    QCOMPARE(settingsValue("securitytimes"), QString("1"));
    QCOMPARE(confirm->text(), words("msgBox_retrieveSecurityCode", "msgBoxRetrieveSecurityCode"));
    QSignalSpy forget(input.data(), &SecurityCodeInput::signalEnterSystemSettingSecurityForget);
    QSignalSpy inputDone(input.data(), &QDialog::finished);
    // In retrieve mode, confirming asks for the forget flow exactly once and closes the dialog as
    // rejected.
    confirm->click();
    QCOMPARE(forget.count(), 1);
    QCOMPARE(inputDone.count(), 1);
    QCOMPARE(inputDone.first().first().toInt(), int(QDialog::Rejected));

    // The forgotten code is reset through the binding account.
    writeSettingsValue("sendcodetime", QString());
    QPointer<SecurityCodeForget> reset = new SecurityCodeForget(Bob);
    QSignalSpy resetDone(reset.data(), &QDialog::finished);
    proveBinding(reset, "stackedWidgetSecurityCodeForget");
    if (QTest::currentTestFailed())
        return;
    saveCode(reset, "4321", "4321");
    QVERIFY(resetDone.wait(30000));
    QCOMPARE(resetDone.first().first().toInt(), int(QDialog::Accepted));
    // A successful reset puts the try count back to the full value.
    QCOMPARE(settingsValue("securitytimes"), QString("5"));

    // The service's block outlasts the reset (a reset is no way around
    // it): the new code is refused with the wait, not counted as wrong.
    input = new SecurityCodeInput(Bob);
    input->show();
    QTest::keyClicks(input->findChild<QLineEdit *>("lineEditSecurityCode"), "4321");
    input->findChild<QPushButton *>("pushButtonSecurityCodeConfirm")->click();
    QTRY_VERIFY_WITH_TIMEOUT(input->isRetrieveMode(), 30000);
    QVERIFY(tipOf(input, "toolButtonWrongTip").contains(words("securityCode_wait_minutes", "securityCodeWaitMinutes").arg(15)));
    delete input;
}

// The settings dialog's security pages: the set page's address rule, a
// wrong old code counted down, a change of the code, a reset through the
// binding account.
void tst_SecurityCodeDialogs::settingsSecurityPages()
{
    // Reads Alice's settings columns, the account this test works on.
    const auto value = [](const char *column) {
        return TestProfile::column(Alice, getUserAccountInfo::SettingsTable, column);
    };
    TestProfile::setColumn(Alice, getUserAccountInfo::SettingsTable, "sendcodetime", QString());
    QPointer<SystemSetting> dialog = new SystemSetting(SystemSetting::AccountPage, 1, 0);
    dialog->show();
    QCOMPARE(dialog->currentAccount(), Alice);
    dialog->findChild<QPushButton *>("pushButtonSystemSettingAccountSecurity")->click();
    auto *security = dialog->findChild<QStackedWidget *>("stackedWidgetSecurity");
    // Alice has no code stored yet, so the security stack opens on the set page.
    QCOMPARE(security->currentIndex(), int(SystemSetting::SecuritySet));
    QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditPageAccountSecuritySetBindingAccount"), Alice);
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecuritySetSend")->click();
    QCOMPARE(tipOf(dialog, "toolButtonPageAccountSecuritySetTip"),
             words("msg_content_wrongAccountFormat", "msgContentWrongAccountFormat"));

    // A code set elsewhere, with Alice's own address bound on the service.
    SecurityCodeService codes(ConfigSettings::secureServiceBaseUrl(), TransportPolicy::fromSettings());
    const auto call = [&codes](const std::function<void()> &start) {
        QSignalSpy done(&codes, &SecurityCodeService::signalFinished);
        start();
        return done.wait(30000) && done.first().at(1).value<OperationResult>();
    };
    QStringList mailed = ServiceHarness::mailFiles(m_servers, Alice);
    QVERIFY(call([&] { codes.requestVerificationCode(Alice, Alice); }));
    const QString bindCode = ServiceHarness::waitForCode(m_servers, Alice, mailed, CodeWaitMs);
    QVERIFY(call([&] { codes.verify(Alice, Alice, bindCode, false); }));
    QVERIFY(call([&] { codes.setCode(Alice, "1357"); }));
    // The local store is updated to match the service, and re-selecting the list's second entry
    // reloads the page, which now shows the view page.
    AccountSettingsStore(Alice).setHasSecurityCode(true);
    AccountSettingsStore(Alice).setBindingAccount(Alice);
    dialog->slotListWidgetAccountNameItemClicked(dialog->findChild<QListWidget *>("listWidgetAccountName")->item(1));
    QCOMPARE(security->currentIndex(), int(SystemSetting::SecurityView));
    // "alice" keeps "ali" and gets three stars, following the same rule as the masking rows.
    QCOMPARE(dialog->findChild<QLabel *>("labelPageAccountSecurityViewBindingAccount")->text(),
             QString("ali***@test.local"));

    QSignalSpy answered(dialog.data(), &SystemSetting::signalSecurityStepAnswered);
    // Each field is cleared before typing because keyClicks appends. The spy is cleared just
    // before Apply, so the wait sees only this answer.
    const auto modify = [&](const QString &old, const QString &code) {
        for (const auto &[name, text] : {std::pair{"lineEditPageAccountSecurityModifyOld", old},
                                         std::pair{"lineEditPageAccountSecurityModifyNew", code},
                                         std::pair{"lineEditPageAccountSecurityModifyNewAgain", code}}) {
            auto *edit = dialog->findChild<QLineEdit *>(name);
            edit->clear();
            QTest::keyClicks(edit, text);
        }
        answered.clear();
        dialog->findChild<QPushButton *>("pushButtonSystemSettingApply")->click();
    };
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecurityViewModify")->click();
    // A wrong old code costs one try (4 left). The right one afterwards returns the view page,
    // restores 5 and empties the fields.
    modify("0000", "2468");
    QVERIFY(answered.wait(30000));
    QCOMPARE(tipOf(dialog, "toolButtonPageAccountSecurityModifyTip"),
             words("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft") + "4"
                 + words("msg_content_securityTimesRight", "msgContentSecurityTimesRight"));
    QCOMPARE(value("securitytimes"), QString("4"));
    modify("1357", "2468");
    QTRY_COMPARE_WITH_TIMEOUT(security->currentIndex(), int(SystemSetting::SecurityView), 30000);
    QCOMPARE(value("securitytimes"), QString("5"));
    QVERIFY(dialog->findChild<QLineEdit *>("lineEditPageAccountSecurityModifyOld")->text().isEmpty());

    // Forgotten: reset through the binding account's verification code.
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecurityViewModify")->click();
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecurityModifyForget")->click();
    QCOMPARE(security->currentIndex(), int(SystemSetting::SecurityForget));
    const QStringList before = ServiceHarness::mailFiles(m_servers, Alice);
    QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditPageAccountSecurityForgetBindingAccount"), Alice);
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecurityForgetSend")->click();
    // Both send buttons count down together.
    QVERIFY(!dialog->findChild<QPushButton *>("pushButtonPageAccountSecuritySetSend")->isEnabled());
    const QString code = ServiceHarness::waitForCode(m_servers, Alice, before, CodeWaitMs);
    QVERIFY(!code.isEmpty());
    QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditPageAccountSecurityForgetVerificationCode"), code);
    QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditPageAccountSecurityForgetNew"), "8642");
    QTest::keyClicks(dialog->findChild<QLineEdit *>("lineEditPageAccountSecurityForgetNewAgain"), "8642");
    dialog->findChild<QPushButton *>("pushButtonPageAccountSecurityForgetOK")->click();
    QTRY_VERIFY2_WITH_TIMEOUT(security->currentIndex() == SystemSetting::SecurityView,
                              qPrintable(tipOf(dialog, "toolButtonPageAccountSecurityForgetTip")), 30000);
    // The service itself confirms that 8642 is now Alice's code.
    QVERIFY(call([&] { codes.checkCode(Alice, "8642"); }));
    delete dialog;
}

// Relies on the code settingsSecurityPages left on the service for Alice.
void tst_SecurityCodeDialogs::startUpCheckLearnsOfTheCode()
{
    // Alice has a code on the service (above); this device forgot it.
    AccountSettingsStore(Alice).setHasSecurityCode(false);
    // The owner lives until the function returns, which is after the polling below has finished.
    QObject owner;
    SecurityCodeFlow::learnWhetherCodeIsSet(Alice, m_private.baseUrl(), TransportPolicy::fromSettings(), &owner);
    QTRY_VERIFY_WITH_TIMEOUT(AccountSettingsStore(Alice).hasSecurityCode(), 30000);
}

void tst_SecurityCodeDialogs::tooManyCodesIsExplained()
{
    // The service's default limit: one code a minute to one target.
    PrivateService limited;
    // A SendInterval of 60 allows one code a minute per target. Enrolling Bob here spends that
    // minute, so the dialog's request is refused.
    QVERIFY(limited.start(SECUREMAILD_PATH, {{"Codes/SendInterval", 60}}));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, limited.baseUrl());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
    // The enrollment code went to bob a moment ago; the dialog asks again.
    writeSettingsValue("sendcodetime", QString());
    SecurityCodeSetting dialog(Bob);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditBindingAccount"), Bob);
    dialog.findChild<QPushButton *>("pushButtonSend")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tipOf(&dialog, "toolButtonPageFirstTip").isEmpty(), 30000);
    const QString tip = tipOf(&dialog, "toolButtonPageFirstTip");
    // Only the message text before its %1 placeholder is compared, since the rest depends on the
    // service's answer.
    QVERIFY2(tip.startsWith(words("securityCode_content_tooManyCodes", "securityCodeContentTooManyCodes").section("%1", 0, 0)),
             qPrintable(tip));
    QVERIFY(!dialog.findChild<QPushButton *>("pushButtonSend")->isEnabled());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
}

// The service's own wait is what the send button counts down, and a code
// sent after it clears the refusal's tip.
void tst_SecurityCodeDialogs::resendAfterTheServiceWait()
{
    // A short 5-second interval, waited out once after enrollment so the dialog's first send goes
    // through.
    constexpr int Interval = 5;
    PrivateService limited;
    QVERIFY(limited.start(SECUREMAILD_PATH, {{"Codes/SendInterval", Interval}}));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, limited.baseUrl());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
    QTest::qWait(Interval * 1000);
    writeSettingsValue("sendcodetime", QString());
    SecurityCodeSetting dialog(Bob);
    dialog.show();
    auto *send = dialog.findChild<QPushButton *>("pushButtonSend");
    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditBindingAccount"), Bob);
    const QString resend = words("securityCodeSet_resendAfterSeconds", "securityCodeSetResendAfterSeconds");
    send->click();
    // After a successful send, the client's own minute-long countdown starts at 59 and no tip is
    // shown.
    QTRY_COMPARE_WITH_TIMEOUT(send->text(), resend + "59", 30000);
    QVERIFY(tipOf(&dialog, "toolButtonPageFirstTip").isEmpty());

    // Asked again at once (the slot, past the disabled button): the
    // service refuses with its wait, and the button counts that wait.
    dialog.slotPushButtonSendClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!tipOf(&dialog, "toolButtonPageFirstTip").isEmpty(), 30000);
    QVERIFY2(send->text().startsWith(resend), qPrintable(send->text()));
    // The seconds after the prefix come from the service's refusal, so they lie between 1 and
    // Interval, and the tip names the same wait.
    const int shown = send->text().mid(resend.size()).toInt();
    QVERIFY2(shown >= 1 && shown <= Interval, qPrintable(send->text()));
    QVERIFY2(tipOf(&dialog, "toolButtonPageFirstTip").contains(SecurityCodeWords::waitText(shown)),
             qPrintable(tipOf(&dialog, "toolButtonPageFirstTip") + " / " + send->text()));

    // Counted down, the button is free again; the next code goes out and
    // the refusal's tip goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), (Interval + 3) * 1000);
    QTest::qWait(1000);
    send->click();
    QTRY_VERIFY_WITH_TIMEOUT(tipOf(&dialog, "toolButtonPageFirstTip").isEmpty(), 30000);
    // The new code went out, so the countdown starts over and the button is disabled again.
    QVERIFY(!send->isEnabled());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
}

QTEST_MAIN(tst_SecurityCodeDialogs)
#include "tst_SecurityCodeDialogs.moc"

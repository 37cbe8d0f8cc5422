/*
 * Drives the account login dialog end to end against a running mail server harness. Each test
 * fills the home page or the manual page, starts the login test with a button, and checks what
 * follows: the dialog's result or visibility, the tip text, any message box, and the rows written
 * to a fresh per-test profile. initTestCase sets MAILCLIENT_CONNECT_TO so that the host:port pairs
 * the dialog derives reach harness ports, or port 1 where nothing listens. init and cleanup give
 * every test its own profile and restore that variable. Question boxes block, so the helpers
 * answer them from a timer that fires inside the box's own event loop.
 */
#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "accounts/ui/AddressCompleter.h"
#include "app/ConfigSettings.h"
#include "app/DiscoverySettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ClientEnvironment.h"
#include "imap/ImapSyncRun.h"
#include "RecordingNotifier.h"
#include "ServerHarness.h"
#include "TestProfile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QTranslator>
#include <QUdpSocket>
#include <QtTest>

namespace {

// The address the harness holds a password for; the profile starts empty, so a successful test
// leaves exactly this one account.
const QString Alice = QStringLiteral("alice@test.local");

// Uses setText rather than key clicks, so this emits textChanged but not textEdited. A QVERIFY
// failure here returns only from this helper; the test is still marked failed.
void type(loginDlg &dlg, const char *field, const QString &text)
{
    auto *edit = dlg.findChild<QLineEdit *>(QLatin1String(field));
    QVERIFY(edit);
    edit->setText(text);
}

// QAbstractButton::click emits clicked synchronously, so any handler, including a modal box it
// opens, runs before this returns.
void click(loginDlg &dlg, const char *button)
{
    dlg.findChild<QPushButton *>(QLatin1String(button))->click();
}

// Clicks a button that starts the login test and waits for its outcome.
void create(loginDlg &dlg, const char *button)
{
    click(dlg, button);
    // Polls for up to 90 seconds until the dialog reports no test running. If the click already
    // finished its checks synchronously, for example on input errors, this passes at once.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isTesting(), 90000);
}

// Answers the next question box (Yes or No) and counts the boxes seen.
void answerQuestion(bool yes, int *questions, bool *looked)
{
    // The pointers are captured by value and must stay valid until the timer fires 50 ms later.
    // That is usually inside a MsgBox's modal loop opened by the caller's next action.
    QTimer::singleShot(50, [=] {
        *looked = true;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible()) {
                ++*questions;
                // Ok stands for yes and Cancel for no; every visible MsgBox at that moment is
                // answered and counted.
                box->findChild<QPushButton *>(yes ? "pushButtonOk" : "pushButtonCancel")->click();
            }
        }
    });
}

// Returns null when no tool button has that object name.
QToolButton *tip(loginDlg &dlg, const char *name)
{
    return dlg.findChild<QToolButton *>(QLatin1String(name));
}


} // namespace

// Each private slot is a test run by QTest, with init before it and cleanup after it; a slot
// ending in _data fills the rows its namesake runs once each.
class tst_loginDlg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void completions_data();
    void completions();
    void missingInputShowsTip_data();
    void missingInputShowsTip();
    void automaticCreationFallsBackToImplicitTls();
    void wrongPasswordCreatesNothing();
    void unreachableServer();
    void wrongPasswordOnSubmissionPort();
    void certificateFailures_data();
    void certificateFailures();
    void repeatedAccountKeepsDialogOpen();
    void manualPageWithSubmissionPort();
    void leaving_data();
    void leaving();
    void manualPageTestsTheIncomingServer_data();
    void manualPageTestsTheIncomingServer();
    void manualPageTlsChoice();
    void cancelEndsARunningTest_data();
    void cancelEndsARunningTest();
    void escapeAsksBeforeLeaving_data();
    void escapeAsksBeforeLeaving();
    void serverTypeFollowsTheChoice_data();
    void serverTypeFollowsTheChoice();
    void manualPageImapAccount_data();
    void manualPageImapAccount();

private:
    // Hosts, ports, passwords and CA file of the external servers, read once in initTestCase.
    ServerHarness m_servers;
    // Owned here; created in init and deleted in cleanup so no account survives into the next
    // test.
    TestProfile *m_profile = nullptr;
    QString m_password;
    // The connect-to mapping as initTestCase left it, kept so cleanup can undo per-test overrides
    // such as the one in certificateFailures.
    QByteArray m_connectTo;
};

void tst_loginDlg::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_password = m_servers.password(Alice);
    // The dialog derives smtp.<domain>:25 and :465; point them at the harness.
    const QString h = m_servers.host();
    qputenv("MAILCLIENT_CONNECT_TO",
            QString("smtp.test.local:25:%1:%2,smtp.test.local:465:%1:%3,smtp.test.local:587:%1:%4,"
                    "smtp.test.local:2525:%1:1,smtp.test.local:4650:%1:%3,"
                    "pop.test.local:110:%1:%5,pop.test.local:995:%1:%6,pop.test.local:2110:%1:1,"
                    "mail.test.local:143:%1:%7,mail.test.local:993:%1:%8,mail.test.local:995:%1:%6,"
                    "mail.test.local:2143:%1:1")
                .arg(h).arg(m_servers.smtpPlainPort()).arg(m_servers.smtpsPort()).arg(m_servers.smtpSubmissionPort())
                .arg(m_servers.pop3Port()).arg(m_servers.pop3sPort()).arg(m_servers.imapPort()).arg(m_servers.imapsPort())
                .toUtf8());
    m_connectTo = qgetenv("MAILCLIENT_CONNECT_TO");
}

void tst_loginDlg::init()
{
    m_profile = new TestProfile;
    // The harness's CA file, so TLS connections to its trusted ports pass certificate checks.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // The automatic page looks for servers first; a nameserver that refuses
    // at once keeps these tests off the machine's DNS and on the written guess.
    QUdpSocket closed;
    // Binding to port 0 only picks a free port number. The socket is destroyed when init returns,
    // so nothing listens there during the test.
    QVERIFY(closed.bind(QHostAddress::LocalHost, 0));
    ConfigSettings::setText(DiscoverySettings::NameserverKey, QStringLiteral("127.0.0.1:%1").arg(closed.localPort()));
}

void tst_loginDlg::cleanup()
{
    // Undoes any per-test change to the mapping before the next test's dialog reads it.
    qputenv("MAILCLIENT_CONNECT_TO", m_connectTo);
    delete m_profile;
    m_profile = nullptr;
}

void tst_loginDlg::completions_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("first");
    // first is the completer's top row and rows is how many rows it offers for the typed text.
    QTest::addColumn<int>("rows");
    QTest::newRow("local-part") << "alice" << "alice@163.com" << 6;
    // Once a domain part is typed, only domains starting with it remain: "q" leaves one row.
    QTest::newRow("typed-domain-narrows") << "alice@q" << "alice@qq.com" << 1;
}

// The address field offers the provider domains, closes when the user moves
// on, and writes nothing but a row the user chose.
void tst_loginDlg::completions()
{
    QFETCH(QString, typed);
    QFETCH(QString, first);
    QFETCH(int, rows);
    loginDlg dlg;
    dlg.show();
    dlg.activateWindow();
    // Focus and popup behavior need an active window; without it the popup checks below can fail.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto *address = dlg.findChild<QLineEdit *>("lineEditPageLoginHomeEmailAddress");
    auto *password = dlg.findChild<QLineEdit *>("lineEditPageLoginHomePassword");
    auto *completer = dlg.findChild<AddressCompleter *>();
    QVERIFY(completer);
    address->setFocus();
    // Real key clicks, unlike setText, emit textEdited, which the completer reacts to.
    QTest::keyClicks(address, typed);
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->rows().size(), rows);
    QCOMPARE(completer->rows().first(), first);

    // Moving focus away must close the popup without writing a row into the address or anything
    // into the password.
    QTest::mouseClick(password, Qt::LeftButton);
    QTRY_VERIFY(!completer->popup()->isVisible());
    QCOMPARE(address->text(), typed);
    QCOMPARE(password->text(), QString());

    address->setFocus();
    QTest::keyClick(address, Qt::Key_End);
    // Deleting the last character reopens the popup: "alice" becomes "alic" and "alice@q" becomes
    // "alice@". Whatever the popup then offers first is what Down and Return should write.
    QTest::keyClick(address, Qt::Key_Backspace);
    QTRY_VERIFY(completer->popup()->isVisible());
    const QString offered = completer->rows().first();
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(address->text(), offered);
}

void tst_loginDlg::missingInputShowsTip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::newRow("empty-address") << "" << "pw";
    QTest::newRow("no-at") << "alice" << "pw";
    QTest::newRow("no-password") << Alice << "";
}

void tst_loginDlg::missingInputShowsTip()
{
    QFETCH(QString, address);
    QFETCH(QString, password);
    loginDlg dlg;
    dlg.show();
    // The tip starts hidden, so seeing it afterwards proves the click showed it.
    QVERIFY(!tip(dlg, "toolButtonPageHomeWrongTip")->isVisible());
    type(dlg, "lineEditPageLoginHomeEmailAddress", address);
    type(dlg, "lineEditPageLoginHomePassword", password);
    create(dlg, "pushButtonPageLoginHomeCreate");
    QVERIFY(tip(dlg, "toolButtonPageHomeWrongTip")->isVisible());
    // The expected text is the catalogue key as it stands.
    QCOMPARE(tip(dlg, "toolButtonPageHomeWrongTip")->text(), QString("loginDlg_wrongTip_inputError"));
    QVERIFY(dlg.isVisible());
}

void tst_loginDlg::automaticCreationFallsBackToImplicitTls()
{
    loginDlg dlg;
    dlg.show();
    // Port 25 (the plain harness port) offers no login; 465 with TLS does.
    type(dlg, "lineEditPageLoginHomeEmailAddress", "  " + Alice + " ");
    type(dlg, "lineEditPageLoginHomePassword", m_password);
    create(dlg, "pushButtonPageLoginHomeCreate");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    getUserAccountInfo info;
    // Exactly one account, under the trimmed address.
    QCOMPARE(info.loadAccountList(), QStringList{Alice});
    const QString server = getUserAccountInfo::ServerTable;
    QCOMPARE(TestProfile::column(Alice, server, "mailtype"), QString("POP"));
    QCOMPARE(TestProfile::column(Alice, server, "recserver"), QString("pop.test.local"));
    QCOMPARE(TestProfile::column(Alice, server, "recport"), QString("110"));
    QCOMPARE(TestProfile::column(Alice, server, "sendserver"), QString("smtp.test.local"));
    QCOMPARE(TestProfile::column(Alice, server, "sendport"), QString("25"));
    QCOMPARE(TestProfile::column(Alice, server, "sendssl"), QString("0"));
    // The password is stored encoded; decoding it with the profile's key must give back the
    // password the user typed, trimmed.
    QCOMPARE(getUserAccountInfo::decodeStoredValue(
                 TestProfile::column(Alice, getUserAccountInfo::SettingsTable, "password"), TestProfile::storedValueKey()),
             m_password.trimmed());
}

void tst_loginDlg::wrongPasswordCreatesNothing()
{
    loginDlg dlg;
    dlg.show();
    type(dlg, "lineEditPageLoginHomeEmailAddress", Alice);
    // One extra character is enough for the servers to refuse the login.
    type(dlg, "lineEditPageLoginHomePassword", m_password + "x");
    create(dlg, "pushButtonPageLoginHomeCreate");
    QVERIFY(dlg.isVisible());
    // The tip joins the side that failed with the message key.
    QCOMPARE(tip(dlg, "toolButtonPageHomeWrongTip")->text(), QString("loginDlg_wrongTip_outgoing msg_content_logginFailed"));
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
    // A refused login must not even create the profile's Accounts file.
    QVERIFY(!QFile::exists(m_profile->filePath("Accounts")));
    // The buttons work again after the test ran.
    QVERIFY(dlg.findChild<QPushButton *>("pushButtonPageLoginHomeCreate")->isEnabled());
}

void tst_loginDlg::unreachableServer()
{
    loginDlg dlg;
    dlg.show();
    // Switches the dialog to its manual page.
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    type(dlg, "lineEditPageManualSetSendPort", "2525"); // redirected to port 1: nothing listens
    create(dlg, "pushButtonPageManualSetCreate");
    QVERIFY(dlg.isVisible());
    QCOMPARE(tip(dlg, "toolButtonPageManualWrongTip")->text(),
             QString("loginDlg_wrongTip_outgoing msg_content_connectServerFailed"));
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_loginDlg::wrongPasswordOnSubmissionPort()
{
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password + "x");
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    // STARTTLS there; the retry with TLS from the first byte on the same
    // port finds a plain server and must not hide the refusal.
    type(dlg, "lineEditPageManualSetSendPort", "587");
    // The refusal reported is the login failure, not a connection failure from the implicit-TLS
    // retry.
    create(dlg, "pushButtonPageManualSetCreate");
    QVERIFY(dlg.isVisible());
    QCOMPARE(tip(dlg, "toolButtonPageManualWrongTip")->text(),
             QString("loginDlg_wrongTip_outgoing msg_content_logginFailed"));
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_loginDlg::certificateFailures_data()
{
    QTest::addColumn<bool>("good465");

    QTest::newRow("bad certificate on 25, good 465: created") << true;
    QTest::newRow("bad certificates on 25 and 465: the certificate is named") << false;
}

// Port 25 offers STARTTLS with a certificate of a CA the client does not
// trust; that is no reason to stop before 465, and when 465 shows such a
// certificate too, the user is told so rather than "cannot connect".
void tst_loginDlg::certificateFailures()
{
    QFETCH(bool, good465);
    // Both untrusted-CA ports must be available; otherwise neither row can run as described.
    QVERIFY(m_servers.smtpUntrustedPort() && m_servers.smtpsUntrustedPort());
    const QString h = m_servers.host();
    // Only 25, 465 and 110 are mapped here. Row good465 sends 465 to the trusted SMTPS port, the
    // other row to the untrusted one. cleanup restores the full mapping.
    qputenv("MAILCLIENT_CONNECT_TO",
            QStringLiteral("smtp.test.local:25:%1:%2,smtp.test.local:465:%1:%3,pop.test.local:110:%1:%4")
                .arg(h)
                .arg(m_servers.smtpUntrustedPort())
                .arg(good465 ? m_servers.smtpsPort() : m_servers.smtpsUntrustedPort())
                .arg(m_servers.pop3Port())
                .toUtf8());
    QTranslator english;
    // The English catalogue is installed only while the test runs and removed right after, before
    // the local translator is destroyed.
    QVERIFY(Language::loadCatalogue(english, QStringLiteral("lang_EN")));
    QCoreApplication::installTranslator(&english);

    // Records the keys and arguments of messages the dialog shows, instead of opening real boxes.
    RecordingNotifier notifier;
    loginDlg dlg;
    dlg.show();
    type(dlg, "lineEditPageLoginHomeEmailAddress", Alice);
    type(dlg, "lineEditPageLoginHomePassword", m_password);
    create(dlg, "pushButtonPageLoginHomeCreate");
    QCoreApplication::removeTranslator(&english);

    if (good465) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList{Alice});
        return;
    }
    QVERIFY(dlg.isVisible());
    // A message box, not the one-line tip: the host name must be readable.
    QCOMPARE(notifier.shown, QStringList{QStringLiteral("msg_content_certificateFailed")});
    // The host name given to the message is the derived SMTP name, not the harness address it maps
    // to.
    QCOMPARE(notifier.args, QStringList{QStringLiteral("smtp.test.local")});
    QVERIFY(!tip(dlg, "toolButtonPageHomeWrongTip")->isVisible());
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
    QVERIFY(!QFile::exists(m_profile->filePath(QStringLiteral("Accounts"))));
}

void tst_loginDlg::repeatedAccountKeepsDialogOpen()
{
    RecordingNotifier notifier;
    // An account that has only an address is enough to make the new one a repeat.
    AccountSettings existing;
    existing.mailaddress = Alice;
    QVERIFY(getUserAccountInfo().createAccount(existing));
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    type(dlg, "lineEditPageManualSetSendPort", "587");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    create(dlg, "pushButtonPageManualSetCreate");
    // The repeat is reported only after the login test, which passes with the right password on
    // 587.
    QCOMPARE(notifier.shown, QStringList{"msg_content_repeatAccount"});
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.findChild<QStackedWidget *>("stackedWidgetLogin")->currentIndex(), int(loginDlg::ManualPage));
    // Still a single account: the repeat adds no second row.
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList{Alice});
}

void tst_loginDlg::manualPageWithSubmissionPort()
{
    loginDlg dlg;
    dlg.show();
    type(dlg, "lineEditPageLoginHomeEmailAddress", " bob@test.com ");
    type(dlg, "lineEditPageLoginHomePassword", "typed");
    click(dlg, "pushButtonPageLoginHomeManualSet");
    // The manual page takes over what the home page held.
    QCOMPARE(dlg.findChild<QLineEdit *>("lineEditPageManualSetAccount")->text(), QString("bob@test.com"));
    QCOMPARE(dlg.findChild<QLineEdit *>("lineEditPageManualSetRecServer")->text(), QString("pop.test.com"));
    QCOMPARE(dlg.findChild<QLineEdit *>("lineEditPageManualSetSendServer")->text(), QString("smtp.test.com"));
    QCOMPARE(dlg.findChild<QLineEdit *>("lineEditPageManualSetPassword")->text(), QString("typed"));
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetRecPort", "995");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    type(dlg, "lineEditPageManualSetSendPort", "587");
    create(dlg, "pushButtonPageManualSetCreate");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    getUserAccountInfo info;
    const QString server = getUserAccountInfo::ServerTable;
    // The type stored from the manual page is "POP3", while the automatic path stores "POP".
    QCOMPARE(TestProfile::column(Alice, server, "mailtype"), QString("POP3"));
    QCOMPARE(TestProfile::column(Alice, server, "recport"), QString("995"));
    QCOMPARE(TestProfile::column(Alice, server, "sendport"), QString("587"));
}

void tst_loginDlg::leaving_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    // asks says whether a question box should appear; confirm is the answer given to it.
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancel-empty-closes-at-once") << "pushButtonPageLoginHomeCancel" << "" << false << false;
    QTest::newRow("cancel-with-text-confirmed") << "pushButtonPageLoginHomeCancel" << "a@b.c" << true << true;
    QTest::newRow("cancel-with-text-declined") << "pushButtonPageLoginHomeCancel" << "a@b.c" << true << false;
    QTest::newRow("close-with-text-confirmed") << "pushButtonClose" << "a" << true << true;
}

void tst_loginDlg::leaving()
{
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(bool, asks);
    QFETCH(bool, confirm);
    loginDlg dlg;
    dlg.show();
    type(dlg, "lineEditPageLoginHomeEmailAddress", typed);
    int questions = 0;
    bool looked = false;
    // Same as answerQuestion, but it captures by reference. The test waits for looked before
    // returning, so the locals outlive the timer.
    QTimer::singleShot(50, [&] {
        looked = true;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible()) {
                ++questions;
                box->findChild<QPushButton *>(confirm ? "pushButtonOk" : "pushButtonCancel")->click();
            }
        }
    });
    // When a question is asked, this click blocks in the box's modal loop until the timer answers
    // it.
    dlg.findChild<QPushButton *>(button)->click();
    // Counted only once the look for a question box has happened.
    QTRY_VERIFY(looked);
    QCOMPARE(questions, asks ? 1 : 0);
    // The dialog closes when nothing was asked or the question was confirmed. Example: the row
    // "cancel-with-text-declined" has asks true and confirm false, so one question is counted and
    // the dialog stays visible.
    const bool closed = !asks || confirm;
    QCOMPARE(dlg.isVisible(), !closed);
    if (closed)
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
}

void tst_loginDlg::manualPageTestsTheIncomingServer_data()
{
    QTest::addColumn<QString>("recPort");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QString>("shown");

    QTest::newRow("POP3 with STLS: created") << "110" << true << QString();
    QTest::newRow("POP3S port: created") << "995" << true << QString();
    // Redirected to port 1: the SMTP login alone would have accepted it.
    QTest::newRow("POP port where nothing listens")
        << "2110" << false << "loginDlg_wrongTip_incoming msg_content_connectServerFailed";
}

void tst_loginDlg::manualPageTestsTheIncomingServer()
{
    QFETCH(QString, recPort);
    QFETCH(bool, created);
    QFETCH(QString, shown);
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetRecPort", recPort);
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    type(dlg, "lineEditPageManualSetSendPort", "587");
    // Sending always goes through 587, so only the incoming port decides the outcome.
    create(dlg, "pushButtonPageManualSetCreate");
    if (created) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList{Alice});
        return;
    }
    QVERIFY(dlg.isVisible());
    QCOMPARE(tip(dlg, "toolButtonPageManualWrongTip")->text(), shown);
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_loginDlg::manualPageTlsChoice()
{
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetRecPort", "995");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    // Goes to the implicit-TLS SMTP server.
    type(dlg, "lineEditPageManualSetSendPort", "4650"); // implicit TLS
    dlg.findChild<QCheckBox *>("checkBoxPageManualSetRecSsl")->setChecked(true);
    dlg.findChild<QCheckBox *>("checkBoxPageManualSetSendSsl")->setChecked(true);
    // Times the whole test to check that TLS was used from the start.
    QElapsedTimer clock;
    clock.start();
    create(dlg, "pushButtonPageManualSetCreate");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // TLS from the first byte: no wait for a greeting that never comes.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    getUserAccountInfo info;
    const QString server = getUserAccountInfo::ServerTable;
    // Both SSL boxes must be stored as 1, along with the port as typed.
    QCOMPARE(TestProfile::column(Alice, server, "sendssl"), QString("1"));
    QCOMPARE(TestProfile::column(Alice, server, "recssl"), QString("1"));
    QCOMPARE(TestProfile::column(Alice, server, "sendport"), QString("4650"));
}

void tst_loginDlg::cancelEndsARunningTest_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "pushButtonPageManualSetCancel";
    QTest::newRow("close button") << "pushButtonClose";
    QTest::newRow("Escape") << "";
}

// An implicit-TLS port entered without SSL: the plain step waits for a
// greeting the server never sends. The window stays live and the way out
// works at once.
void tst_loginDlg::cancelEndsARunningTest()
{
    QFETCH(QString, how);
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    type(dlg, "lineEditPageManualSetRecServer", "pop.test.local");
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    // Implicit-TLS port with the SSL box left unchecked, so the test hangs until ended.
    type(dlg, "lineEditPageManualSetSendPort", "4650");
    // click, not create: create would wait for the test to end.
    click(dlg, "pushButtonPageManualSetCreate");
    // The click returned while the test still runs.
    QVERIFY(dlg.isTesting());
    auto *cancel = dlg.findChild<QPushButton *>("pushButtonPageManualSetCancel");
    QVERIFY(cancel->isEnabled());
    // While testing, Create is disabled but Cancel stays usable.
    QVERIFY(!dlg.findChild<QPushButton *>("pushButtonPageManualSetCreate")->isEnabled());
    // Gives the plain step time to connect and start waiting, so the way out ends a test already
    // in progress.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    // An empty row means Escape; the other rows name the button to click.
    if (how.isEmpty())
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else
        click(dlg, how.toLatin1().constData());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isTesting(), 10000);
    // Checks that the end came from the way out, not from a timeout of the plain step.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // Ended, not left: the user can correct the port and try again.
    QVERIFY(dlg.isVisible());
    // Ending the test shows no error tip, and Create is enabled again.
    QVERIFY(!tip(dlg, "toolButtonPageManualWrongTip")->isVisible());
    QVERIFY(dlg.findChild<QPushButton *>("pushButtonPageManualSetCreate")->isEnabled());
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
}

void tst_loginDlg::escapeAsksBeforeLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("confirm");
    // With empty fields Escape closes without asking, so no box is counted.
    QTest::newRow("empty-closes-at-once") << "" << false << false;
    QTest::newRow("with-text-confirmed") << "a@b.c" << true << true;
    QTest::newRow("with-text-declined") << "a@b.c" << true << false;
}

void tst_loginDlg::escapeAsksBeforeLeaving()
{
    QFETCH(QString, typed);
    QFETCH(bool, asks);
    QFETCH(bool, confirm);
    loginDlg dlg;
    dlg.show();
    type(dlg, "lineEditPageLoginHomeEmailAddress", typed);
    int questions = 0;
    bool looked = false;
    // The timer is set before Escape, because Escape may block in the question box.
    answerQuestion(confirm, &questions, &looked);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTRY_VERIFY(looked);
    QCOMPARE(questions, asks ? 1 : 0);
    const bool closed = !asks || confirm;
    // Example: "with-text-declined" counts one question and leaves the dialog visible.
    QCOMPARE(dlg.isVisible(), !closed);
}

void tst_loginDlg::serverTypeFollowsTheChoice_data()
{
    QTest::addColumn<QString>("popServer");
    QTest::addColumn<QString>("popPort");
    QTest::addColumn<QString>("imapServer");
    QTest::addColumn<QString>("imapPort");
    QTest::newRow("usual plain ports and names") << "pop.x.com" << "110" << "imap.x.com" << "143";
    QTest::newRow("usual TLS ports") << "pop.x.com" << "995" << "imap.x.com" << "993";
    // What the user typed himself is his.
    QTest::newRow("own port and host stay") << "mx.x.com" << "1995" << "mx.x.com" << "1995";
}

// The manual page's server type: the caption, the usual port and the usual
// host name follow it both ways.
void tst_loginDlg::serverTypeFollowsTheChoice()
{
    QFETCH(QString, popServer);
    QFETCH(QString, popPort);
    QFETCH(QString, imapServer);
    QFETCH(QString, imapPort);
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    auto *kind = dlg.findChild<QComboBox *>("comboBoxPageManualSetServerType");
    auto *caption = dlg.findChild<QLabel *>("labelPageManualSetRecServer");
    auto *server = dlg.findChild<QLineEdit *>("lineEditPageManualSetRecServer");
    auto *port = dlg.findChild<QLineEdit *>("lineEditPageManualSetRecPort");
    // The POP3 caption is whatever the dialog shows first, so switching back can be compared
    // against it.
    const QString popCaption = caption->text();
    server->setText(popServer);
    port->setText(popPort);
    // Switching to IMAP maps the usual values: pop.x.com becomes imap.x.com, 110 becomes 143 and
    // 995 becomes 993. Values that are not the usual ones stay unchanged, as in the "mx.x.com",
    // "1995" row.
    kind->setCurrentIndex(loginDlg::ImapType);
    QCOMPARE(kind->currentText(), QString("IMAP"));
    QCOMPARE(caption->text(), QString("loginDlg_imapServer"));
    QCOMPARE(server->text(), imapServer);
    QCOMPARE(port->text(), imapPort);
    // Switching back must restore the POP3 caption, host and port.
    kind->setCurrentIndex(loginDlg::Pop3Type);
    QCOMPARE(caption->text(), popCaption);
    QCOMPARE(server->text(), popServer);
    QCOMPARE(port->text(), popPort);
}

void tst_loginDlg::manualPageImapAccount_data()
{
    QTest::addColumn<QString>("recPort");
    QTest::addColumn<bool>("ssl");
    // The int value of the ImapAccount TLS mode the stored account must have.
    QTest::addColumn<int>("tls"); // kept in the account's IMAP row; -1: no account
    QTest::addColumn<QString>("shown");

    QTest::newRow("IMAPS: created, TLS from the first byte") << "993" << true << int(ImapAccount::ImplicitTls) << QString();
    QTest::newRow("STARTTLS port: created, held to STARTTLS") << "143" << false << int(ImapAccount::StartTls) << QString();
    // The login test speaks IMAP to the server it was given: a POP3 server
    // there is no IMAP account.
    QTest::newRow("POP3S server given as IMAP")
        << "995" << true << -1 << "loginDlg_wrongTip_incoming msg_content_connectServerFailed";
    QTest::newRow("IMAP port where nothing listens")
        << "2143" << false << -1 << "loginDlg_wrongTip_incoming msg_content_connectServerFailed";
}

// An IMAP account from the manual page: the IMAP login is proven, the
// account keeps its server and TLS choice, and its first sync uses them.
void tst_loginDlg::manualPageImapAccount()
{
    QFETCH(QString, recPort);
    QFETCH(bool, ssl);
    QFETCH(int, tls);
    QFETCH(QString, shown);
    loginDlg dlg;
    dlg.show();
    click(dlg, "pushButtonPageLoginHomeManualSet");
    // IMAP is chosen before typing, so the type switch's rewriting of host and port cannot
    // overwrite the values typed below.
    dlg.findChild<QComboBox *>("comboBoxPageManualSetServerType")->setCurrentIndex(loginDlg::ImapType);
    type(dlg, "lineEditPageManualSetAccount", Alice);
    type(dlg, "lineEditPageManualSetPassword", m_password);
    // mail.test.local maps 143 and 993 to the IMAP ports, 995 to POP3S and 2143 to port 1.
    type(dlg, "lineEditPageManualSetRecServer", "mail.test.local");
    type(dlg, "lineEditPageManualSetRecPort", recPort);
    // The SSL box decides implicit TLS; row "143" leaves it unchecked and expects StartTls to be
    // stored.
    dlg.findChild<QCheckBox *>("checkBoxPageManualSetRecSsl")->setChecked(ssl);
    type(dlg, "lineEditPageManualSetSendServer", "smtp.test.local");
    type(dlg, "lineEditPageManualSetSendPort", "587");
    create(dlg, "pushButtonPageManualSetCreate");
    // Rows with tls -1 expect failure: an open dialog, the incoming tip and no account.
    if (tls < 0) {
        QVERIFY(dlg.isVisible());
        QCOMPARE(tip(dlg, "toolButtonPageManualWrongTip")->text(), shown);
        QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList());
        return;
    }
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(TestProfile::column(Alice, getUserAccountInfo::ServerTable, "mailtype"), QString("IMAP"));
    // Reads the stored IMAP row for the address; empty if none was written.
    const std::optional<ImapAccount> imap = ImapAccount::forAddress(Alice);
    QVERIFY(imap);
    QCOMPARE(imap->host, QString("mail.test.local"));
    QCOMPARE(imap->port, recPort.toInt());
    QCOMPARE(int(imap->tls), tls);

    // A first sync with the stored account proves the host, port and TLS mode work beyond the
    // login test.
    ImapSyncRun run(Alice, ClientEnvironment::fromConfig());
    QSignalSpy finished(&run, &ImapSyncRun::finished);
    QVERIFY(run.start());
    QVERIFY(finished.wait(60000));
    // The second argument of finished is the OperationResult; a false result fails the test with
    // its message.
    const auto outcome = finished.first().at(1).value<OperationResult>();
    QVERIFY2(outcome, qPrintable(outcome.message));
}

// Creates the application object and runs every test slot in order, with init and cleanup around
// each one. The moc include below is needed because Q_OBJECT is declared in this .cpp.
QTEST_MAIN(tst_loginDlg)
#include "tst_loginDlg.moc"

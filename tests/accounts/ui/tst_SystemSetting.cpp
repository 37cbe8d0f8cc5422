/*
 * Drives the SystemSetting dialog through its widgets against a fresh TestProfile holding two
 * accounts, then reads back what was stored through TestProfile, ConfigSettings and ImapAccount.
 * init opens the dialog on the identity page before each test. cleanup deletes any dialog or
 * MsgBox still open, so notices from one test never count in the next. Tests find widgets by
 * object name, type through key events, and answer modal boxes from a zero-delay timer.
 * XDG_CONFIG_HOME points at a temporary folder for the whole run, so the autostart entry is
 * written there.
 */
#include "RecordingNotifier.h"
#include "TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/ImapAccount.h"
#include "accounts/ui/SystemSetting.h"
#include "accounts/getUserAccountInfo.h"
#include "app/AutostartEntry.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/TransportPolicy.h"
#include "app/ui/MsgBox.h"

#include <QApplication>
#include <QPointer>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

// The settings dialog driven through its widgets: what Apply saves (and
// refuses), the autostart entry, removing accounts.
class tst_SystemSetting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void applyIdentity_data();
    void applyIdentity();
    void applyAfterVisitingTheSecurityTab();
    void confirmStaysOpenOnARefusedField();
    void noticeOutlivesTheClosedDialog();
    void modifyPageRefusesDifferentCodes();
    void serverPageSaves();
    void imapServerPage_data();
    void imapServerPage();
    void plainSignInOnlyAfterTheWarning_data();
    void plainSignInOnlyAfterTheWarning();
    void autostartEntryFollowsTheOption();
    void autostartExecLine_data();
    void autostartExecLine();
    void removedAccountLeavesNothing();
    void removingTheLastAccountEmptiesTheFields();
    void largerWindowStretchesTheForm();

private:
    QStringList shownNotices() const;

    // Temporary folder used as XDG_CONFIG_HOME for the whole run; the autostart test expects its
    // entry under it.
    QTemporaryDir m_xdg;
    QTranslator m_translator;
    // Recreated for each test, so every test starts from the same two accounts with their stored
    // defaults, such as an interval of 15.
    std::unique_ptr<TestProfile> m_profile;
    // Guarded pointer that turns null once the dialog is destroyed; QTRY_VERIFY(!m_dialog) relies
    // on this to see that OK closed the dialog.
    QPointer<SystemSetting> m_dialog;
};

namespace {

const QString Alice = "alice@x.com";
const QString Bob = "bob@x.com";

// Looks up a child by object name and type. A missing or differently typed child only logs its
// name and yields null, so the log shows which widget was not found.
template <typename T>
T *find(QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Reads one column of an account's row, from the settings table unless another is named. Values
// come back as text, so numbers are compared as strings such as "15".
QString storedValue(const QString &address, const char *column, const QString &table = getUserAccountInfo::SettingsTable)
{
    return TestProfile::column(address, table, column);
}

// Replaces a field's text as a user would: select all, delete, then type key by key. What the
// field ends up holding is what its validator let through.
void retype(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

} // namespace

void tst_SystemSetting::initTestCase()
{
    QVERIFY(m_xdg.isValid());
    // Set before anything asks for the autostart path, so AutostartEntry::path resolves inside the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", m_xdg.path().toLocal8Bit());
    // The catalogue is read from a profile's language folder, once.
    TestProfile profile;
    QVERIFY(Language::loadCatalogue(m_translator, "lang_EN"));
    // Installed for the whole run, so the dialog's texts come from the loaded catalogue; the
    // expected captions such as "Incoming (IMAP)" depend on it.
    QCoreApplication::installTranslator(&m_translator);
}

void tst_SystemSetting::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void tst_SystemSetting::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    QVERIFY(m_profile->addAccount(Alice, "first"));
    QVERIFY(m_profile->addAccount(Bob, "second"));
    // Opens on the account page with the first account and its identity page; tests that need
    // another starting page open their own dialog.
    m_dialog = new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::IdentityPage);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
}

void tst_SystemSetting::cleanup()
{
    // A notice may be a child of the dialog: it goes with it.
    QList<QPointer<QWidget>> windows;
    // Pointers are gathered first and guarded. Deleting a dialog also deletes the notices parented
    // to it, their QPointer then reads null, and deleting null does nothing.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MsgBox *>(w) || qobject_cast<SystemSetting *>(w))
            windows << w;
    }
    for (const QPointer<QWidget> &w : std::as_const(windows))
        delete w.data();
    m_profile.reset();
}

// Texts of the top-level MsgBox windows that are visible, read from their labelMessage label;
// hidden boxes are left out.
QStringList tst_SystemSetting::shownNotices() const
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            texts << box->findChild<QLabel *>("labelMessage")->text();
    }
    return texts;
}

// Each row types an interval and expects the value stored and the single notice Apply shows. The
// profile starts at 15, so any refused value leaves 15 stored: 3 and 4 lie below the lowest
// accepted value, 5, and 121 and 999 above the highest, 120. Typing 15 again changes nothing and
// shows no notice, while 30 is saved with a restart notice.
void tst_SystemSetting::applyIdentity_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("storedInterval");
    QTest::addColumn<QString>("notice");
    const QString minimum = Language::pair("msg_content_minTimeInterval", "msgContentMinTimeInterval");
    const QString restart = Language::pair("msg_content_effectiveAfterRestart", "msgContentEffectiveAfterRestart");
    const QString maximum = Language::pair("msg_content_maxTimeInterval", "msgContentMaxTimeInterval");
    QTest::newRow("below-minimum-refuses-only-the-interval") << "4" << "15" << minimum;
    QTest::newRow("three-refuses-only-the-interval") << "3" << "15" << minimum;
    QTest::newRow("lowest-taken") << "5" << "5" << restart;
    QTest::newRow("highest-taken") << "120" << "120" << restart;
    // The field's validator lets three digits through while they are typed.
    QTest::newRow("above-maximum-refused") << "121" << "15" << maximum;
    QTest::newRow("three-digits-refused") << "999" << "15" << maximum;
    QTest::newRow("changed-interval-needs-a-restart") << "30" << "30" << restart;
    QTest::newRow("unchanged-interval-says-nothing") << "15" << "15" << QString();
}

// With the security stack on its set page (the accounts have no code),
// Apply still saves the general, identity and server pages.
void tst_SystemSetting::applyIdentity()
{
    QFETCH(QString, interval);
    QFETCH(QString, storedInterval);
    QFETCH(QString, notice);
    QCOMPARE(find<QStackedWidget>(m_dialog, "stackedWidgetSecurity")->currentIndex(), int(SystemSetting::SecuritySet));
    auto *apply = find<QPushButton>(m_dialog, "pushButtonSystemSettingApply");
    // Apply starts disabled and turns on only after an edit.
    QVERIFY(!apply->isEnabled());
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetDispName"), "Alice Liu");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetPassword"), "changed pw");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval"), interval);
    QTest::mouseClick(find<QCheckBox>(m_dialog, "checkBoxPageGeneralNewMessageTip"), Qt::LeftButton, {},
                      QPoint(5, 10));
    QVERIFY(apply->isEnabled());
    // Written to the store after the dialog loaded Alice's row, so the check below shows Apply
    // does not write back the column from the dialog's copy.
    AccountSettingsStore(Alice).setBindingAccount("alice@binding.com");
    apply->click();

    // Exactly the row's notice, or none at all for the unchanged interval.
    QCOMPARE(shownNotices(), notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(storedValue(Alice, "interval"), storedInterval);
    // A refused interval keeps the other edits of the page.
    QCOMPARE(storedValue(Alice, "displayname"), QString("Alice Liu"));
    QCOMPARE(getUserAccountInfo::decodeStoredValue(storedValue(Alice, "password"), TestProfile::storedValueKey()),
             QString("changed pw"));
    // The refused value stays in its field to be mended, and Apply with it.
    QCOMPARE(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval")->text(), interval);
    // The rest of Apply runs: the general options are saved.
    QVERIFY(ConfigSettings::flag(ConfigSettings::NewMessageTipKey));
    // Columns the page does not show keep their values.
    QCOMPARE(storedValue(Alice, "bindingaccount"), QString("alice@binding.com"));
    QCOMPARE(storedValue(Alice, "securitytimes"), QString("5"));
    // Apply stays enabled while the field holds a value that was not stored: with "4" it stays on
    // beside the stored 15, while with "30" it turns off.
    QCOMPARE(apply->isEnabled(), storedInterval != interval);
    // Bob's row is untouched by edits made while Alice is selected.
    QCOMPARE(storedValue(Bob, "displayname"), Bob);
}

// The security tab was looked at and left with its fields empty: Apply from
// another page saves, and OK closes.
void tst_SystemSetting::applyAfterVisitingTheSecurityTab()
{
    // Security page, back to the identity page to edit, security again, then on to general: each
    // page switch keeps the pending edits.
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountSecurity")->click();
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountSet")->click();
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetDispName"), "Alice Liu");
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountSecurity")->click();
    find<QToolButton>(m_dialog, "toolButtonSystemSettingGeneral")->click();
    QTest::mouseClick(find<QCheckBox>(m_dialog, "checkBoxPageGeneralMinimize"), Qt::LeftButton, {}, QPoint(5, 10));
    // pushButtonSystemSettingConfirm is OK; with nothing refused it saves, then closes and
    // destroys the dialog.
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    QCOMPARE(storedValue(Alice, "displayname"), QString("Alice Liu"));
    QVERIFY(ConfigSettings::flag(ConfigSettings::MinimizeKey));
}

// OK with a refused value keeps the dialog (and the value) in front of the
// user, after saving the rest.
void tst_SystemSetting::confirmStaysOpenOnARefusedField()
{
    // An accepted edit made alongside the refused interval, to show that the rest is saved.
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetSendName"), "Alice");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval"), "3");
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    // Gives a scheduled close the chance to run before the dialog is checked.
    QCoreApplication::processEvents();
    QVERIFY(m_dialog);
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(shownNotices(), QStringList{Language::pair("msg_content_minTimeInterval", "msgContentMinTimeInterval")});
    QCOMPARE(storedValue(Alice, "sendername"), QString("Alice"));
    QCOMPARE(storedValue(Alice, "interval"), QString("15"));
    // Mended, OK saves it and closes.
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval"), "20");
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    QCOMPARE(storedValue(Alice, "interval"), QString("20"));
}

// The restart notice is still shown after OK closed and destroyed the dialog, so it is not removed
// together with the dialog.
void tst_SystemSetting::noticeOutlivesTheClosedDialog()
{
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval"), "30");
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    QCOMPARE(shownNotices(),
             QStringList{Language::pair("msg_content_effectiveAfterRestart", "msgContentEffectiveAfterRestart")});
}

// A code mismatch on the modify page refuses the whole Apply: the interval typed alongside is not
// stored, and no notice box appears, only the tip beside the fields.
void tst_SystemSetting::modifyPageRefusesDifferentCodes()
{
    AccountSettingsStore(Alice).setHasSecurityCode(true);
    // The account is chosen again so the security stack shows the view page.
    QListWidget *list = find<QListWidget>(m_dialog, "listWidgetAccountName");
    m_dialog->slotListWidgetAccountNameItemClicked(list->item(0));
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountSecurity")->click();
    find<QPushButton>(m_dialog, "pushButtonPageAccountSecurityViewModify")->click();
    QTest::keyClicks(find<QLineEdit>(m_dialog, "lineEditPageAccountSecurityModifyOld"), "1234");
    QTest::keyClicks(find<QLineEdit>(m_dialog, "lineEditPageAccountSecurityModifyNew"), "5678");
    // 5679 differs from the 5678 typed as the new code, so the two entries do not match.
    QTest::keyClicks(find<QLineEdit>(m_dialog, "lineEditPageAccountSecurityModifyNewAgain"), "5679");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountSetTimeInterval"), "30");
    find<QPushButton>(m_dialog, "pushButtonSystemSettingApply")->click();
    auto *tip = find<QToolButton>(m_dialog, "toolButtonPageAccountSecurityModifyTip");
    QVERIFY(tip->isVisible());
    QCOMPARE(tip->toolTip(), Language::pair("msg_content_inputsNotBeSame", "msgContentInputsNotBeSame"));
    QCOMPARE(storedValue(Alice, "interval"), QString("15"));
    QVERIFY(shownNotices().isEmpty());
}

// Edits the POP server page and saves with OK; ticking the box turns TLS on for incoming, which is
// stored as "1" with mail type POP.
void tst_SystemSetting::serverPageSaves()
{
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountServer")->click();
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecServer"), "pop.x.com");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecPort"), "995");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerSendPort"), "a465");
    QTest::mouseClick(find<QCheckBox>(m_dialog, "checkBoxPageAccountServerRecServer"), Qt::LeftButton, {}, QPoint(5, 10));
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    const QString table = getUserAccountInfo::ServerTable;
    QCOMPARE(storedValue(Alice, "recserver", table), QString("pop.x.com"));
    QCOMPARE(storedValue(Alice, "recport", table), QString("995"));
    QCOMPARE(storedValue(Alice, "recssl", table), QString("1"));
    // The port field takes digits only.
    QCOMPARE(storedValue(Alice, "sendport", table), QString("465"));
    QCOMPARE(storedValue(Alice, "mailtype", table), QString("POP"));
}

void tst_SystemSetting::imapServerPage_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("tls");
    // A kept row expects the saved IMAP server unchanged and exactly one notice.
    QTest::addColumn<bool>("kept"); // the server row stays as it was, with a notice

    QTest::newRow("host, port and STARTTLS edited") << "mail.x.com" << "143" << false << false;
    // Port 1993 with the box ticked is stored as implicit TLS.
    QTest::newRow("TLS from the first byte on another port") << "imap.x.com" << "1993" << true << false;
    // Without a host the account would be taken for a POP3 one.
    QTest::newRow("empty host: the server stays") << "" << "143" << false << true;
}

// The server page of an IMAP account shows and edits the server its sync
// uses, not only the written columns.
void tst_SystemSetting::imapServerPage()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, tls);
    QFETCH(bool, kept);
    // The IMAP server is saved before a dialog reads it, so the dialog from init is deleted and a
    // new one is opened on the server page.
    const ImapAccount before{"imap.x.com", 993, ImapAccount::ImplicitTls};
    QVERIFY(ImapAccount::save(getUserAccountInfo::openAccountDatabase(Alice), before));
    delete m_dialog;
    m_dialog = new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::ServerPage);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    QCOMPARE(find<QLabel>(m_dialog, "labelPageAccountServerRecServer")->text(), QString("Incoming (IMAP)"));
    QCOMPARE(find<QLabel>(m_dialog, "labelPageAccountServerMailType")->text(), QString("IMAP"));
    QCOMPARE(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecServer")->text(), QString("imap.x.com"));
    QCOMPARE(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecPort")->text(), QString("993"));
    auto *tlsBox = find<QCheckBox>(m_dialog, "checkBoxPageAccountServerRecServer");
    QVERIFY(tlsBox->isChecked());

    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecServer"), host);
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecPort"), port);
    if (tlsBox->isChecked() != tls)
        QTest::mouseClick(tlsBox, Qt::LeftButton, {}, QPoint(5, 10));
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    const std::optional<ImapAccount> after = ImapAccount::forAddress(Alice);
    QVERIFY(after);
    // When kept, the saved server must equal the one written at the start. Otherwise host, port
    // and TLS mode come from the row, with an unticked box meaning STARTTLS.
    const ImapAccount expected = kept ? before : ImapAccount{host, port.toInt(), tls ? ImapAccount::ImplicitTls : ImapAccount::StartTls};
    QCOMPARE(after->host, expected.host);
    QCOMPARE(after->port, expected.port);
    QCOMPARE(int(after->tls), int(expected.tls));
    QCOMPARE(shownNotices().size(), kept ? 1 : 0);
    if (kept)
        QVERIFY(shownNotices().first().startsWith("The IMAP server needs a host name"));
    // Moving on to a POP3 account shows its own server, under the written caption.
    m_dialog = new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::ServerPage);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    auto *list = find<QListWidget>(m_dialog, "listWidgetAccountName");
    QVERIFY(list);
    QListWidgetItem *bob = list->findItems(Bob, Qt::MatchExactly).value(0);
    QVERIFY(bob);
    // Clicking Bob's row in the list viewport, as a user would, switches the page to his POP3
    // server.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(bob).center());
    QCOMPARE(find<QLabel>(m_dialog, "labelPageAccountServerRecServer")->text(), QString("Incoming (POP3)"));
    QCOMPARE(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecServer")->text(),
             AccountSettingsStore(Bob).receiveServer());
}

void tst_SystemSetting::plainSignInOnlyAfterTheWarning_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("warning confirmed") << true;
    QTest::newRow("warning declined") << false;
}

// RecordingNotifier takes the place of the warning box: it records the message key shown and
// returns answer, which decides whether the tick stays.
void tst_SystemSetting::plainSignInOnlyAfterTheWarning()
{
    QFETCH(bool, confirmed);
    RecordingNotifier notifier;
    notifier.answer = confirmed;
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountServer")->click();
    // Typed in capitals, but the allowed list below holds "pop.x.com", so host names are stored
    // lower-cased.
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerRecServer"), "POP.x.com");
    retype(find<QLineEdit>(m_dialog, "lineEditPageAccountServerSendServer"), "smtp.x.com");
    auto *allow = find<QCheckBox>(m_dialog, "checkBoxPageAccountServerAllowPlain");
    QVERIFY(!allow->isChecked());
    QTest::mouseClick(allow, Qt::LeftButton, {}, QPoint(5, 10));
    QCOMPARE(notifier.shown, QStringList{"msg_content_allowPlainWarning"});
    QCOMPARE(allow->isChecked(), confirmed);
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    // The incoming and outgoing hosts are allowed together, or neither is.
    const QStringList expected = confirmed ? QStringList{"pop.x.com", "smtp.x.com"} : QStringList();
    QCOMPARE(ConfigSettings::plainAllowedServers(), expected);
    QCOMPARE(TransportPolicy::fromSettings().allowsPlain("smtp.x.com"), confirmed);

    // Shown again for the account, and taken back by unticking.
    if (!confirmed)
        return;
    m_dialog = new SystemSetting(SystemSetting::AccountPage, 0, SystemSetting::IdentityPage);
    m_dialog->show();
    find<QPushButton>(m_dialog, "pushButtonSystemSettingAccountServer")->click();
    allow = find<QCheckBox>(m_dialog, "checkBoxPageAccountServerAllowPlain");
    QVERIFY(allow->isChecked());
    QTest::mouseClick(allow, Qt::LeftButton, {}, QPoint(5, 10));
    find<QPushButton>(m_dialog, "pushButtonSystemSettingConfirm")->click();
    QTRY_VERIFY(!m_dialog);
    QCOMPARE(ConfigSettings::plainAllowedServers(), QStringList());
}

// Two rounds of Apply with the box ticked still leave exactly one entry file, so saving again
// rewrites it instead of adding another. The entry's Exec line must match execLine for this test
// binary. Unticking removes the file and clears the flag.
void tst_SystemSetting::autostartEntryFollowsTheOption()
{
    const QString entry = AutostartEntry::path(Language::pair("systemSetting_appName", "systemSettingAppName"));
    QVERIFY(entry.startsWith(m_xdg.path() + "/autostart/"));
    QDir autostart(m_xdg.path() + "/autostart");
    auto *box = find<QCheckBox>(m_dialog, "checkBoxPageGeneralAutoStart");
    auto *apply = find<QPushButton>(m_dialog, "pushButtonSystemSettingApply");
    find<QToolButton>(m_dialog, "toolButtonSystemSettingGeneral")->click();
    for (int round = 0; round < 2; ++round) {
        if (!box->isChecked())
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 10));
        apply->click();
        QCOMPARE(autostart.entryList(QDir::Files), QStringList{QFileInfo(entry).fileName()});
    }
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=" + AutostartEntry::execLine(QCoreApplication::applicationFilePath()) + "\n"));
    QVERIFY(ConfigSettings::flag(ConfigSettings::AutoStartKey));

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 10));
    apply->click();
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!ConfigSettings::flag(ConfigSettings::AutoStartKey));
}

// execLine wraps the path in double quotes. Inside them a quote, dollar sign or backslash gets an
// escape that is itself doubled: in the last row the path's one backslash becomes four, and a
// quote becomes two backslashes followed by the quote.
void tst_SystemSetting::autostartExecLine_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/mailclient" << "\"/usr/bin/mailclient\"";
    QTest::newRow("blank") << "/opt/mail client/mailclient" << "\"/opt/mail client/mailclient\"";
    QTest::newRow("quote-dollar-backslash") << "/opt/a\"b$c\\d" << "\"/opt/a\\\\\"b\\\\$c\\\\\\\\d\"";
}

void tst_SystemSetting::autostartExecLine()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    QCOMPARE(AutostartEntry::execLine(executable), exec);
}

// Deleting asks for confirmation in a modal MsgBox, and the click returns only after the box is
// answered. The zero-delay timer queued beforehand runs while the box is open, checks that the
// message names Bob, and presses OK.
void tst_SystemSetting::removedAccountLeavesNothing()
{
    QSignalSpy changed(m_dialog.data(), &SystemSetting::msgUserAccountNumChangedSignal);
    QListWidget *list = find<QListWidget>(m_dialog, "listWidgetAccountName");
    // Row 1 is Bob, the second account added.
    list->setCurrentRow(1);
    // Bob's database connection is open now; removing him must close it as well as delete his
    // folder.
    QVERIFY(QSqlDatabase::contains(Bob));
    bool asked = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<MsgBox *>(QApplication::activeModalWidget());
        asked = box && box->findChild<QLabel *>("labelMessage")->text().contains(Bob);
        if (box)
            box->findChild<QPushButton *>("pushButtonOk")->click();
    });
    find<QPushButton>(m_dialog, "pushButtonSystemSettingDeleteAccount")->click();
    QVERIFY(asked);
    QCOMPARE(getUserAccountInfo().loadAccountList(), QStringList{Alice});
    QVERIFY(!QFileInfo::exists(m_profile->filePath("Accounts/" + Bob)));
    QVERIFY(!QSqlDatabase::contains(Bob));
    // The list and the fields fall back to the remaining account, and the account-count signal
    // fires once, carrying 0.
    QCOMPARE(list->count(), 1);
    QCOMPARE(find<QLineEdit>(m_dialog, "lineEditPageAccountSetEmailAddress")->text(), Alice);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toInt(), 0);
}

// Row 0 is deleted twice, Alice and then Bob. With no account left, every field is blank, the
// timed check box is unticked and the count signal has fired twice.
void tst_SystemSetting::removingTheLastAccountEmptiesTheFields()
{
    QSignalSpy changed(m_dialog.data(), &SystemSetting::msgUserAccountNumChangedSignal);
    QListWidget *list = find<QListWidget>(m_dialog, "listWidgetAccountName");
    for (int round = 0; round < 2; ++round) {
        list->setCurrentRow(0);
        // The lambda captures nothing; it only confirms the box so that each deletion goes
        // through.
        QTimer::singleShot(0, this, [] {
            if (auto *box = qobject_cast<MsgBox *>(QApplication::activeModalWidget()))
                box->findChild<QPushButton *>("pushButtonOk")->click();
        });
        find<QPushButton>(m_dialog, "pushButtonSystemSettingDeleteAccount")->click();
    }
    QCOMPARE(list->count(), 0);
    QVERIFY(getUserAccountInfo().loadAccountList().isEmpty());
    for (const char *name : {"lineEditPageAccountSetEmailAddress", "lineEditPageAccountSetPassword",
                             "lineEditPageAccountSetTimeInterval", "lineEditPageAccountServerRecServer"})
        QVERIFY2(find<QLineEdit>(m_dialog, name)->text().isEmpty(), name);
    QVERIFY(!find<QCheckBox>(m_dialog, "checkBoxPageAccountSetTime")->isChecked());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().first().toInt(), 0);
}

// Maximised, the frame and the pages fill the window; the title-bar and
// footer buttons keep their distance to the right and bottom edges.
void tst_SystemSetting::largerWindowStretchesTheForm()
{
    const QSize design = m_dialog->size();
    // Gaps run from a widget's right or bottom edge to its parent's. If they stay equal after the
    // window grows by 300 by 200, the buttons moved with the edges instead of staying where they
    // were.
    auto gapRight = [this](const char *name) {
        QWidget *w = find<QWidget>(m_dialog, name);
        return w->parentWidget()->width() - w->geometry().right();
    };
    auto gapBottom = [this](const char *name) {
        QWidget *w = find<QWidget>(m_dialog, name);
        return w->parentWidget()->height() - w->geometry().bottom();
    };
    const int closeGap = gapRight("pushButtonSystemSettingClose");
    const int applyGap = gapRight("pushButtonSystemSettingApply");
    const int applyBottom = gapBottom("pushButtonSystemSettingApply");
    const int pagesBottom = gapBottom("stackedWidgetSystemSettings");
    m_dialog->resize(design + QSize(300, 200));
    QCOMPARE(find<QWidget>(m_dialog, "widgetSystemSettingMain")->size(), m_dialog->size());
    QCOMPARE(gapRight("pushButtonSystemSettingClose"), closeGap);
    QCOMPARE(gapRight("pushButtonSystemSettingApply"), applyGap);
    QCOMPARE(gapBottom("pushButtonSystemSettingApply"), applyBottom);
    QCOMPARE(gapBottom("stackedWidgetSystemSettings"), pagesBottom);
    // Shrinking back to the design size gives the same gap, so the layout is not stuck at the
    // larger size.
    m_dialog->resize(design);
    QCOMPARE(gapRight("pushButtonSystemSettingApply"), applyGap);
}

QTEST_MAIN(tst_SystemSetting)
#include "tst_SystemSetting.moc"

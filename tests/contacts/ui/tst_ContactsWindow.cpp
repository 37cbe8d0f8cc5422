/*
 * Drives Bob's contact windows against the secure mail service. It covers the picker opened from
 * the compose window's To, Cc and Bcc buttons, the main window's contacts page with its write-mail
 * and all-mail buttons, editing, saving and deleting in ContactInfoForm, and the new-contact
 * dialog. init resets the service to three fixed contacts and empties the local
 * contactListFromServer table, so each view's rows come from its own request. onModal queues a
 * callback before the click that opens a dialog; the callback waits for the dialog to become the
 * active modal widget and then drives it. serviceList reads the service through a separate
 * ContactBook, so the checks see what the windows actually sent.
 */
#include "ServerHarness.h"
#include "app/ClientEnvironment.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ui/MailClient.h"
#include "app/ui/MsgBox.h"
#include "browse/ui/MailInfoForm.h"
#include "compose/ui/WriteMail.h"
#include "contacts/ui/ContactInfoForm.h"
#include "contacts/ui/NewContact.h"
#include "contacts/ui/contactSelection.h"

#include <QApplication>
#include "accounts/ui/AddressCompleter.h"

#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <functional>

// The contacts view, the address picker and the new-contact dialog driven
// through their widgets, against the real secure mail service.
class tst_ContactsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void pickerFillsTheFieldOnlyOnOk_data();
    void pickerFillsTheFieldOnlyOnOk();
    void writeMailAndRelateMails();
    void editSaveAndDeleteReachTheService();
    void newContactIsAddedAndShown();

private:
    // On timeout or failure it returns one placeholder contact whose first field is "(failed)", so
    // size and content checks fail instead of matching an empty list.
    QList<Contact> serviceList();

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
};

namespace {

const QString Bob = "bob@test.local";
const QString OddName = QString::fromUtf8("张伟's 100% \"朋友\"");

// Rows as the views sort them: by name, descending.
const QStringList Mails{"zhang@example.com", "wang@example.com", "li@example.com"};
const QStringList Names{OddName, "Wang Fang", "Li Na"};

template <typename T>
T *child(QObject *root, const char *name)
{
    // Finds a descendant by object name; the result is null if there is none.
    return root->findChild<T *>(QString::fromLatin1(name));
}

// Clicks the rows of `view` in order, the first alone, the others added
// with Ctrl.
void selectRows(QAbstractItemView *view, const QList<int> &rows)
{
    for (int i = 0; i < rows.size(); ++i) {
        // Aims at column 3 when the model has more than three columns, otherwise column 0, and
        // clicks the centre of that cell.
        const QRect r = view->visualRect(view->model()->index(rows[i], 0).siblingAtColumn(
            view->model()->columnCount() > 3 ? 3 : 0));
        // A plain first click replaces the selection; Ctrl adds the later rows to it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, r.center());
    }
}

// Runs `act` on the dialog of type T once it is the modal window.
template <typename T>
void onModal(const std::function<void(T *)> &act)
{
    // A zero-delay timer fires once an event loop runs, and the modal dialog's own loop is one, so
    // act runs while the dialog is open. It must be queued before the click that opens the dialog.
    QTimer::singleShot(0, [act] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<T *>(QApplication::activeModalWidget()), 10000);
        act(qobject_cast<T *>(QApplication::activeModalWidget()));
    });
}

// The first visible MsgBox among the top-level widgets, or null.
MsgBox *visibleMsgBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

void closeMsgBoxes()
{
    // Keeps closing until no MsgBox is visible.
    while (MsgBox *box = visibleMsgBox())
        box->close();
}

} // namespace

void tst_ContactsWindow::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    m_profile.setLanguage("lang_EN");
    QVERIFY(m_profile.addAccount(Bob));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
}

QList<Contact> tst_ContactsWindow::serviceList()
{
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy reloaded(&book, &ContactBook::signalReloaded);
    book.reload(Bob);
    if (!reloaded.wait(30000) || !reloaded.first().at(1).value<OperationResult>())
        return {{"(failed)", {}, {}, {}, {}}};
    return ContactBook::cached(Bob);
}

// Each case starts from the same three contacts on the service.
void tst_ContactsWindow::init()
{
    // A box left open by an earlier failed case would otherwise disturb this one.
    closeMsgBoxes();
    QStringList ids;
    for (const Contact &c : serviceList())
        ids << c.dataId;
    ContactBook book(ClientEnvironment::fromConfig());
    if (!ids.isEmpty()) {
        QSignalSpy removed(&book, &ContactBook::signalRemoved);
        book.remove(Bob, ids);
        QVERIFY(removed.wait(30000));
    }
    QSignalSpy added(&book, &ContactBook::signalAdded);
    // Adds in the order of Mails and Names and waits for each answer; last() reads the newest
    // result because the spy keeps earlier ones.
    for (int i = 0; i < Mails.size(); ++i) {
        book.add(Bob, Mails[i], Names[i], "1");
        QVERIFY(added.wait(30000));
        QVERIFY(added.last().at(2).value<OperationResult>());
    }
    QCOMPARE(serviceList().size(), 3);
    // The windows then show rows only once their own request was answered.
    QSqlQuery clear(getUserAccountInfo::openAccountDatabase(Bob));
    // Empties the local copy of the list so no rows are left over from setup.
    QVERIFY(clear.exec("DELETE FROM contactListFromServer"));
}

void tst_ContactsWindow::pickerFillsTheFieldOnlyOnOk_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QList<QList<int>>>("picks");   // table rows, one "To" press each
    QTest::addColumn<QList<int>>("removed");        // picked-list rows, one "From" press
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    // The second press adds Wang again, who is dropped. The initial address gets a ';' before the
    // picks are appended.
    QTest::newRow("To: two picked, a repeat dropped")
        << "pushButtonReceiver" << "a@x.org" << QList<QList<int>>{{1, 2}, {1}} << QList<int>() << true
        << "a@x.org;wang@example.com;li@example.com;";
    // All three picked, then list rows 2 and 0 (Li and Zhang) removed together, which leaves Wang.
    QTest::newRow("Cc: two removed at once, from the highest row")
        << "pushButtonCC" << "" << QList<QList<int>>{{0, 1, 2}} << QList<int>{2, 0} << true << "wang@example.com;";
    // The initial text already ends with ';', so no second separator is added.
    QTest::newRow("Bcc: after a closing semicolon")
        << "pushButtonBCC" << "b@x.org;" << QList<QList<int>>{{0}} << QList<int>() << true << "b@x.org;zhang@example.com;";
    QTest::newRow("Bcc: cancel keeps the field")
        << "pushButtonBCC" << "b@x.org;" << QList<QList<int>>{{0, 1}} << QList<int>() << false << "b@x.org;";
    QTest::newRow("To: cancel keeps the field")
        << "pushButtonReceiver" << "" << QList<QList<int>>{{2}} << QList<int>() << false << "";
}

void tst_ContactsWindow::pickerFillsTheFieldOnlyOnOk()
{
    QFETCH(QString, button);
    QFETCH(QString, initial);
    QFETCH(QList<QList<int>>, picks);
    QFETCH(QList<int>, removed);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    WriteMail window(QSqlRecord(), WriteMail::NewMail, Bob);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const char *fields[] = {"lineEditNewMessageReceiver", "lineEditNewMessageCC", "lineEditNewMessageBCC"};
    const char *buttons[] = {"pushButtonReceiver", "pushButtonCC", "pushButtonBCC"};
    int target = 0;
    // All three buttons must be visible; the target index is the one whose button name matches the
    // row.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(child<QPushButton>(&window, buttons[i])->isVisible());
        if (button == buttons[i])
            target = i;
    }
    child<QLineEdit>(&window, fields[target])->setText(initial);

    QStringList shownInPicker;
    // Queued before the click below that opens the picker.
    onModal<contactSelection>([&](contactSelection *picker) {
        // The picker shows rows only after its own request returns three contacts.
        QTRY_COMPARE_WITH_TIMEOUT(picker->pickerModel()->rowCount(), 3, 30000);
        auto *table = child<QTableView>(picker, "tableViewContactInfo");
        auto *list = child<QListWidget>(picker, "listWidgetContact");
        for (const QList<int> &rows : picks) {
            selectRows(table, rows);
            child<QPushButton>(picker, "pushButtonToContact")->click();
        }
        if (!removed.isEmpty()) {
            selectRows(list, removed);
            child<QPushButton>(picker, "pushButtonFromContact")->click();
        }
        for (int i = 0; i < list->count(); ++i)
            shownInPicker << list->item(i)->text();
        child<QPushButton>(picker, ok ? "pushButtonConfirm" : "pushButtonCancel")->click();
    });
    child<QPushButton>(&window, buttons[target])->click();

    // A non-empty list proves the callback ran while the picker was open.
    QVERIFY(!shownInPicker.isEmpty());
    QCOMPARE(child<QLineEdit>(&window, fields[target])->text(), expected);
    // The other fields are never touched.
    for (int i = 0; i < 3; ++i) {
        if (i != target)
            QCOMPARE(child<QLineEdit>(&window, fields[i])->text(), QString());
    }
    if (ok) {
        QString picked = shownInPicker.join(';') + ';';
        QVERIFY2(expected.endsWith(picked), qPrintable(picked));
    }
}

void tst_ContactsWindow::writeMailAndRelateMails()
{
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ContactInfoForm *contacts = window.contactView();
    auto *contactButton = child<QPushButton>(window.mailView(), "pushButtonMainWindowContact");
    QVERIFY(contactButton->isVisible());
    // The contact button switches the main stack to the contacts page, which opens on Bob's
    // account.
    QTest::mouseClick(contactButton, Qt::LeftButton);
    auto *stack = child<QStackedWidget>(&window, "stackedWidgetMainWindow");
    QCOMPARE(stack->currentWidget(), contacts);
    QCOMPARE(contacts->currentAccount(), Bob);
    QTRY_COMPARE_WITH_TIMEOUT(contacts->contactModel()->rowCount(), 3, 30000);

    auto *table = child<QTableView>(contacts, "tableViewContactFormContactList");
    // Row 1 is Wang Fang in the descending sort, so the detail page shows Mails[1].
    selectRows(table, {1});
    QCOMPARE(child<QStackedWidget>(contacts, "stackedWidgetContactFormContactInfo")->currentIndex(),
             int(ContactInfoForm::PageDetailed));
    QCOMPARE(child<QLabel>(contacts, "labelPageDetailedMailAddress")->text(), Mails[1]);

    QTest::mouseClick(child<QToolButton>(contacts, "toolButtonContactFormMenuWriteMail"), Qt::LeftButton);
    // The form keeps the compose window it opened; it must be a new mail addressed to the selected
    // contact.
    QPointer<WriteMail> compose = contacts->lastComposeWindow();
    QVERIFY(compose);
    QCOMPARE(compose->mode(), WriteMail::NewMail);
    QCOMPARE(child<QLineEdit>(compose, "lineEditNewMessageReceiver")->text(), Mails[1]);
    delete compose;

    // All-mail returns to the mail view with the contact's address as the search text.
    QTest::mouseClick(child<QPushButton>(contacts, "pushButtonPageDetailedAllMail"), Qt::LeftButton);
    QCOMPARE(stack->currentWidget(), window.mailView());
    QCOMPARE(window.mailView()->searchField()->text(), Mails[1]);
}

void tst_ContactsWindow::editSaveAndDeleteReachTheService()
{
    ContactInfoForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Called directly to start the load that the next line waits for.
    form.slotTreeWidgetItemClicked();
    QTRY_COMPARE_WITH_TIMEOUT(form.contactModel()->rowCount(), 3, 30000);
    auto *table = child<QTableView>(&form, "tableViewContactFormContactList");
    auto *pages = child<QStackedWidget>(&form, "stackedWidgetContactFormContactInfo");
    auto *name = child<QLineEdit>(&form, "lineEditPageEditUserName");
    auto *save = child<QPushButton>(&form, "pushButtonPageEditSave");

    // Li Na: an empty name is refused before anything is sent.
    selectRows(table, {2});
    QTest::mouseClick(child<QPushButton>(&form, "pushButtonPageDetailedInfoEdit"), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), int(ContactInfoForm::PageEdit));
    name->clear();
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(visibleMsgBox());
    closeMsgBoxes();
    QCOMPARE(pages->currentIndex(), int(ContactInfoForm::PageEdit));
    // The refused save sent nothing: Li Na is still at row 2 on the service.
    QCOMPARE(serviceList().at(2).friendNickName, QString("Li Na"));

    // A name with a "%" and Chinese characters reaches the service as typed.
    const QString renamed = QString::fromUtf8("李娜 50%_");
    name->setText(renamed);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), int(ContactInfoForm::PageDetailed), 30000);
    QVERIFY(!visibleMsgBox());
    QCOMPARE(form.currentContact().friendNickName, renamed);
    const QList<Contact> afterEdit = serviceList();
    QCOMPARE(afterEdit.size(), 3);
    // 李 is U+674E, above 张 at U+5F20, so the descending sort now puts the renamed contact first.
    QCOMPARE(afterEdit.first().friendNickName, renamed); // sorts first now
    QCOMPARE(afterEdit.first().friendMail, Mails[2]);

    // The search takes the "%" literally.
    child<QLineEdit>(&form, "lineEditSearchContact")->setText("%_");
    QCOMPARE(form.contactModel()->rowCount(), 1);
    child<QLineEdit>(&form, "lineEditSearchContact")->clear();
    QCOMPARE(form.contactModel()->rowCount(), 3);

    // Two selected contacts go in one request; the third stays.
    const QString keep = form.contactModel()->record(1).value("dataId").toString();
    selectRows(table, {0, 2});
    // The OK press on the confirmation box is queued before the delete click that shows it.
    onModal<MsgBox>([](MsgBox *box) { child<QPushButton>(box, "pushButtonOk")->click(); });
    QTest::mouseClick(child<QToolButton>(&form, "toolButtonContactFormMenuDelete"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.contactModel()->rowCount(), 1, 30000);
    QCOMPARE(pages->currentIndex(), int(ContactInfoForm::PageNull));
    const QList<Contact> left = serviceList();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().dataId, keep);
}

void tst_ContactsWindow::newContactIsAddedAndShown()
{
    ContactInfoForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.slotTreeWidgetItemClicked();
    QTRY_COMPARE_WITH_TIMEOUT(form.contactModel()->rowCount(), 3, 30000);

    // Set inside the dialog callback and checked after the click that opened the dialog returns.
    bool stayedOpenWithoutName = false;
    onModal<NewContact>([&](NewContact *dialog) {
        auto *mail = child<QLineEdit>(dialog, "lineEditNewContactMailAddress");
        QTest::keyClicks(mail, "zhao");
        // Completion offers the typed name at each provider domain; a choice
        // is the whole address, with no list separator after it.
        auto *completer = dialog->findChild<AddressCompleter *>();
        QVERIFY(completer && !completer->rows().isEmpty());
        QVERIFY(completer->rows().first().startsWith("zhao@"));
        QTRY_VERIFY(completer->popup()->isVisible());
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QVERIFY(mail->text().startsWith("zhao@") && !mail->text().contains(';'));
        // A fixed address after the completion check, so the saved contact does not depend on
        // which domain was chosen.
        mail->setText("zhao@example.com");
        child<QPushButton>(dialog, "pushButtonNewContactSave")->click();
        // Saving without a name must keep the dialog open and show a box.
        stayedOpenWithoutName = dialog->isVisible() && visibleMsgBox();
        closeMsgBoxes();
        QTest::keyClicks(child<QLineEdit>(dialog, "lineEditNewContactUserName"), "Zhao Lei");
        child<QPushButton>(dialog, "pushButtonNewContactSave")->click();
    });
    QTest::mouseClick(child<QToolButton>(&form, "toolButtonContactFormMenuAddNewContact"), Qt::LeftButton);
    QVERIFY(stayedOpenWithoutName);
    QTRY_COMPARE_WITH_TIMEOUT(form.contactModel()->rowCount(), 4, 30000);
    QStringList names;
    for (int r = 0; r < 4; ++r)
        names << form.contactModel()->record(r).value("friendNickName").toString();
    // 'Z' sorts above 'W' and 'L', and the CJK name above all Latin names, so Zhao Lei lands
    // second.
    QCOMPARE(names, (QStringList{OddName, "Zhao Lei", "Wang Fang", "Li Na"}));
    QCOMPARE(serviceList().size(), 4);
}

QTEST_MAIN(tst_ContactsWindow)
#include "tst_ContactsWindow.moc"

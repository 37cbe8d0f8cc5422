// The mail view driven through its widgets: folder tree, date groups,
// searching, deleting, the reading pane and a receive run against the
// harness's Dovecot.
#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MailClient.h"
#include "app/ui/MsgBox.h"
#include "app/ui/Startup.h"
#include "accounts/ui/loginDlg.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/MailSourceView.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "imap/ImapPush.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailOriginalStore.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"
#include "ReceiveTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Every helper opens this account's database, so addAccount must come first.
const QString Account = "reader@example.org";

bool insert(const QString &id, const QDateTime &when, const QString &nick, const QString &subject, int box = 0,
            const QString &receiver = "Alice <alice@example.org>;team@example.org", const QString &attachment = "")
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
              "VALUES (?, ?, ?, ?, ?, '2KB', 0, ?, '', '', ?, ?, 'text/html', ?, 1, 0, ?)");
    for (const QVariant &v : QVariantList{id, !attachment.isEmpty(), nick, subject,
                                          when.toString("yyyy-MM-dd(ddd) hh:mm:ss"), receiver,
                                          "<p>body of " + subject + "</p>", attachment,
                                          nick + " <" + QString(nick).toLower().remove(' ') + "@example.org>", box})
        q.addBindValue(v);
    return q.exec();
}

// Column 0 of each date group row carries the group name and its count in parentheses.
QStringList groupTexts(QTreeWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0);
    return texts;
}

// Flattens the mail rows across groups in display order, so comparisons also check the sort.
QStringList subjects(QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            out << list->topLevelItem(i)->child(j)->text(3);
    return out;
}

QTreeWidgetItem *mailItem(QTreeWidget *list, const QString &subject)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            if (list->topLevelItem(i)->child(j)->text(3) == subject)
                return list->topLevelItem(i)->child(j);
    return nullptr;
}

// Answers the next question box with Yes.
void answerYesSoon()
{
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        auto *box = qobject_cast<MsgBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->findChild<QPushButton *>("pushButtonOk")->click();
    });
}

// Runs `inspect` on the next popup menu the test opens, then closes it.
void onNextMenu(const std::function<void(QMenu *)> &inspect)
{
    QTimer::singleShot(0, [inspect] {
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        inspect(menu);
        menu->close();
    });
}

// Exact match on the text; the menus are compared by their catalogue keys here.
QAction *actionByText(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class tst_MailView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void noAccountShowsNothing();
    void foldersAndDateGroups();
    void sentFolderShowsReceivers();
    void search_data();
    void search();
    void deleteMovesThenAsks();
    void deleteShowsTheFirstMail();
    void windowDeleteTakesItsOwnMail();
    void answersNeedAShownMail_data();
    void answersNeedAShownMail();
    void folderChangeClearsEveryTerm();
    void arrowKeysShowTheCurrentMail();
    void paneShowsHeaderAndSavesAttachment();
    void receivedMailShowsInListAndPane();
    void largeFolderReadsAsItScrolls();
    void lockOnlyForReceivedMail_data();
    void lockOnlyForReceivedMail();
    void firstStartAddsAccountThenMainWindow();
    void languageChangeTakesEffectAtNextStart();
    void sourceWindowShowsTheBytesAsText();
    void imapMailArrivesWithoutCheck();

private:
    // Created in init and reset in cleanup, so each slot and data row starts with an empty
    // profile.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_MailView::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
}

void tst_MailView::cleanup()
{
    m_profile.reset();
}

void tst_MailView::noAccountShowsNothing()
{
    MailInfoForm form(false);
    QCOMPARE(form.folderTree()->topLevelItemCount(), 0);
    QCOMPARE(form.mailList()->topLevelItemCount(), 0);
    // Page 0 of the pane's stack is the empty view; page 1 is used once a mail is shown.
    QCOMPARE(form.readingPane()->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 0);
}

void tst_MailView::foldersAndDateGroups()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    // Midnight, 23:59 today and a date 30 days ahead all land in the today group, which makes the
    // count 3. The mail from yesterday at 23:59 must not.
    QVERIFY(insert("t1", QDateTime(today, QTime(0, 0)), "Ann", "at midnight"));
    QVERIFY(insert("t2", QDateTime(today, QTime(23, 59)), "Ann", "late today"));
    QVERIFY(insert("f1", now.addDays(30), "Fay", "from the future"));
    QVERIFY(insert("y1", QDateTime(today.addDays(-1), QTime(23, 59)), "Yan", "yesterday"));
    QVERIFY(insert("o1", now.addYears(-2).addDays(-3), "Old", "long ago"));
    // The draft goes into box 2, so it is missing from the inbox list and is the only row when box
    // 2 is opened.
    QVERIFY(insert("d1", now, "Dee", "a draft", 2));

    MailInfoForm form(false);
    // One account with five folders under it, opened on its first folder, box 0.
    QCOMPARE(form.folderTree()->topLevelItemCount(), 1);
    QCOMPARE(form.folderTree()->topLevelItem(0)->childCount(), 5);
    QCOMPARE(form.currentAccount(), Account);
    QCOMPARE(form.currentFolder(), 0);

    // Newest first; the future mail and both of today's share one group.
    const QStringList groups = groupTexts(form.mailList());
    QCOMPARE(groups.first(), QString("mailInfo_treeWidget_today (3)"));
    QVERIFY(groups.contains("mailInfo_treeWidget_yesterday (1)"));
    QCOMPARE(subjects(form.mailList()).first(), QString("from the future"));
    QCOMPARE(subjects(form.mailList()).last(), QString("long ago"));
    QVERIFY(!subjects(form.mailList()).contains("a draft"));
    QTreeWidgetItem *midnight = mailItem(form.mailList(), "at midnight");
    QVERIFY(midnight);
    // The date column drops the year and the seconds.
    QCOMPARE(midnight->text(4), QDateTime(today, QTime(0, 0)).toString("MM-dd(ddd) hh:mm"));

    // A header click turns the order round, a second one back.
    form.mailList()->header()->sectionClicked(4);
    QCOMPARE(subjects(form.mailList()).first(), QString("long ago"));
    form.mailList()->header()->sectionClicked(4);
    QCOMPARE(subjects(form.mailList()).first(), QString("from the future"));

    form.openFolder(0, 2);
    QCOMPARE(subjects(form.mailList()), QStringList{"a draft"});
}

void tst_MailView::sentFolderShowsReceivers()
{
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("s1", QDateTime::currentDateTime(), "Me", "sent one", 3, "Zed <zed@x.org>"));
    MailInfoForm form(false);
    form.openFolder(0, 3);
    // Column 2's header switches to the receiver for box 3, and back to the sender for box 0.
    QCOMPARE(form.mailList()->headerItem()->text(2), QString("mailInfo_table_receiver"));
    QCOMPARE(mailItem(form.mailList(), "sent one")->text(2), QString("Zed <zed@x.org>"));
    form.openFolder(0, 0);
    QCOMPARE(form.mailList()->headerItem()->text(2), QString("mailInfo_table_sender"));
}

void tst_MailView::search_data()
{
    QTest::addColumn<QString>("quick");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("found");
    // Cases, in order: the quote must not break the query; "100%" must match only the literal
    // percent and not "100 percent"; "carl@" hits the sender address that insert builds; extended
    // terms must all match.
    QTest::newRow("quick by subject") << "invoice" << "" << "" << QStringList{"Invoice 42"};
    QTest::newRow("quick with a quote") << "O'Brien" << "" << "" << QStringList{"Re: O'Brien's plan"};
    QTest::newRow("quick, percent is literal") << "100%" << "" << "" << QStringList{"100% done"};
    QTest::newRow("quick by sender address") << "carl@" << "" << "" << QStringList{"100% done"};
    QTest::newRow("extended, both terms") << "" << "bea" << "plan" << QStringList{"Re: O'Brien's plan"};
    QTest::newRow("extended, no match") << "" << "bea" << "invoice" << QStringList{};
    // A match found only in the body shows the subject, then a separator, then the body-match
    // label.
    QTest::newRow("quick by body, said beside the subject")
        << "body of inv" << "" << ""
        << QStringList{QString::fromUtf8("Invoice 42  \u00b7 ") + Language::pair("mailInfo_match_body", "mailInfoMatchBody")};
}

void tst_MailView::search()
{
    QFETCH(QString, quick);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QStringList, found);
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("a", now, "Ann", "Invoice 42"));
    QVERIFY(insert("b", now.addSecs(-60), "Bea", "Re: O'Brien's plan"));
    QVERIFY(insert("c", now.addSecs(-120), "Carl", "100% done"));
    QVERIFY(insert("d", now.addSecs(-180), "Dan", "100 percent"));
    MailInfoForm form(false);
    QCOMPARE(subjects(form.mailList()).size(), 4);
    if (!quick.isEmpty())
        QTest::keyClicks(form.searchField(), quick);
    form.findChild<QLineEdit *>("lineEditSender")->setText(sender);
    form.findChild<QLineEdit *>("lineEditSubject")->setText(subject);
    QCOMPARE(subjects(form.mailList()), found);
    // Clearing every field shows the whole folder again.
    form.searchField()->clear();
    form.findChild<QLineEdit *>("lineEditSender")->clear();
    form.findChild<QLineEdit *>("lineEditSubject")->clear();
    QCOMPARE(subjects(form.mailList()).size(), 4);
}

void tst_MailView::deleteMovesThenAsks()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("k", now, "Kim", "keep"));
    QVERIFY(insert("g", now.addSecs(-60), "Gus", "goes"));
    MailInfoForm form(false);
    auto *remove = form.findChild<QToolButton *>("toolButtonMailFormDelete");

    // A group row selected with the mail: only the mail moves.
    form.mailList()->topLevelItem(0)->setSelected(true);
    // A group row is selected too; the delete must skip it and move only the mail.
    mailItem(form.mailList(), "goes")->setSelected(true);
    remove->click();
    QCOMPARE(subjects(form.mailList()), QStringList{"keep"});
    // Box 4 is the deleted folder, where the moved mail must now be listed.
    form.openFolder(0, 4);
    QCOMPARE(subjects(form.mailList()), QStringList{"goes"});

    // In the deleted folder the question comes first; Yes removes the row.
    mailItem(form.mailList(), "goes")->setSelected(true);
    answerYesSoon();
    remove->click();
    QCOMPARE(subjects(form.mailList()), QStringList{});
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    QVERIFY(q.exec("SELECT count(*) FROM mailInfoTable") && q.next());
    // After the Yes, one row is left in the table, "keep". A delete from box 4 removes the row
    // itself, not only its folder.
    QCOMPARE(q.value(0).toInt(), 1);
}

// After a delete the pane shows the list's first mail, which is current.
void tst_MailView::deleteShowsTheFirstMail()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("k", now, "Kim", "keep"));
    QVERIFY(insert("g", now.addSecs(-60), "Gus", "goes"));
    MailInfoForm form(false);
    form.resize(1270, 660);
    form.show();
    QTreeWidget *list = form.mailList();
    // A real click sets both the selection and the current item, as a user's would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(mailItem(list, "goes")).center());
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("g"));
    form.findChild<QToolButton *>("toolButtonMailFormDelete")->click();
    QCOMPARE(subjects(list), QStringList{"keep"});
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("k"));
    // Page 1 means the pane shows a mail, not the empty view.
    QCOMPARE(form.readingPane()->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 1);
    QCOMPARE(list->currentItem(), mailItem(list, "keep"));
}

// A standalone window's Delete is about the window's mail, not about what
// the list selects by then.
void tst_MailView::windowDeleteTakesItsOwnMail()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("w", now, "Wes", "in the window"));
    QVERIFY(insert("s", now.addSecs(-60), "Sam", "selected"));
    MailInfoForm form(false);
    QTreeWidget *list = form.mailList();
    // Calls the double-click slot, which opens the mail in a standalone ViewMail. The scan keeps
    // the last such window.
    form.slotTreeWidgetMailInfoItemDoubleClicked(mailItem(list, "in the window"), 3);
    QPointer<ViewMail> window;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<ViewMail *>(w))
            window = v;
    QVERIFY(window);
    // The list's selection now names a different mail than the window does.
    list->clearSelection();
    mailItem(list, "selected")->setSelected(true);
    window->findChild<QToolButton *>("toolButtonViewMailDelete")->click();
    QCOMPARE(subjects(list), QStringList{"selected"});
    form.openFolder(0, 4);
    QCOMPARE(subjects(list), QStringList{"in the window"});
    // The window goes away after its Delete; the QPointer turning null shows it was deleted.
    QTRY_VERIFY(!window);
}

void tst_MailView::answersNeedAShownMail_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("reply") << "toolButtonMailFormReply";
    QTest::newRow("reply-all") << "toolButtonMailFormReplyAll";
    QTest::newRow("forward") << "toolButtonMailFormForward";
}

// With no mail shown an answer says to select one, and opens nothing.
void tst_MailView::answersNeedAShownMail()
{
    QFETCH(QString, button);
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("a", QDateTime::currentDateTime(), "Ann", "unread"));
    MailInfoForm form(false);
    QVERIFY(form.currentRecord().isEmpty());
    const auto visibleBoxes = [] {
        QList<MsgBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
                boxes << box;
        return boxes;
    };
    const int before = visibleBoxes().size();
    // Modes 1, 2 and 3 are reply, reply-all and forward, as in the keyboard tests. With no record
    // shown, openCompose must refuse.
    QVERIFY(!form.openCompose(button == "toolButtonMailFormReply"      ? 1
                              : button == "toolButtonMailFormReplyAll" ? 2
                                                                       : 3));
    form.findChild<QToolButton *>(button)->click();
    const QList<MsgBox *> boxes = visibleBoxes();
    // Two new boxes: one from the direct openCompose call and one from the button.
    QCOMPARE(boxes.size(), before + 2);
    for (MsgBox *box : boxes)
        delete box;
}

// Opening a folder clears the extended search terms as well as the quick one.
void tst_MailView::folderChangeClearsEveryTerm()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("a", now, "Ann", "first"));
    QVERIFY(insert("b", now.addSecs(-60), "Bea", "second"));
    MailInfoForm form(false);
    auto *sender = form.findChild<QLineEdit *>("lineEditSender");
    // The sender term alone filters the list down to the mail from Bea.
    sender->setText("bea");
    QCOMPARE(subjects(form.mailList()), QStringList{"second"});
    // Leaving for box 3 and coming back must empty the sender field and show both mails.
    form.openFolder(0, 3);
    form.openFolder(0, 0);
    QVERIFY(sender->text().isEmpty());
    QCOMPARE(subjects(form.mailList()), QStringList({"first", "second"}));
}

// Keys move the current row and the pane with it; an answer then answers
// the mail on show, which is the current row's.
void tst_MailView::arrowKeysShowTheCurrentMail()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("a", now, "Ann", "first"));
    QVERIFY(insert("b", now.addSecs(-60), "Bea", "second"));
    QVERIFY(insert("c", now.addSecs(-120), "Cy", "third"));
    MailInfoForm form(false);
    form.resize(1270, 660);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTreeWidget *list = form.mailList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(mailItem(list, "first")).center());
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("a"));
    list->setFocus();
    // Each arrow key changes the current row. Both currentRecord and the pane's own record must
    // follow it.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem(), mailItem(list, "second"));
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("b"));
    QCOMPARE(form.readingPane()->record().value("mailid").toString(), QString("b"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("c"));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("b"));
}

void tst_MailView::paneShowsHeaderAndSavesAttachment()
{
    QVERIFY(m_profile->addAccount(Account));
    const QString folder = QDir::current().absoluteFilePath(AttachmentStore::mailFolder("att"));
    QVERIFY(QDir().mkpath(folder));
    // The attachment file is 9 bytes, and its name keeps an upper-case extension.
    QFile file(folder + "/report.PDF");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("pdf bytes") == 9);
    file.close();
    QVERIFY(insert("att", QDateTime::currentDateTime(), "7seas", "with attachment", 0,
                    "Alice <alice@example.org>;bob@example.org", file.fileName() + "\r\n\r\n"));
    MailInfoForm form(false);
    form.resize(1270, 660);
    form.show();
    QTreeWidgetItem *item = mailItem(form.mailList(), "with attachment");
    QVERIFY(item);
    QTest::mouseClick(form.mailList()->viewport(), Qt::LeftButton, {},
                      form.mailList()->visualItemRect(item).center());
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("att"));

    detailedMailInfo *pane = form.readingPane();
    QCOMPARE(pane->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 1);
    // The portrait shows the first two characters of the sender, "7s" for "7seas".
    QCOMPARE(pane->findChild<QLabel *>("labelPortrait")->text(), QString("7s"));
    QCOMPARE(pane->findChild<QLabel *>("labelDetailedMailInfoReceiverNick")->toolTip(),
             QString("Alice <alice@example.org>;bob@example.org"));
    QCOMPARE(pane->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText(), QString("with attachment"));
    const QString header = pane->findChild<QTextEdit *>("textEditDetailedMailInfoHeader")->toPlainText();
    // The header text starts with the label key, then the full sender with no space between.
    QVERIFY2(header.startsWith("mailInfo_detailed_sender7seas <7seas@example.org>"), qPrintable(header));
    // Inbox mail shows the lock button; lockOnlyForReceivedMail checks the other folders.
    QVERIFY(pane->findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt")->isVisible());
    auto *attachments = pane->findChild<QListWidget *>("listWidgetShowAttachment");
    QCOMPARE(attachments->count(), 1);
    QCOMPARE(attachments->item(0)->text(), QString("report.PDF"));

    // The full header hides and comes back.
    auto *toggle = pane->findChild<QPushButton *>("pushButtonDisplayCompleteInfo");
    toggle->click();
    QVERIFY(pane->findChild<QTextEdit *>("textEditDetailedMailInfoHeader")->isHidden());
    // While the header is hidden, the button offers to show it again.
    QCOMPARE(toggle->text(), QString("MailInfoForm_pushButton_showInfo"));
    toggle->click();
    QVERIFY(!pane->findChild<QTextEdit *>("textEditDetailedMailInfoHeader")->isHidden());

    // Save As copies; onto an existing file (the dialog asked first) it
    // replaces it whole.
    const QString target = m_profile->filePath("saved.pdf");
    // Index 0 is the only attachment in the list.
    QVERIFY(pane->saveAttachmentAs(0, target));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("pdf bytes"));
    saved.close();
    {
        QFile older(target);
        // The older file is longer than 9 bytes. A result of exactly the 9 attachment bytes shows
        // the target was truncated rather than overwritten in place.
        QVERIFY(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
        older.write("an older and longer file of the same name");
    }
    QVERIFY(pane->saveAttachmentAs(0, target));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("pdf bytes"));
    saved.close();
    // A place that cannot be written says so, and leaves nothing behind.
    QVERIFY(!pane->saveAttachmentAs(0, m_profile->filePath("no/such/folder/saved.pdf")));
    QVERIFY(!QFileInfo::exists(m_profile->filePath("no/such/folder")));
}

void tst_MailView::receivedMailShowsInListAndPane()
{
    const ServerHarness servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(servers);
    const QString address = servers.users().first().address;
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, servers.caFile());
    QVERIFY(servers.clearMailbox(address));
    // One message is delivered, and the mailbox was cleared first, so the run finds exactly one
    // new mail.
    QVERIFY(servers.deliver(address, ReceiveTestSupport::message(7)));
    QVERIFY(ReceiveTestSupport::createAccount(address, servers.password(address), servers.pop3Port()));
    // Turns on the new-mail popup, which the code further down looks for.
    ConfigSettings::setFlag(ConfigSettings::NewMessageTipKey, true);

    MailInfoForm form(false);
    QCOMPARE(form.currentAccount(), address);
    QSignalSpy finished(&form, &MailInfoForm::signalRetrievalFinished);
    form.findChild<QToolButton *>("toolButtonMailFormReceive")->click();
    QVERIFY(finished.wait(60000));
    // The signal's second argument must equal the one delivered mail.
    QCOMPARE(finished.first().at(1).toInt(), 1);
    QCOMPARE(subjects(form.mailList()).size(), 1);
    QVERIFY(groupTexts(form.mailList()).first().endsWith("(1)"));

    // The popup announces it; its text opens the mail in a window of its own.
    QDialog *popup = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("systemPopUpDialog"))
            popup = qobject_cast<QDialog *>(w);
    QVERIFY(popup);
    // The popup's title is the title key followed by the account address.
    QCOMPARE(popup->findChild<QLabel *>("labelMailUserName")->text(), "mail_pop_title" + address);
    QTest::mousePress(popup->findChild<QLabel *>("labelMailSubject"), Qt::LeftButton);
    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("ViewMail"))
            window = w;
    QVERIFY(window);
    window->close();
    popup->close();

    QTreeWidgetItem *item = form.mailList()->topLevelItem(0)->child(0);
    // Emits itemClicked directly. The pane's subject must then equal the row's subject column.
    form.mailList()->itemClicked(item, 3);
    const QString subject = form.readingPane()->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText();
    QCOMPARE(subject, item->text(3));
    QVERIFY(!subject.isEmpty());
}

void tst_MailView::largeFolderReadsAsItScrolls()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    // One transaction for the 660 inserts keeps setup fast; it is committed before the form reads
    // the table.
    QVERIFY(db.transaction());
    // 300 today, 10 yesterday, 350 a year and more ago: far more than the
    // list reads at once.
    for (int i = 0; i < 660; ++i) {
        // Half a year back no week number meets this week's or the last.
        const QDateTime when = i < 300 ? QDateTime(now.date(), QTime(0, 0).addSecs(i))
                             : i < 310 ? now.addDays(-1)
                                       : now.addDays(-182).addSecs(-i);
        QVERIFY(insert(QString("m%1").arg(i), when, "Nick", QString("mail %1%2").arg(i).arg(i % 2 ? " odd" : "")));
    }
    QVERIFY(db.commit());

    MailInfoForm form(false);
    form.resize(1270, 660);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTreeWidget *list = form.mailList();
    const QStringList groups{"mailInfo_treeWidget_today (300)", "mailInfo_treeWidget_yesterday (10)",
                             "mailInfo_treeWidget_longAgo (350)"};
    // The counts follow the first rows (counted beside the list), whole
    // before the rows are all there.
    QVERIFY(subjects(list).size() < 660);
    // mid(0, n) allows groups that have not appeared yet. Each group that is present must already
    // show its full count.
    QTRY_COMPARE(groupTexts(list), groups.mid(0, list->topLevelItemCount()));
    // Up to 20 rounds of scrolling to the bottom, each letting the list read its next part, until
    // all 660 rows are in.
    for (int i = 0; i < 20 && subjects(list).size() < 660; ++i) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    QCOMPARE(subjects(list).size(), 660);
    const QStringList all = subjects(list);
    // 660 distinct subjects means no row was read twice.
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 660);
    QCOMPARE(groupTexts(list), groups);

    // A search counts every match too, read or not.
    form.searchField()->setText("odd");
    // Odd indices among the 300 today mails give 150 matches. The group count covers all of them,
    // whether loaded or not.
    QTRY_COMPARE(groupTexts(list).first(), QString("mailInfo_treeWidget_today (150)"));
    form.searchField()->clear();

    // Deleting a whole group takes the rows not read yet as well.
    list->setCurrentItem(list->topLevelItem(0));
    // The current item is the today group, so this delete should move its 300 rows into box 4.
    form.slotDeleteAllMailInGroup();
    QSqlQuery left(db);
    QVERIFY(left.exec("SELECT count(*) FROM mailInfoTable WHERE boxtype = '4'") && left.next());
    QCOMPARE(left.value(0).toInt(), 300);
}

void tst_MailView::lockOnlyForReceivedMail_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<bool>("lockButton");
    QTest::newRow("inbox") << 0 << true;
    QTest::newRow("drafts") << 2 << false;
    QTest::newRow("sent") << 3 << false;
    QTest::newRow("deleted") << 4 << false;
}

void tst_MailView::lockOnlyForReceivedMail()
{
    QFETCH(int, folder);
    QFETCH(bool, lockButton);
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("m1", QDateTime::currentDateTime(), "Nick", "the mail", folder));
    MailInfoForm form(false);
    form.show();
    form.openFolder(0, folder);
    QTreeWidgetItem *item = mailItem(form.mailList(), "the mail");
    QVERIFY(item);
    form.mailList()->itemClicked(item, 3);
    // isVisibleTo the pane checks the button's own visibility flag inside the pane.
    QCOMPARE(form.readingPane()->findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt")->isVisibleTo(
                 form.readingPane()),
             lockButton);

    // Outside received mail the list's lock items can never be used.
    bool seen = false;
    onNextMenu([&](QMenu *menu) {
        for (const char *key : {"mailTableView_action_encrypt", "mailTableView_action_decrypt"}) {
            QAction *a = actionByText(menu, key);
            QVERIFY(a);
            // In the inbox the lock items must only exist; their enabled state is not checked
            // there.
            if (!lockButton)
                QVERIFY(!a->isEnabled());
        }
        QVERIFY(actionByText(menu, "mailTableView_action_delete")->isEnabled());
        seen = true;
    });
    // Emits the list's context-menu signal with the row centre; onNextMenu, queued just before,
    // inspects the menu.
    form.mailList()->customContextMenuRequested(form.mailList()->visualItemRect(item).center());
    // seen shows the inspection really ran and did not time out silently.
    QVERIFY(seen);
}

void tst_MailView::firstStartAddsAccountThenMainWindow()
{
    const ServerHarness servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(servers);
    const QString address = servers.users().first().address;
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, servers.caFile());
    const QByteArray connectTo = qgetenv("MAILCLIENT_CONNECT_TO");
    // Each comma-separated entry maps a name and port typed in the dialog to the harness host and
    // real port. The old value is put back by the scope guard.
    qputenv("MAILCLIENT_CONNECT_TO", QString("pop.test.local:110:%1:%2,smtp.test.local:587:%1:%3")
                                         .arg(servers.host()).arg(servers.pop3Port()).arg(servers.smtpSubmissionPort())
                                         .toUtf8());
    const auto restore = qScopeGuard([&] { qputenv("MAILCLIENT_CONNECT_TO", connectTo); });
    m_profile->setLanguage("lang_EN");

    // The dialog is filled in as a user would, on its manual page.
    int dialogs = 0;
    QTimer poll;
    // The timer runs every 20 ms while Startup shows its dialogs. The "filled" property makes each
    // dialog be filled only once, and counts how many appeared.
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // A refusal ends the attempt instead of waiting for a user.
            if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible()) {
                qWarning() << "new-account dialog said" << box->findChild<QLabel *>("labelMessage")->text();
                box->close();
                for (QWidget *d : QApplication::topLevelWidgets())
                    if (qobject_cast<loginDlg *>(d))
                        static_cast<QDialog *>(d)->reject();
            }
            auto *dlg = qobject_cast<loginDlg *>(w);
            if (!dlg || !dlg->isVisible() || dlg->property("filled").toBool())
                continue;
            dlg->setProperty("filled", true);
            ++dialogs;
            auto type = [dlg](const char *name, const QString &text) {
                dlg->findChild<QLineEdit *>(name)->setText(text);
            };
            dlg->findChild<QPushButton *>("pushButtonPageLoginHomeManualSet")->click();
            type("lineEditPageManualSetAccount", address);
            type("lineEditPageManualSetPassword", servers.password(address));
            type("lineEditPageManualSetRecServer", "pop.test.local");
            type("lineEditPageManualSetRecPort", "110");
            type("lineEditPageManualSetSendServer", "smtp.test.local");
            type("lineEditPageManualSetSendPort", "587");
            dlg->findChild<QPushButton *>("pushButtonPageManualSetCreate")->click();
        }
    });
    poll.start(20);

    QStringList folders;
    QString shownAccount;
    bool firstRun = false;
    // The callback runs once startup reaches the main window. It stops the poller, builds the
    // window, and reads the single account's folder names before closing it.
    const int code = Startup::run(&firstRun, [&](bool added) {
        poll.stop();
        MailClient window(added);
        window.show();
        QTreeWidget *tree = window.mailView()->folderTree();
        if (tree->topLevelItemCount() == 1) {
            shownAccount = tree->topLevelItem(0)->text(0);
            for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
                folders << tree->topLevelItem(0)->child(i)->text(0);
        }
        window.close();
        return 0;
    });
    QCOMPARE(code, 0);
    // One dialog, filled once, was enough to add the account.
    QCOMPARE(dialogs, 1);
    QVERIFY(firstRun);
    QCOMPARE(shownAccount, address);
    QCOMPARE(folders.size(), 5);
    QCOMPARE(folders.first(), QString("Inbox"));
}

void tst_MailView::languageChangeTakesEffectAtNextStart()
{
    QVERIFY(m_profile->addAccount(Account));
    m_profile->setLanguage("lang_EN");
    QString inbox;
    QString notice;
    Startup::run(nullptr, [&](bool) {
        MailClient window(false);
        window.show();
        // Menu button, then "Change language", then the Chinese item.
        onNextMenu([](QMenu *menu) {
            QMenu *languages = nullptr;
            for (QAction *a : menu->actions())
                if (a->menu())
                    languages = a->menu();
            QVERIFY(languages);
            QCOMPARE(languages->actions().size(), 3);
            languages->actions().at(1)->trigger();
        });
        window.mailView()->findChild<QPushButton *>("pushButtonMenuExtern")->click();
        // The notice box is looked for after the menu button's click returns.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible()) {
                notice = box->findChild<QLabel *>("labelMessage")->text();
                box->close();
            }
        }
        inbox = window.mailView()->folderTree()->topLevelItem(0)->child(0)->text(0);
        window.close();
        return 0;
    });
    QCOMPARE(notice, QString("The new language takes effect the next time the program starts."));
    // In the same run the folder name is still English.
    QCOMPARE(inbox, QString("Inbox"));

    // A second Startup::run reads the saved language, so the inbox name changes.
    Startup::run(nullptr, [&](bool) {
        MailClient window(false);
        inbox = window.mailView()->folderTree()->topLevelItem(0)->child(0)->text(0);
        window.close();
        return 0;
    });
    QCOMPARE(inbox, QString::fromUtf8("收件箱"));
}

// The kept original is shown as text, never rendered, and saved byte for
// byte; a mail without one, or a locked one outside the encrypted box, has
// no source to show.
void tst_MailView::sourceWindowShowsTheBytesAsText()
{
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("kept", now, "Ann", "Kept"));
    QVERIFY(insert("none", now.addSecs(-60), "Bea", "Older"));
    QVERIFY(insert("locked", now.addSecs(-120), "Carl", "Locked"));
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    // Only this mail is locked, while its original is stored just like the kept one.
    QVERIFY(QSqlQuery(db).exec("UPDATE mailInfoTable SET islock = 1 WHERE mailid = 'locked'"));
    const QByteArray original = "Subject: Kept\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n"
                                "<script>alert(1)</script><b>caf\xe9</b>\r\n";
    QVERIFY(MailOriginalStore::put(db, "kept", original));
    QVERIFY(MailOriginalStore::put(db, "locked", original));

    MailInfoForm form(false);
    QPointer<MailSourceView> view = form.viewSource("kept");
    QVERIFY(view);
    // Not UTF-8: every byte one character, the markup as text.
    QCOMPARE(view->text().remove(QLatin1Char('\r')), QString::fromLatin1(original).remove(QLatin1Char('\r')));
    QVERIFY(view->text().contains(QString::fromUtf8("<b>caf\u00e9</b>")));
    // Bytes that are valid UTF-8 are shown decoded as UTF-8.
    QCOMPARE(MailSourceView::displayText("\xe4\xbc\x9a"), QString::fromUtf8("\u4f1a"));
    view->close();

    const QString path = m_profile->filePath("kept.eml");
    // The saved file must equal the stored original byte for byte.
    QVERIFY(form.saveOriginal("kept", path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), original);

    // Without a stored original, or with the mail locked, no source window opens, and no file is
    // written for the locked one.
    QVERIFY(!form.viewSource("none"));
    QVERIFY(!form.viewSource("locked"));
    QVERIFY(!form.saveOriginal("locked", m_profile->filePath("locked.eml")));
    QVERIFY(!QFile::exists(m_profile->filePath("locked.eml")));
    // Closes the message boxes the refused calls may have left open.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<MsgBox *>(w))
            w->close();
}

namespace {

// Through Postfix's plain port, as any sender's mail arrives.
bool sendThroughPostfix(const ServerHarness &servers, const QString &to, const QByteArray &message)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), servers.smtpPlainPort());
    if (!s.waitForConnected(5000))
        return false;
    // Writes a line unless it is empty, which is the case for the greeting. It then reads until
    // the reply's last line is complete and ends in code plus space, and returns whether that line
    // starts with the expected code. It returns false after 10 s without data.
    const auto say = [&](const QByteArray &line, const QByteArray &code) {
        if (!line.isEmpty())
            s.write(line + "\r\n");
        QByteArray reply;
        for (;;) {
            // Searching from size()-3 skips the final CRLF and finds the one before it. For
            // "250-a\r\n250 b\r\n", last becomes "250 b\r\n", whose fourth character is a space,
            // so the multi-line reply is complete.
            const qsizetype eol = reply.lastIndexOf("\r\n", reply.size() - 3);
            const QByteArray last = reply.mid(eol < 0 ? 0 : eol + 2);
            if (reply.endsWith("\r\n") && last.size() >= 4 && last.at(3) == ' ')
                return last.startsWith(code);
            if (!s.waitForReadyRead(10000))
                return false;
            reply += s.readAll();
        }
    };
    // A single dot on its own line ends DATA, so the message gets "\r\n." and say adds the last
    // CRLF. The steps are chained with &&, so the first unexpected code stops the dialogue.
    return say({}, "220") && say("EHLO client.test.local", "250") && say("MAIL FROM:<sender@test.local>", "250")
        && say("RCPT TO:<" + to.toLatin1() + ">", "250") && say("DATA", "354") && say(message + "\r\n.", "250")
        && say("QUIT", "221");
}

} // namespace

// While the window is open an IMAP account waits in IDLE: a mail delivered
// through Postfix is in the list, and announced, within seconds, without
// Check or the periodic trigger.
void tst_MailView::imapMailArrivesWithoutCheck()
{
    const ServerHarness servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(servers);
    const QString address = servers.users().first().address;
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, servers.caFile());
    QVERIFY(servers.clearMailbox(address));
    QVERIFY(ReceiveTestSupport::createAccount(address, servers.password(address), servers.pop3Port()));
    // Saves IMAP settings with STARTTLS on the harness port beside the POP3 account, so the form
    // gets an ImapPush.
    QVERIFY(ImapAccount::save(getUserAccountInfo::openAccountDatabase(address),
                              {QStringLiteral("127.0.0.1"), servers.imapPort(), ImapAccount::StartTls}));
    ConfigSettings::setFlag(ConfigSettings::NewMessageTipKey, true);

    MailInfoForm form(false);
    QVERIFY(form.imapPush());
    QSignalSpy idling(form.imapPush(), &ImapPush::signalIdling);
    // The mail is sent only after IDLE has begun, so it can arrive only through the push and not
    // through a first sync.
    QVERIFY(idling.wait(60000));
    QVERIFY(subjects(form.mailList()).isEmpty());
    QVERIFY(sendThroughPostfix(servers, address, ReceiveTestSupport::message(9)));
    QElapsedTimer clock;
    clock.start();
    // Five seconds is the bound on delivery; no Check button is pressed.
    QTRY_VERIFY_WITH_TIMEOUT(subjects(form.mailList()).contains(QStringLiteral("Message 9")), 5000);
    // Logs the measured delay so that slow runs can be seen.
    qInfo("listed %lld ms after Postfix took it", clock.elapsed());
    bool announced = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        announced = announced || (w->inherits("systemPopUpDialog") && w->isVisible());
    QVERIFY(announced);
    // Closes the popups so that they do not remain after the slot.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("systemPopUpDialog"))
            w->close();
    }
}

QTEST_MAIN(tst_MailView)
#include "tst_MailView.moc"

// The mail view by keyboard: each known key does its action, the menus show
// the keys, Tab walks the view, and picture-only buttons have names.
#include "accounts/MailReadState.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/MailReadMarks.h"
#include "browse/ui/MailShortcuts.h"
#include "browse/ui/MailWebPage.h"
#include "browse/ui/detailedMailInfo.h"
#include "compose/ui/WriteMail.h"
#include "support/TestProfile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlRecord>
#include <QTextEdit>
#include <QSqlQuery>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

namespace {

const QString Account = "keys@example.org";

// Adds one mail row to the account's mailInfoTable and returns whether the insert ran. Sender,
// size and receiver are fixed. The caller sets the id, subject, date, box and, through the
// subject, the body "<p>body of SUBJECT</p>". Box 0 is the folder the form opens on. The account
// must already be added to the profile, since the database is opened by its name.
bool insert(const QString &id, const QDateTime &when, const QString &subject, int box = 0)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
              "VALUES (?, 0, 'Ann', ?, ?, '2KB', 0, 'keys@example.org', '', '', ?, '', 'text/html',"
              " 'Ann <ann@example.org>', 1, 0, ?)");
    // The values are bound in placeholder order: mailid, subject, date text as "yyyy-MM-dd(ddd)
    // hh:mm:ss", content, boxtype.
    for (const QVariant &v : QVariantList{id, subject, when.toString("yyyy-MM-dd(ddd) hh:mm:ss"),
                                          "<p>body of " + subject + "</p>", box})
        q.addBindValue(v);
    return q.exec();
}

// Looks only at the second level, because the top-level rows are the date groups and the mails are
// their children. Column 3 holds the subject. Returns the first match, or nullptr so that callers
// can assert a row is gone.
QTreeWidgetItem *mailItem(QTreeWidget *list, const QString &subject)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            if (list->topLevelItem(i)->child(j)->text(3) == subject)
                return list->topLevelItem(i)->child(j);
    return nullptr;
}

// Returns the stored boxtype as text. When the query fails or no row has that id, it returns an
// empty string, which can never equal a box number.
QString boxOf(const QString &id)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("SELECT boxtype FROM mailInfoTable WHERE mailid = ?");
    q.addBindValue(id);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// Asks MailReadState which ids in a one-element list are read, which turns the set lookup into a
// yes or no for a single mail.
bool isRead(const QString &id)
{
    return MailReadState::readAmong(getUserAccountInfo::openAccountDatabase(Account), {id}).contains(id);
}

// Counts only visible compose windows, so a hidden one left from an earlier row does not change
// the before and after counts.
QList<WriteMail *> composeWindows()
{
    QList<WriteMail *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<WriteMail *>(w); m && m->isVisible())
            out << m;
    return out;
}

// deleteLater only posts the deletion. Flushing DeferredDelete events makes the compose windows
// and message boxes really go away before the profile is reset and the next row starts.
void closeStrayWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<WriteMail *>(w) || qobject_cast<MsgBox *>(w))
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// QTest key events go to the active window, so every slot that sends keys needs this to return
// true first. It asks for activation through both the widget and QApplication, then waits for it.
bool activate(QWidget *w)
{
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

} // namespace

class tst_MailKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keyDoesItsAction_data();
    void keyDoesItsAction();
    void sendKeyInCompose();
    void menusShowTheKeys();
    void tabWalksTheView();
    void tabWalksTheComposeFields();
    void pictureButtonsHaveNames_data();
    void pictureButtonsHaveNames();

private:
    // Created anew in init for every slot and data row, and reset in cleanup after stray windows
    // are closed. No state from one row reaches the next.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_MailKeyboard::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
}

void tst_MailKeyboard::cleanup()
{
    closeStrayWindows();
    m_profile.reset();
}

// A "compose N" effect carries the expected compose mode after the space. Forward and check mail
// each have two rows, because both keys must work.
void tst_MailKeyboard::keyDoesItsAction_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("effect");
    QTest::newRow("new mail Ctrl+N") << QKeySequence("Ctrl+N") << "compose 0";
    QTest::newRow("reply Ctrl+R") << QKeySequence("Ctrl+R") << "compose 1";
    QTest::newRow("reply all Ctrl+Shift+R") << QKeySequence("Ctrl+Shift+R") << "compose 2";
    QTest::newRow("forward Ctrl+L") << QKeySequence("Ctrl+L") << "compose 3";
    QTest::newRow("forward Ctrl+Shift+F") << QKeySequence("Ctrl+Shift+F") << "compose 3";
    QTest::newRow("delete Del") << QKeySequence(Qt::Key_Delete) << "deleted";
    QTest::newRow("check F5") << QKeySequence(Qt::Key_F5) << "receive";
    QTest::newRow("check Ctrl+T") << QKeySequence("Ctrl+T") << "receive";
    QTest::newRow("find Ctrl+F") << QKeySequence("Ctrl+F") << "find";
    QTest::newRow("next mail Ctrl+.") << QKeySequence("Ctrl+.") << "next";
    QTest::newRow("previous mail Ctrl+,") << QKeySequence("Ctrl+,") << "previous";
    QTest::newRow("mark unread Ctrl+U") << QKeySequence("Ctrl+U") << "unread";
    QTest::newRow("mark read Ctrl+Q") << QKeySequence("Ctrl+Q") << "read";
}

void tst_MailKeyboard::keyDoesItsAction()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, effect);
    QVERIFY(m_profile->addAccount(Account));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(insert("a", now, "first"));
    QVERIFY(insert("b", now.addSecs(-60), "second"));
    QVERIFY(insert("c", now.addSecs(-120), "third"));

    // The three mails are a minute apart, so the list holds them newest first: first (a), second
    // (b), third (c).
    MailInfoForm form(false);
    form.resize(1290, 680);
    QVERIFY(activate(&form));
    QTreeWidget *list = form.mailList();
    // The middle mail is on show: it has neighbours both ways.
    QSignalSpy loaded(form.readingPane()->page(), &QWebEnginePage::loadFinished);
    list->setCurrentItem(mailItem(list, "second"));
    // Making the row current fills currentRecord at once; the reading pane's page loads later,
    // which is why the spy waits for it.
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("b"));
    QVERIFY(loaded.wait(30000));
    // The page's first load takes the window's activation on a bare X
    // server; the keys go to the active window.
    QVERIFY(activate(&form));
    list->setFocus();
    // Showing b marks it read. For the "read" row it is made unread first, so that Ctrl+Q has
    // something to change. The check that follows therefore expects unread only in that row.
    if (effect == "read")
        form.readMarks()->markSelection(false);
    QCOMPARE(isRead("b"), effect != "read");
    // Taken before the key, so a compose row proves exactly one new window opened.
    const int composeBefore = composeWindows().size();

    QTest::keySequence(list, key);

    if (effect.startsWith("compose ")) {
        const QList<WriteMail *> windows = composeWindows();
        QCOMPARE(windows.size(), composeBefore + 1);
        // mid(8) drops the "compose " prefix, so "compose 2" is compared with mode 2.
        QCOMPARE(int(windows.last()->mode()), effect.mid(8).toInt());
    } else if (effect == "deleted") {
        // A deleted mail moves to box 4 and leaves the list, but its row stays in the table.
        QCOMPARE(boxOf("b"), QString("4"));
        QVERIFY(!mailItem(list, "second"));
    } else if (effect == "receive") {
        // Only checks that the key started a receive run; its outcome is not awaited.
        QVERIFY(form.currentRun());
    } else if (effect == "find") {
        QCOMPARE(QApplication::focusWidget(), form.searchField());
    } else if (effect == "next" || effect == "previous") {
        // From b, next goes down to the older c and previous goes up to a. The newly shown mail
        // must also become read.
        const QString expected = effect == "next" ? "c" : "a";
        QCOMPARE(list->currentItem()->text(3), effect == "next" ? QString("third") : QString("first"));
        QCOMPARE(form.currentRecord().value("mailid").toString(), expected);
        QVERIFY(isRead(expected));
    } else if (effect == "unread" || effect == "read") {
        const bool read = effect == "read";
        QCOMPARE(isRead("b"), read);
        QTreeWidgetItem *item = mailItem(list, "second");
        // The unread state is checked three ways: in the database, as a bold subject, and through
        // the row's MailReadMarks flag.
        QCOMPARE(item->font(3).bold(), !read);
        QCOMPARE(MailReadMarks::isUnread(item), !read);
    }
}

// Ctrl+Return in the text sends; with the button off (nothing to send to
// yet, or a send under way) it does nothing.
void tst_MailKeyboard::sendKeyInCompose()
{
    QVERIFY(m_profile->addAccount(Account));
    // An empty record in NewMail mode gives a blank compose window with no recipient.
    WriteMail window(QSqlRecord(), WriteMail::NewMail, Account);
    QVERIFY(activate(&window));
    auto *send = window.findChild<QToolButton *>("toolButtonNewMessageSend");
    QVERIFY(send);
    int clicks = 0;
    // The counter lambda's context is this, not the window, so the disconnect further down leaves
    // it in place.
    connect(send, &QToolButton::clicked, this, [&] { ++clicks; });
    auto *editor = window.findChild<QTextEdit *>();
    QVERIFY(editor);
    editor->setFocus();
    // With the button disabled, Ctrl+Return must not emit clicked at all.
    send->setEnabled(false);
    QTest::keySequence(editor, QKeySequence("Ctrl+Return"));
    QCOMPARE(clicks, 0);
    send->setEnabled(true);
    // The slot is asked to send; with no recipient it only says so.
    disconnect(send, &QToolButton::clicked, &window, nullptr);
    QTest::keySequence(editor, QKeySequence("Ctrl+Return"));
    QCOMPARE(clicks, 1);
    // Ctrl+Enter, the keypad key, must send too, which takes the count from 1 to 2.
    QTest::keySequence(editor, QKeySequence("Ctrl+Enter"));
    QCOMPARE(clicks, 2);
}

void tst_MailKeyboard::menusShowTheKeys()
{
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("a", QDateTime::currentDateTime(), "first"));
    MailInfoForm form(false);
    form.resize(1290, 680);
    QVERIFY(activate(&form));
    QStringList shown;
    // click returns only after the menu closes, and shown is compared right after it. The
    // inspection must therefore be queued beforehand, so that it runs inside the menu's own event
    // loop.
    QTimer::singleShot(0, [&] {
        // QTRY_VERIFY polls until the popup is actually active before touching it.
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *a : menu->actions())
            if (!a->shortcut().isEmpty())
                shown << a->shortcut().toString();
        // Every item fits: the menu grew to its keys.
        QVERIFY(menu->width() >= menu->sizeHint().width());
        menu->close();
    });
    form.findChild<QPushButton *>("pushButtonMenuExtern")->click();
    // Order matters: the shortcuts must appear in menu order. Items without a shortcut are
    // skipped.
    QCOMPARE(shown, QStringList({"Ctrl+N", "F5", "Ctrl+F"}));

    shown.clear();
    QTreeWidget *list = form.mailList();
    QTreeWidgetItem *item = mailItem(list, "first");
    list->setCurrentItem(item);
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *a : menu->actions())
            if (!a->shortcut().isEmpty())
                shown << a->shortcut().toString();
        menu->close();
    });
    // Calls the context-menu slot directly, with the row centre in viewport coordinates as
    // visualItemRect gives them.
    form.slotTreeWidgetMailInfoCustomContextMenuRequested(list->visualItemRect(item).center());
    // Ctrl+P and Ctrl+Shift+S are only checked for being shown here; keyDoesItsAction has no rows
    // for them.
    QCOMPARE(shown, QStringList({"Ctrl+R", "Ctrl+Shift+R", "Ctrl+L", "Del", "Ctrl+Q", "Ctrl+U", "Ctrl+P", "Ctrl+Shift+S"}));
}

void tst_MailKeyboard::tabWalksTheView()
{
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("a", QDateTime::currentDateTime(), "first"));
    MailInfoForm form(false);
    form.resize(1290, 680);
    QVERIFY(activate(&form));
    // As in keyDoesItsAction, the pane's first page load must finish and the window must be
    // activated again, or the Tab keys would not arrive.
    QSignalSpy loaded(form.readingPane()->page(), &QWebEnginePage::loadFinished);
    form.mailList()->setCurrentItem(mailItem(form.mailList(), "first"));
    QVERIFY(loaded.wait(30000));
    QVERIFY(activate(&form));
    form.searchField()->setFocus();
    // Each Tab goes to whatever has focus now, so the expected order is search field, folder tree,
    // mail list, then the reading pane.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.folderTree());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.mailList());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *pane = QApplication::focusWidget();
    // Focus may land on a nested widget inside the pane, so ancestry is checked rather than
    // identity. The message names the focused widget, or "none".
    QVERIFY2(pane && form.readingPane()->isAncestorOf(pane), pane ? qPrintable(pane->objectName()) : "none");
}

void tst_MailKeyboard::tabWalksTheComposeFields()
{
    QVERIFY(m_profile->addAccount(Account));
    WriteMail window(QSqlRecord(), WriteMail::NewMail, Account);
    QVERIFY(activate(&window));
    window.findChild<QWidget *>("lineEditNewMessageReceiver")->setFocus();
    QStringList walked;
    // Four Tabs from the receiver field. After each one the focused widget's objectName is
    // recorded, so the list is the focus chain in order.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, QStringList({"lineEditNewMessageCC", "lineEditNewMessageBCC", "lineEditNewMessageSubject",
                                  "textBrowserNewMessageContent"}));
}

void tst_MailKeyboard::pictureButtonsHaveNames_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("language");
    QTest::newRow("mail view, English") << "mail" << "lang_EN";
    QTest::newRow("mail view, simplified Chinese") << "mail" << "lang_CH";
    QTest::newRow("compose, English") << "compose" << "lang_EN";
    QTest::newRow("compose, traditional Chinese") << "compose" << "lang_TC";
}

void tst_MailKeyboard::pictureButtonsHaveNames()
{
    QFETCH(QString, window);
    QFETCH(QString, language);
    QVERIFY(m_profile->addAccount(Account));
    // The catalogue is installed before the window is built, so that texts and accessible names
    // are set from it. The scope guard removes it on every exit, including a failed QVERIFY, which
    // returns early.
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, language));
    QCoreApplication::installTranslator(&translator);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    std::unique_ptr<QWidget> w;
    if (window == "mail")
        w = std::make_unique<MailInfoForm>(false);
    else
        w = std::make_unique<WriteMail>(QSqlRecord(), WriteMail::NewMail, Account);
    int named = 0;
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        // A text of one sign ("+", "B") says nothing to a screen reader.
        if (b->text().remove('&').trimmed().size() > 1 || b->objectName().startsWith("qt_"))
            continue;
        QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->objectName()));
        // A name that still starts with the a11y_ key form would be read out as a raw key.
        QVERIFY2(!b->accessibleName().startsWith("a11y_"), qPrintable(b->objectName()));
        ++named;
    }
    // Guards against a pass in which no button was checked at all.
    QVERIFY(named > 0);
}

QTEST_MAIN(tst_MailKeyboard)
#include "tst_MailKeyboard.moc"

// Walks through the windows as a user does, against the harness's Postfix
// and Dovecot: each row is one walk of clicks and typing in the main window,
// the compose window and the settings dialog, with checks along the way.
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MailClient.h"
#include "app/ui/MsgBox.h"
#include "accounts/ui/SystemSetting.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/detailedMailInfo.h"
#include "compose/ui/WriteMail.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"
#include "ReceiveTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The window opens on Alice; Bob sends the delivered mail and receives what Alice sends.
const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";

// Finds a descendant by object name and logs its name when it is missing, so a renamed widget
// shows in the output before the null is used.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning() << "no" << name;
    return found;
}

template <typename T>
QList<T *> shown()
{
    QList<T *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            out << t;
    return out;
}

// Reads the labelMessage text of each visible MsgBox; every box is expected to have that label.
QStringList noticeTexts()
{
    QStringList texts;
    for (MsgBox *box : shown<MsgBox>())
        texts << box->findChild<QLabel *>("labelMessage")->text();
    return texts;
}

void closeNotices()
{
    for (MsgBox *box : shown<MsgBox>())
        box->close();
}

// Mails sit as children of top-level group items, with the subject in column 3; sorting makes the
// comparison independent of list order.
QStringList listedSubjects(QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            out << list->topLevelItem(i)->child(j)->text(3);
    out.sort();
    return out;
}

// Returns the first child item whose subject matches, or nullptr when none does.
QTreeWidgetItem *listedMail(QTreeWidget *list, const QString &subject)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            if (list->topLevelItem(i)->child(j)->text(3) == subject)
                return list->topLevelItem(i)->child(j);
    return nullptr;
}

// Scrolls first because an item out of view has no usable rect, then clicks its centre in viewport
// coordinates.
void clickItem(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Runs the entry `text` of the next popup menu.
void chooseInNextMenu(const QString &text)
{
    // Armed before the click that opens the menu, because the menu blocks that click; 100 ms later
    // the popup is active. Without a menu nothing happens, and with no matching entry the menu
    // just closes.
    QTimer::singleShot(100, [text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                // Closes the menu before triggering, so the action runs after the popup is gone.
                menu->close();
                action->trigger();
                return;
            }
        }
        menu->close();
    });
}

// Maps folder names to the indexes used by folderItem, openFolder and currentFolder; index 1 is
// not walked.
const QMap<QString, int> Folders{{"inbox", 0}, {"drafts", 2}, {"sent", 3}, {"deleted", 4}};

} // namespace

class tst_UserWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void walk_data();
    void walk();

private:
    void step(MailClient &window, const QString &verb, const QStringList &args);
    void compose(WriteMail *w, const QString &to, const QString &subject, const QString &body);
    QByteArray rawMail(const QString &address, const QString &subject) const;

    ServerHarness m_servers;
    // Installed in initTestCase and kept for the whole run, so each walk reads English texts.
    QTranslator m_translator;
};

void tst_UserWalk::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    // The walk reads what an English user reads; the catalogue is read
    // from a profile's language folder.
    TestProfile profile;
    QVERIFY(Language::loadCatalogue(m_translator, "lang_EN"));
    QCoreApplication::installTranslator(&m_translator);
}

void tst_UserWalk::walk_data()
{
    // Each step is "verb:arg|arg"; "listed:" with nothing after the colon means the folder must be
    // empty.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("compose and send") << QStringList{
        "compose:bob@test.local|Walk hello|Hello Bob, from the walk",
        "arrived:bob|Walk hello|Hello Bob, from the walk",
        "open:sent", "listed:Walk hello"};
    QTest::newRow("reply to a received mail") << QStringList{
        "deliver:bob|Question for Alice", "check:1", "select:Question for Alice", "reply:Here is my answer",
        "arrived:bob|Re: Question for Alice|Here is my answer", "open:sent", "listed:Re: Question for Alice"};
    // After the delete for good, check:0 expects the next retrieval to store no mail at all.
    QTest::newRow("delete twice and check") << QStringList{
        "deliver:bob|Old news", "deliver:bob|Kept news", "check:2", "select:Old news", "delete",
        "listed:Kept news", "shown:Kept news", "open:deleted", "listed:Old news", "select:Old news",
        "delete-for-good", "listed:", "check:0", "open:inbox", "listed:Kept news", "open:deleted", "listed:"};
    // The interval 3 is refused with a notice, while the row expects the new sender name to appear
    // in the From of the next sent mail.
    QTest::newRow("settings with one bad value") << QStringList{
        "settings:Alice Walker|3", "notice:msg_content_minTimeInterval|msgContentMinTimeInterval",
        "compose:bob@test.local|Named sender|Who am I",
        "from:bob|Named sender|Alice Walker <alice@test.local>"};
    // Reply is pressed in the drafts folder with no mail shown, and a notice must appear in place
    // of a compose window.
    QTest::newRow("reply with nothing shown") << QStringList{
        "reply-nothing", "notice:msg_content_selectRecord|msgContentSelectRecord"};
    QTest::newRow("quit from the menu") << QStringList{"quit"};
}

void tst_UserWalk::walk()
{
    QFETCH(QStringList, steps);
    TestProfile profile;
    QVERIFY(profile.isValid());
    profile.setLanguage("lang_EN");
    // Both accounts start from an empty mailbox, get an account row, and send through the
    // harness's submission port.
    for (const QString &address : {Alice, Bob}) {
        QVERIFY(m_servers.clearMailbox(address));
        QVERIFY(ReceiveTestSupport::createAccount(address, m_servers.password(address), m_servers.pop3Port()));
        TestProfile::setColumn(address, getUserAccountInfo::ServerTable, "sendport",
                               QString::number(m_servers.smtpSubmissionPort()));
    }
    // Points the client at the harness's CA file for its server connections.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setFlag(ConfigSettings::NewMessageTipKey, false);
    ConfigSettings::setFlag(ConfigSettings::CloseKey, false);

    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Alice was created first and is the account the window opens on.
    QCOMPARE(window.mailView()->currentAccount(), Alice);
    for (const QString &s : std::as_const(steps)) {
        // Example: "check:2" gives verb "check" and args ["2"]; "delete" has no colon and gives no
        // args; "listed:" gives [""].
        const qsizetype colon = s.indexOf(':');
        const QString verb = colon < 0 ? s : s.left(colon);
        const QStringList args = colon < 0 ? QStringList() : s.mid(colon + 1).split('|');
        qInfo("step %s", qPrintable(s));
        step(window, verb, args);
        // QFAIL inside step only leaves step, so this check ends the walk at the first failed
        // step.
        if (QTest::currentTestFailed())
            return;
    }
    // Closes anything a walk left open so the next row starts without stray windows.
    closeNotices();
    for (WriteMail *w : shown<WriteMail>())
        delete w;
    for (SystemSetting *d : shown<SystemSetting>())
        delete d;
}

void tst_UserWalk::compose(WriteMail *w, const QString &to, const QString &subject, const QString &body)
{
    QVERIFY(w);
    // Encryption is unchecked so the mail goes out as plain text that rawMail can search.
    child<QCheckBox>(w, "checkBoxNewMessageEncrypt")->setChecked(false);
    // Empty receiver or subject are not typed, so a reply keeps what was filled in for it.
    if (!to.isEmpty())
        QTest::keyClicks(child<QLineEdit>(w, "lineEditNewMessageReceiver"), to);
    if (!subject.isEmpty())
        QTest::keyClicks(child<QLineEdit>(w, "lineEditNewMessageSubject"), subject);
    auto *editor = child<QTextEdit>(w, "textBrowserNewMessageContent");
    editor->setFocus();
    QTest::keyClicks(editor, body);
    QPointer<WriteMail> guard(w);
    QTest::mouseClick(child<QToolButton>(w, "toolButtonNewMessageSend"), Qt::LeftButton);
    // The QPointer becomes null if the window deletes itself, so either closing or deleting ends
    // the wait of up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(!guard || !guard->isVisible(), 30000);
    const QStringList notices = noticeTexts();
    closeNotices();
    const QString sent = Language::pair("msg_content_sendSuccess", "msgContentSendSuccess");
    // Exactly one notice, the send-success text, must follow the send.
    if (notices != QStringList{sent}) {
        QFAIL(qPrintable("after sending: " + notices.join(" | ")));
    }
    return;
}

// Looks through the maildir's new and then cur folder for the first file whose Subject header line
// equals subject, with a CRLF or LF ending. The leading newline anchors the match: "Subject: Re:
// X" never matches a search for "X". Returns empty when no file matches.
QByteArray tst_UserWalk::rawMail(const QString &address, const QString &subject) const
{
    for (const char *sub : {"new", "cur"}) {
        const QDir dir(m_servers.maildir(address) + "/" + sub);
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            if (bytes.contains("\nSubject: " + subject.toUtf8() + "\r\n") || bytes.contains("\nSubject: " + subject.toUtf8() + "\n"))
                return bytes;
        }
    }
    return {};
}

void tst_UserWalk::step(MailClient &window, const QString &verb, const QStringList &args)
{
    MailInfoForm *view = window.mailView();
    const auto addressOf = [](const QString &user) { return user + "@test.local"; };
    if (verb == "deliver") {
        // A minimal plain-text mail from the named user to Alice; its Message-ID is built from a
        // hash of the subject, so two mails with the same subject get the same id.
        const QByteArray mail = "From: " + args.at(0).toUtf8() + " <" + addressOf(args.at(0)).toUtf8() + ">\r\nTo: "
            + Alice.toUtf8() + "\r\nSubject: " + args.at(1).toUtf8() + "\r\nMessage-ID: <" + QByteArray::number(qHash(args.at(1)))
            + "@walk.test>\r\nDate: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8()
            + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSome words.\r\n";
        QVERIFY(m_servers.deliver(Alice, mail));
        return;
    }
    if (verb == "check") {
        // The spy is created before the click so a quick finish is not missed; the signal's second
        // argument is the count of stored mail, compared with args[0].
        QSignalSpy finished(view, &MailInfoForm::signalRetrievalFinished);
        QTest::mouseClick(child<QToolButton>(view, "toolButtonMailFormReceive"), Qt::LeftButton);
        if (!finished.wait(60000)) {
            QFAIL(qPrintable("the check did not end"));
        }
        if (finished.first().at(1).toInt() != args.at(0).toInt()) {
            QFAIL(qPrintable(QString("stored %1").arg(finished.first().at(1).toInt())));
        }
        // Any notice after a check fails the step.
        const QStringList notices = noticeTexts();
        if (!notices.isEmpty()) {
            QFAIL(qPrintable("a check said: " + notices.join(" | ")));
        }
        return;
    }
    if (verb == "open") {
        // An unknown folder name yields 0 from the map and so opens the inbox.
        QTreeWidgetItem *folder = view->folderItem(0, Folders.value(args.at(0)));
        clickItem(view->folderTree(), folder);
        QTRY_COMPARE(view->currentFolder(), Folders.value(args.at(0)));
        return;
    }
    if (verb == "listed") {
        // "listed:" gives args [""], which becomes an empty list.
        QStringList expected = args.at(0).isEmpty() ? QStringList() : args;
        expected.sort();
        QTRY_COMPARE(listedSubjects(view->mailList()), expected);
        return;
    }
    if (verb == "select") {
        QTreeWidgetItem *item = listedMail(view->mailList(), args.at(0));
        if (!item) {
            QFAIL(qPrintable("not listed"));
        }
        // No return here: select falls through to the same reading-pane check as shown.
        clickItem(view->mailList(), item);
    }
    if (verb == "select" || verb == "shown") {
        QTRY_COMPARE(view->readingPane()->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText(),
                     args.at(0));
        return;
    }
    if (verb == "compose") {
        QTest::mouseClick(child<QToolButton>(view, "toolButtonMailFormWrite"), Qt::LeftButton);
        QTRY_COMPARE(shown<WriteMail>().size(), 1);
        compose(shown<WriteMail>().first(), args.at(0), args.at(1), args.at(2));
        return;
    }
    if (verb == "reply" || verb == "reply-nothing") {
        // Opening drafts leaves no mail shown, so the reply has nothing to answer.
        if (verb == "reply-nothing")
            view->openFolder(0, Folders.value("drafts"));
        QTest::mouseClick(child<QToolButton>(view, "toolButtonMailFormReply"), Qt::LeftButton);
        if (verb == "reply-nothing") {
            QTRY_VERIFY(!shown<MsgBox>().isEmpty());
            QVERIFY(shown<WriteMail>().isEmpty());
            return;
        }
        QTRY_COMPARE(shown<WriteMail>().size(), 1);
        WriteMail *w = shown<WriteMail>().first();
        const QString to = child<QLineEdit>(w, "lineEditNewMessageReceiver")->text();
        // A reply must go to Bob and must not copy Alice in.
        if (!to.contains("bob@test.local") || to.contains(Alice)) {
            QFAIL(qPrintable("the reply goes to " + to));
        }
        compose(w, QString(), QString(), args.at(0));
        return;
    }
    if (verb == "arrived" || verb == "from") {
        QByteArray raw;
        // The assignment inside the condition keeps the last mail found in raw for the checks
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!(raw = rawMail(addressOf(args.at(0)), args.at(1))).isEmpty(), 30000);
        if (verb == "from") {
            if (!raw.contains("\nFrom: " + args.at(2).toUtf8())) {
                QFAIL(qPrintable("From is not " + args.at(2) + " in\n" + QString::fromUtf8(raw.left(800))));
            }
            return;
        }
        // A reply answers the mail it came from, so other clients thread it.
        if (args.at(1).startsWith("Re: ") && !raw.contains("In-Reply-To: <")) {
            QFAIL(qPrintable("no In-Reply-To in\n" + QString::fromUtf8(raw.left(1500))));
        }
        // Either spelling of the header is accepted.
        if (!raw.contains("Message-ID: <") && !raw.contains("Message-Id: <")) {
            QFAIL(qPrintable("no Message-ID"));
        }
        return;
    }
    if (verb == "delete" || verb == "delete-for-good") {
        if (verb == "delete-for-good") {
            // A zero timer fires inside the modal loop that the delete click opens; it waits for
            // the confirmation MsgBox to become active and then presses OK.
            QTimer::singleShot(0, [] {
                QTRY_VERIFY(qobject_cast<MsgBox *>(QApplication::activeModalWidget()));
                QApplication::activeModalWidget()->findChild<QPushButton *>("pushButtonOk")->click();
            });
        }
        // A plain delete is expected to go through without asking.
        QTest::mouseClick(child<QToolButton>(view, "toolButtonMailFormDelete"), Qt::LeftButton);
        return;
    }
    if (verb == "settings") {
        chooseInNextMenu(Language::pair("mail_action_setting", "mailActionSetting"));
        QTest::mouseClick(child<QPushButton>(view, "pushButtonMenuExtern"), Qt::LeftButton);
        QTRY_COMPARE(shown<SystemSetting>().size(), 1);
        SystemSetting *dialog = shown<SystemSetting>().first();
        QTest::mouseClick(child<QToolButton>(dialog, "toolButtonSystemSettingAccount"), Qt::LeftButton);
        // Selecting all first makes the typed text replace what the field held.
        for (const auto &[name, text] : {std::pair{"lineEditPageAccountSetSendName", args.at(0)},
                                         std::pair{"lineEditPageAccountSetTimeInterval", args.at(1)}}) {
            auto *edit = child<QLineEdit>(dialog, name);
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(child<QPushButton>(dialog, "pushButtonSystemSettingConfirm"), Qt::LeftButton);
        // The refused field keeps the dialog open in front of the user.
        QTRY_VERIFY(!shown<MsgBox>().isEmpty());
        if (shown<SystemSetting>().size() != 1) {
            QFAIL(qPrintable("the dialog closed over a refused value"));
        }
        return;
    }
    if (verb == "notice") {
        // Exactly one notice with the given text must appear; afterwards any settings dialog is
        // closed along with it.
        QTRY_COMPARE(noticeTexts(), QStringList{Language::pair(qPrintable(args.at(0)), qPrintable(args.at(1)))});
        closeNotices();
        for (SystemSetting *d : shown<SystemSetting>())
            d->close();
        return;
    }
    if (verb == "quit") {
        chooseInNextMenu(Language::pair("mail_action_quit", "mailActionQuit"));
        QTest::mouseClick(child<QPushButton>(view, "pushButtonMenuExtern"), Qt::LeftButton);
        QTRY_VERIFY(window.hasClosed());
        return;
    }
    // An unknown verb fails the walk instead of being skipped.
    QFAIL(qPrintable("unknown step"));
}

QTEST_MAIN(tst_UserWalk)
#include "tst_UserWalk.moc"

// The quick reply strip under a received mail, answering through the real
// Postfix of the harness: the countdown, calling back and a refused login.
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/QuickReplyRules.h"
#include "browse/ui/detailedMailInfo.h"
#include "support/ServerHarness.h"
#include "support/ServiceHarness.h"
#include "support/TestProfile.h"
#include "ReceiveTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";

// A received mail from alice in `account`'s inbox (or another folder).
QSqlRecord receivedMail(const QString &account, const QString &id, const QString &subject, int box = 0)
{
    // Every helper opens the account's own database through getUserAccountInfo, so the rows
    // written and read here are the same ones the pane reads for that account.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    QSqlQuery q(db);
    // Most columns are fixed literals. Only the id, subject, receiver, full sender line and folder
    // vary, and they fill the five placeholders in that order.
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype,"
              " encryptedattachname, quickreplycontent) "
              "VALUES (?, 0, 'Alice Liddell', ?, '2024-05-01(Wed) 10:00:00', '2KB', 0, ?, '', '', '<p>Lunch?</p>', '',"
              " 'text/html', ?, 1, 0, ?, '', '')");
    for (const QVariant &v : QVariantList{id, subject, account, "Alice Liddell <" + Alice + ">", box})
        q.addBindValue(v);
    // A failed insert returns an empty record, and each caller checks it with isEmpty before
    // building a pane.
    if (!q.exec())
        return {};
    // The row is read back rather than built by hand, so the record carries every column as the
    // database stored it, quickreplycontent included.
    QSqlQuery read(db);
    read.prepare("SELECT * FROM mailInfoTable WHERE mailid = ?");
    read.addBindValue(id);
    return read.exec() && read.next() ? read.record() : QSqlRecord();
}

// Returns one column of one mail as text. It gives an empty string when the query fails or no row
// matches, and the tests read that empty result as "no answer stored".
QString column(const QString &account, const QString &id, const char *name)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    q.prepare(QString("SELECT %1 FROM mailInfoTable WHERE mailid = ?").arg(name));
    q.addBindValue(id);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// -1 marks a failed query, so it cannot pass for a real count in the before-and-after comparisons.
int rows(const QString &account, int folder)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    q.prepare("SELECT count(*) FROM mailInfoTable WHERE boxtype = ?");
    q.addBindValue(folder);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

QStackedWidget *strip(detailedMailInfo &pane)
{
    return pane.quickReplyStrip();
}

QToolButton *button(detailedMailInfo &pane, const char *name)
{
    return pane.findChild<QToolButton *>(name);
}

QProgressBar *progress(detailedMailInfo &pane)
{
    return pane.findChild<QProgressBar *>("progressBarQuickReply");
}

// Searches the top-level widgets because the message box is its own window and not a child of the
// pane. Returns the first visible one, or null while none is shown.
MsgBox *visibleBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class tst_QuickReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recipientOfSender_data();
    void recipientOfSender();
    void answerGoesOutAfterTheCountdown();
    void callBackSendsNothing();
    void refusedLoginShowsTheBoxAndKeepsTheSendingPage();

private:
    ServerHarness m_servers;
    TestProfile m_profile;
};

void tst_QuickReply::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_profile.isValid());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // Bob gets the harness's real password so his answer can be sent. Carol gets a wrong one so
    // that her login is refused in the last test.
    QVERIFY(ReceiveTestSupport::createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    QVERIFY(ReceiveTestSupport::createAccount(Carol, "not-carols-password", m_servers.pop3Port()));
    // Both accounts have their send port pointed at the harness's submission port, so answers go
    // through the harness's mail server.
    for (const QString &a : {Bob, Carol})
        TestProfile::setColumn(a, getUserAccountInfo::ServerTable, "sendport",
                                               QString::number(m_servers.smtpSubmissionPort()));
    // Alice's mailbox is emptied once here, so the delivery check can expect exactly one file in
    // it.
    QVERIFY(m_servers.clearMailbox(Alice));
}

void tst_QuickReply::recipientOfSender_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("address");
    QTest::newRow("name and address") << "Alice Liddell <alice@test.local>" << "alice@test.local";
    QTest::newRow("bare address") << "alice@test.local" << "alice@test.local";
    // An angle bracket inside the quoted display name must not be taken as the start of the
    // address.
    QTest::newRow("angle bracket in the name") << "\"a<b\" <alice@test.local>" << "alice@test.local";
    QTest::newRow("blanks around") << "  <alice@test.local> " << "alice@test.local";
}

void tst_QuickReply::recipientOfSender()
{
    QFETCH(QString, sender);
    QFETCH(QString, address);
    QCOMPARE(QuickReplyRules::recipientOf(sender), address);
}

void tst_QuickReply::answerGoesOutAfterTheCountdown()
{
    const QSqlRecord mail = receivedMail(Bob, "qr-answered", "Lunch on Friday?");
    QVERIFY(!mail.isEmpty());
    const int sentBefore = rows(Bob, MailRecordTable::Sent);

    detailedMailInfo pane(mail, Bob);
    pane.resize(700, 600);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Page 0 of the strip holds the answer buttons. The praise answer is expected to be hidden for
    // this mail.
    QVERIFY(strip(pane)->isVisible());
    QCOMPARE(strip(pane)->currentIndex(), 0);
    QVERIFY(!button(pane, "toolButtonQuickReplyPraise")->isVisible());

    // The spy is connected before the click, so a send that finishes quickly is still caught.
    QSignalSpy sent(&pane, &detailedMailInfo::signalNotifyDisplayQuickReplySentForm);
    QElapsedTimer clock;
    clock.start();
    button(pane, "toolButtonQuickReplyOK")->click();
    // The strip moves to page 1, the countdown page, as soon as the button is clicked, before
    // anything is sent.
    QCOMPARE(strip(pane)->currentIndex(), 1);
    // The 60 second limit covers both the countdown and the real SMTP exchange with the harness.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 60000);
    // Eight ticks of 200 ms pass before anything goes out.
    QVERIFY2(clock.elapsed() >= 8 * 200, qPrintable(QString::number(clock.elapsed())));
    // The signal carries the answer text. The same text must be stored in quickreplycontent, and
    // exactly one row must be added to the Sent folder.
    QCOMPARE(sent.first().first().toString(), QString("OK"));
    QCOMPARE(strip(pane)->currentIndex(), 2);
    QCOMPARE(column(Bob, "qr-answered", "quickreplycontent"), QString("OK"));
    QCOMPARE(rows(Bob, MailRecordTable::Sent), sentBefore + 1);

    QVERIFY(m_servers.waitForMessages(Alice, 1));
    const QStringList files = ServiceHarness::mailFiles(m_servers, Alice);
    QCOMPARE(files.size(), 1);
    QFile delivered(files.first());
    QVERIFY(delivered.open(QIODevice::ReadOnly));
    const QByteArray text = delivered.readAll();
    // This only checks that both addresses appear somewhere in the delivered file, not in which
    // header.
    QVERIFY2(text.contains("alice@test.local") && text.contains("bob@test.local"), text.constData());

    // Opened again, the mail shows its answer and offers no second one.
    QSqlRecord again = mail;
    // The first record was read before the answer was stored, so the stored answer is copied into
    // it to mimic loading the mail afresh.
    again.setValue("quickreplycontent", column(Bob, "qr-answered", "quickreplycontent"));
    detailedMailInfo reopened(again, Bob);
    // With an answer present, the strip opens straight on page 2. The sent-content button carries
    // the same label as the OK button that was used.
    QCOMPARE(strip(reopened)->currentIndex(), 2);
    QCOMPARE(reopened.findChild<QToolButton *>("toolButtonQuickReplySentContent")->text(),
             button(reopened, "toolButtonQuickReplyOK")->text());
}

void tst_QuickReply::callBackSendsNothing()
{
    const QSqlRecord mail = receivedMail(Bob, "qr-called-back", "Meeting notes");
    const QSqlRecord sentMail = receivedMail(Bob, "qr-own", "Sent by me", MailRecordTable::Sent);
    QVERIFY(!mail.isEmpty() && !sentMail.isEmpty());
    const int sentBefore = rows(Bob, MailRecordTable::Sent);
    const int draftsBefore = rows(Bob, MailRecordTable::Drafts);

    // Built empty and filled by showRecord. The sent-folder mail comes first, so the test sees the
    // strip hidden and then shown again for a received mail in the same pane.
    detailedMailInfo pane; // the mail view's kind
    pane.resize(700, 600);
    pane.show();
    pane.showRecord(sentMail, Bob, false);
    QVERIFY(!strip(pane)->isVisible());
    pane.showRecord(mail, Bob, true);
    QVERIFY(strip(pane)->isVisible());

    // More must reveal further answers such as Wait and hide itself.
    button(pane, "toolButtonQuickReplyMore")->click();
    QVERIFY(button(pane, "toolButtonQuickReplyWait")->isVisible());
    QVERIFY(!button(pane, "toolButtonQuickReplyMore")->isVisible());

    button(pane, "toolButtonQuickReplyWait")->click();
    QCOMPARE(strip(pane)->currentIndex(), 1);
    // Waiting until the bar has advanced at least two ticks proves the countdown is really running
    // when it is called back.
    QTRY_VERIFY(progress(pane)->value() >= 2);
    pane.findChild<QPushButton *>("pushButtonQuickReplyRevocation")->click();
    QCOMPARE(strip(pane)->currentIndex(), 0);
    QCOMPARE(progress(pane)->value(), 0);
    // The countdown is gone, so nothing is left that could send.
    QVERIFY(!pane.isQuickReplyCounting());
    // Objects waiting for deferred deletion are deleted first, so a countdown timer that was
    // already released is not counted as still present.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QTimer *> timers = pane.findChildren<QTimer *>();
    // Any active child timer with the tick interval would mean a countdown survived the call-back.
    QVERIFY(std::none_of(timers.cbegin(), timers.cend(),
                         [](QTimer *t) { return t->isActive() && t->interval() == QuickReplyRules::TickMs; }));
    // Calling back must leave no stored answer and no new row in Sent or Drafts.
    QCOMPARE(column(Bob, "qr-called-back", "quickreplycontent"), QString());
    QCOMPARE(rows(Bob, MailRecordTable::Sent), sentBefore);
    QCOMPARE(rows(Bob, MailRecordTable::Drafts), draftsBefore);
}

void tst_QuickReply::refusedLoginShowsTheBoxAndKeepsTheSendingPage()
{
    // Every step of the connection sequence reaches a server that refuses
    // carol's stored password.
    const QString host = "127.0.0.1";
    qputenv("MAILCLIENT_CONNECT_TO",
            QString("%1:25:%1:%2,%1:465:%1:%3")
                .arg(host)
                .arg(m_servers.smtpSubmissionPort())
                .arg(m_servers.smtpsPort())
                .toLatin1());
    const QSqlRecord mail = receivedMail(Carol, "qr-refused", "Can you call?");
    QVERIFY(!mail.isEmpty());
    const int sentBefore = rows(Carol, MailRecordTable::Sent);

    detailedMailInfo pane(mail, Carol);
    pane.resize(700, 600);
    pane.show();
    button(pane, "toolButtonQuickReplyThanks")->click();
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox() != nullptr, 60000);
    // Cleared as soon as the box appears, so later tests in the same process are not affected by
    // it.
    qunsetenv("MAILCLIENT_CONNECT_TO");
    MsgBox *box = visibleBox();
    // The text is compared with Language::pair for the two keys, so the check holds whichever
    // language is loaded.
    QCOMPARE(box->findChild<QLabel *>("labelMessage")->text(),
             Language::pair("msg_content_logginFailed", "msgContentLogginFailed"));
    // After the refusal, the strip stays on the countdown page with the bar at zero and no
    // countdown running. Nothing is stored or sent.
    QCOMPARE(strip(pane)->currentIndex(), 1);
    QCOMPARE(progress(pane)->value(), 0);
    QVERIFY(!pane.isQuickReplyCounting());
    QCOMPARE(column(Carol, "qr-refused", "quickreplycontent"), QString());
    QCOMPARE(rows(Carol, MailRecordTable::Sent), sentBefore);
    box->close();

    // Called back, the strip offers the answers again.
    pane.findChild<QPushButton *>("pushButtonQuickReplyRevocation")->click();
    // Calling back from the sending page returns the strip to the answer buttons on page 0.
    QCOMPARE(strip(pane)->currentIndex(), 0);
}

QTEST_MAIN(tst_QuickReply)
#include "tst_QuickReply.moc"

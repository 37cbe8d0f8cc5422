#include "../ScriptedSmtpPeer.h"
#include "../TestCertificates.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/AddressCompleter.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "compose/AddressCandidates.h"

#include "compose/ui/HyperlinkInput.h"
#include "compose/ui/TransparentWindow.h"
#include "compose/SendMailFlow.h"
#include "compose/ui/WriteMail.h"

#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QSet>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSqlQuery>
#include <QSqlField>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>
#include <QtMath>
#include <QtTest>

// The compose window driven through its widgets.
class tst_WriteMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fieldsByMode_data();
    void fieldsByMode();
    void typingAnAddressEnablesSend();
    void attachmentAddedAndRemoved();
    void hyperlinkInserted();
    void captureRect_data();
    void captureRect();
    void screenshotDragInsertsPicture();
    void clickWithoutMovementInsertsNothing();
    void picturesOnlyFromTheWritersOwn();
    void bigMailAsksAndSurvivesNo();
    void failedDraftSaveKeepsTheWindow();
    void sendFailureMessages_data();
    void sendFailureMessages();
    void clickBelowTheTextWritesIntoIt_data();
    void clickBelowTheTextWritesIntoIt();
    void closingAsksBeforeDroppingText_data();
    void closingAsksBeforeDroppingText();
    void replyAllLeavesOutOwnAddress_data();
    void replyAllLeavesOutOwnAddress();
    void quoteGoesOutAsItCameIn();
    void quoteWeekdayFollowsTheLanguage();
    void quoteIsShownWhole();
    void hyperlinkDialogDrawsItsOwnFrame();
    void completionOffersKnownAddressesFirst_data();
    void completionOffersKnownAddressesFirst();
    void completionStaysInItsOwnField();

private:
    TestProfile m_profile;
    QTemporaryDir m_certs;
    QTranslator m_english;
};

namespace {

TransparentWindow *veil()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<TransparentWindow *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

QSqlRecord record(const QMap<QString, QString> &values)
{
    QSqlRecord r;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QSqlField f(it.key(), QMetaType(QMetaType::QString));
        f.setValue(it.value());
        r.append(f);
    }
    return r;
}

template<typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

const QString Alice = QStringLiteral("alice@test.local");

// The visible message boxes' texts.
QStringList boxTexts()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            texts << box->findChild<QLabel *>("labelMessage")->text();
    }
    return texts;
}

void closeBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MsgBox *>(w))
            w->close();
    }
    QCoreApplication::processEvents();
}

// Answers the next modal question of the window by the button's name.
void answerQuestion(const QString &button, bool *asked)
{
    QTimer::singleShot(0, [button, asked] {
        QWidget *modal = QApplication::activeModalWidget();
        *asked = modal != nullptr;
        if (!modal)
            return;
        auto *b = modal->findChild<QAbstractButton *>(button);
        QVERIFY2(b, qPrintable(button));
        b->click();
    });
}

int draftRows(const QString &text)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Alice));
    q.prepare("SELECT count(*) FROM mailInfoTable WHERE boxtype = '2' AND content LIKE ?");
    q.addBindValue("%" + text + "%");
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

void tst_WriteMail::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_profile.setLanguage("EN");
    QVERIFY(Language::loadCatalogue(m_english, "lang_EN"));
    QCoreApplication::installTranslator(&m_english);
    QVERIFY(m_profile.addAccount("alice@test.local"));
    QVERIFY(m_certs.isValid());
    QString error;
    QVERIFY2(TestCertificates::create(m_certs.path(), {"smtp.test.local"}, &error), qPrintable(error));
}

void tst_WriteMail::fieldsByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<bool>("quoted");
    QTest::newRow("reply") << int(WriteMail::Reply) << "s@x.org" << "c@x.org" << true;
    QTest::newRow("reply all") << int(WriteMail::ReplyAll) << "a;b;s@x.org" << "c@x.org" << true;
    QTest::newRow("forward") << int(WriteMail::Forward) << "" << "" << true;
    QTest::newRow("new mail") << int(WriteMail::NewMail) << "a;b" << "" << false;
}

void tst_WriteMail::fieldsByMode()
{
    QFETCH(int, mode);
    const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"receiver", "a;b"}, {"cc", "c@x.org"},
                                 {"subject", "Hi"}, {"content", "<p>old text</p>"}, {"contenttype", "text/html"},
                                 {"attachment", "/tmp/one.txt\r\n/tmp/two.pdf"}, {"date", "d"}});
    WriteMail w(r, WriteMail::ComposeMode(mode), "alice@test.local");
    QTEST(child<QLineEdit>(&w, "lineEditNewMessageReceiver")->text(), "to");
    QTEST(child<QLineEdit>(&w, "lineEditNewMessageCC")->text(), "cc");
    QTEST(w.mailFields().html.contains("old text"), "quoted");
    QCOMPARE(w.attachmentPaths().size(), mode == WriteMail::Forward ? 2 : 0);
}

void tst_WriteMail::typingAnAddressEnablesSend()
{
    WriteMail w(QSqlRecord(), WriteMail::NewMail, "alice@test.local");
    auto *send = child<QToolButton>(&w, "toolButtonNewMessageSend");
    QVERIFY(!send->isEnabled());
    QTest::keyClicks(child<QLineEdit>(&w, "lineEditNewMessageBCC"), "b");
    QVERIFY(send->isEnabled());
    QTest::keyClicks(child<QTextEdit>(&w, "textBrowserNewMessageContent"), "Hello there");
    QVERIFY(w.mailFields().html.contains("Hello there"));
    QCOMPARE(WriteMail::completionsFor("ab;cd@x", {"@a.com", "@b.com"}), QStringList({"cd@b.com", "cd@a.com"}));
}

void tst_WriteMail::attachmentAddedAndRemoved()
{
    WriteMail w(QSqlRecord(), WriteMail::NewMail, "alice@test.local");
    w.addAttachments({"/data/a/report.PDF", "/data/b/report.PDF", "/data/photo.jpeg"});
    auto *list = child<QListWidget>(&w, "listWidgetAddAttachment");
    QCOMPARE(list->count(), 3);
    list->item(1)->setSelected(true);
    QMetaObject::invokeMethod(&w, "slotActionDeleteAttachmentClicked");
    // Of two files with one name the first path goes.
    QCOMPARE(w.attachmentPaths(), QStringList({"/data/b/report.PDF", "/data/photo.jpeg"}));
    QCOMPARE(list->count(), 2);
    QCOMPARE(WriteMail::attachmentIconName("report.PDF"), QString("tervalin_Details_pdf.png"));
    QCOMPARE(WriteMail::attachmentIconName("photo.jpeg"), QString("tervalin_Details_png.png"));
    QCOMPARE(WriteMail::attachmentIconName("data.bin"), QString("tervalin_Details_default.png"));
}

void tst_WriteMail::hyperlinkInserted()
{
    WriteMail w(QSqlRecord(), WriteMail::NewMail, "alice@test.local");
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<HyperlinkInput *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>("lineEditHyperlink");
        QCOMPARE(field->text(), QString("http://"));
        field->clear();
        QTest::keyClicks(field, "example.org/a?b=\"c\"");
        QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonOk"), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(&w, "pushButtonWriteMailSuperLink"), Qt::LeftButton);
    const QString html = w.mailFields().html;
    // The quote in the address stays inside the link's address.
    QVERIFY2(html.contains("href=\"example.org/a?b=&quot;c&quot;\""), qPrintable(html));
}

void tst_WriteMail::captureRect_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("down right") << QPoint(10, 20) << QPoint(110, 70) << QRect(10, 20, 100, 50);
    QTest::newRow("up left") << QPoint(110, 70) << QPoint(10, 20) << QRect(10, 20, 100, 50);
    QTest::newRow("up right") << QPoint(10, 70) << QPoint(110, 20) << QRect(10, 20, 100, 50);
    QTest::newRow("down left") << QPoint(110, 20) << QPoint(10, 70) << QRect(10, 20, 100, 50);
    QTest::newRow("same x") << QPoint(10, 20) << QPoint(10, 70) << QRect();
}

void tst_WriteMail::captureRect()
{
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    QFETCH(QRect, rect);
    const QRect got = TransparentWindow::computeCaptureRect(start, end);
    if (rect.isNull())
        QCOMPARE(got.left(), -1);
    else
        QCOMPARE(got, rect);
}

void tst_WriteMail::screenshotDragInsertsPicture()
{
    WriteMail w(QSqlRecord(), WriteMail::NewMail, "alice@test.local");
    w.show();
    QMetaObject::invokeMethod(&w, "slotNewMessageScreenShotsButtonClicked");
    QTRY_VERIFY(veil());
    TransparentWindow *capture = veil();
    QTest::mousePress(capture, Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseMove(capture, QPoint(80, 60));
    QTest::mouseRelease(capture, Qt::LeftButton, {}, QPoint(130, 90));
    QVERIFY(!capture->isVisible());
    const QStringList pictures = QDir(m_profile.filePath("tmp")).entryList({"*.png"});
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(QImage(m_profile.filePath("tmp/" + pictures.first())).size(), QSize(100, 50));
    QVERIFY(w.mailFields().html.contains(pictures.first()));
}

void tst_WriteMail::clickWithoutMovementInsertsNothing()
{
    QDir(m_profile.filePath("tmp")).removeRecursively();
    WriteMail w(QSqlRecord(), WriteMail::NewMail, "alice@test.local");
    w.show();
    const QString before = w.mailFields().html;
    QMetaObject::invokeMethod(&w, "slotNewMessageScreenShotsButtonClicked");
    QTRY_VERIFY(veil());
    TransparentWindow *capture = veil();
    QTest::mouseClick(capture, Qt::LeftButton, {}, QPoint(50, 50));
    QVERIFY(!capture->isVisible());
    QVERIFY(QDir(m_profile.filePath("tmp")).entryList({"*.png"}).isEmpty());
    QCOMPARE(w.mailFields().html, before);
}


// A received mail's HTML names files of the reader's disk as pictures: its
// answer sends none of them, only the mail's own pictures and what the
// writer inserted (kept under Pictures/, so a draft keeps it too).
void tst_WriteMail::picturesOnlyFromTheWritersOwn()
{
    QTemporaryDir outside;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString secret = outside.filePath("secret.png");
    const QString chosen = outside.filePath("chosen.png");
    QVERIFY(image.save(secret) && image.save(chosen));
    QFile key(outside.filePath("id_rsa"));
    QVERIFY(key.open(QIODevice::WriteOnly) && key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n") > 0);
    key.close();
    QVERIFY(QDir().mkpath(m_profile.filePath("Download/m1")));
    QVERIFY(image.save(m_profile.filePath("Download/m1/inline.png")));
    QVERIFY(QFile::link(secret, m_profile.filePath("Download/m1/link.png")));
    QFile notPicture(m_profile.filePath("Download/m1/notes.png"));
    QVERIFY(notPicture.open(QIODevice::WriteOnly) && notPicture.write("plain text") > 0);
    notPicture.close();

    const QString hostile = QString("<p>look</p><img src=\"%1\"><img src=\"%2\"><img src=\"%3\">"
                                    "<img src=\"Download/m1/inline.png\"><img src=\"Download/m1/link.png\">"
                                    "<img src=\"Download/m1/../../%4\"><img src=\"Download/m1/notes.png\">")
                                .arg(QUrl::fromLocalFile(secret).toString(), secret, outside.filePath("id_rsa"),
                                     QDir(m_profile.path()).relativeFilePath(secret));
    const QSqlRecord r = record({{"mailid", "m1"}, {"sendercomplete", "s@x.org"}, {"subject", "Hi"},
                                 {"content", hostile}, {"contenttype", "text/html"},
                                 {"attachment", "Download/m1/inline.png"}, {"date", "d"}});
    // A draft attaching a file next to the secret does not open its folder.
    QSqlRecord draft = r;
    draft.setValue("attachment", "Download/m1/inline.png\r\n" + outside.filePath("id_rsa"));
    for (const auto mode : {WriteMail::Reply, WriteMail::Forward, WriteMail::EditDraft}) {
        WriteMail w(mode == WriteMail::EditDraft ? draft : r, mode, "alice@test.local");
        w.insertPictures({chosen});
        const SendMailFlow::Mail mail = w.mailFields();
        QStringList sent;
        for (const QString &file : SendMailFlow::localPictures(mail.html)) {
            if (SendMailFlow::mayEmbed(mail, file))
                sent << QFileInfo(file).fileName();
        }
        sent.sort();
        QCOMPARE(sent, QStringList({"chosen.png", "inline.png"}));
        // The inserted picture is a copy in the profile.
        QVERIFY(mail.html.contains(QUrl::fromLocalFile(m_profile.path()).toString() + "/Pictures/"));
    }
    // The command line's own body may name any picture.
    SendMailFlow::Mail own;
    own.anyLocalPicture = true;
    QVERIFY(SendMailFlow::mayEmbed(own, secret));
}

// Over the size limit the window asks first; a "no" must leave the window
// as it was (the question box deletes itself when it closes).
void tst_WriteMail::bigMailAsksAndSurvivesNo()
{
    QTemporaryDir dir;
    QFile big(dir.filePath("big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(SendMailFlow::SizeLimit + 1));
    big.close();
    QPointer<WriteMail> w = new WriteMail(QSqlRecord(), WriteMail::NewMail, Alice);
    w->show();
    child<QCheckBox>(w, "checkBoxNewMessageEncrypt")->setChecked(false);
    child<QLineEdit>(w, "lineEditNewMessageReceiver")->setText("bob@test.local");
    w->addAttachments({big.fileName()});
    bool asked = false;
    answerQuestion("pushButtonCancel", &asked);
    QTest::mouseClick(child<QToolButton>(w, "toolButtonNewMessageSend"), Qt::LeftButton);
    QVERIFY(asked);
    QVERIFY(w && w->isVisible());
    QVERIFY2(boxTexts().isEmpty(), qPrintable(boxTexts().join('|')));
    delete w;
}

// A draft that was not written is no success: the window says so and stays.
void tst_WriteMail::failedDraftSaveKeepsTheWindow()
{
    QSqlQuery block(getUserAccountInfo::openAccountDatabase(Alice));
    QVERIFY(block.exec("CREATE TRIGGER refuse_drafts BEFORE INSERT ON mailInfoTable "
                       "BEGIN SELECT RAISE(FAIL, 'disk full'); END"));
    QPointer<WriteMail> w = new WriteMail(QSqlRecord(), WriteMail::NewMail, Alice);
    w->show();
    QTest::keyClicks(child<QTextEdit>(w, "textBrowserNewMessageContent"), "words worth keeping");
    QTest::mouseClick(child<QToolButton>(w, "toolButtonNewMessageSaveDraft"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(block.exec("DROP TRIGGER refuse_drafts"));
    QVERIFY(w && w->isVisible());
    QCOMPARE(boxTexts(), QStringList{Language::pair("msg_content_saveFailed", "msgContentSaveFailed")});
    QVERIFY(w->hasUnsavedChanges());
    closeBoxes();
    // Saved now, it closes without asking.
    QTest::mouseClick(child<QToolButton>(w, "toolButtonNewMessageSaveDraft"), Qt::LeftButton);
    QTRY_VERIFY(!w);
    QCOMPARE(draftRows("words worth keeping"), 1);
    closeBoxes();
}

void tst_WriteMail::sendFailureMessages_data()
{
    QTest::addColumn<bool>("certificate"); // else the stored password is missing
    QTest::addColumn<QString>("expected");
    QTest::newRow("certificate names the host")
        << true << Language::pair("msg_content_certificateFailed", "msgContentCertificateFailed").arg("smtp.test.local");
    QTest::newRow("no stored password")
        << false << Language::pair("msg_content_noStoredPassword", "msgContentNoStoredPassword").arg(Alice);
}

// The outcome replaces the sending notice, and says what went wrong.
void tst_WriteMail::sendFailureMessages()
{
    QFETCH(bool, certificate);
    QFETCH(QString, expected);
    getUserAccountInfo accounts;
    const QString server = getUserAccountInfo::ServerTable;
    const QString settings = getUserAccountInfo::SettingsTable;
    const QString password = TestProfile::column(Alice, settings, "password");
    // Nobody trusts this CA: its certificate fails wherever it is met.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    std::unique_ptr<ScriptedSmtpPeer> plain;
    std::unique_ptr<ScriptedSmtpPeer> tls;
    if (certificate) {
        plain = std::make_unique<ScriptedSmtpPeer>(QStringList{"S: 220 plain ESMTP", "C: EHLO",
                                                               "S: 250-plain\r\n250-AUTH PLAIN\r\n250 STARTTLS",
                                                               "C: STARTTLS", "S: 220 go", "TLS"});
        tls = std::make_unique<ScriptedSmtpPeer>(QStringList{"S: 220 tls ESMTP"});
        plain->setTls(m_certs.filePath("server.pem"), m_certs.filePath("server.key"), false);
        tls->setTls(m_certs.filePath("server.pem"), m_certs.filePath("server.key"), true);
        QVERIFY(plain->start() && tls->start());
        qputenv(ConnectTo::EnvironmentVariable, QString("smtp.test.local:25:127.0.0.1:%1,smtp.test.local:465:127.0.0.1:%2")
                                                    .arg(plain->port()).arg(tls->port()).toUtf8());
        TestProfile::setColumn(Alice, server, "sendserver", "smtp.test.local");
        TestProfile::setColumn(Alice, server, "sendport", "25");
        TestProfile::setColumn(Alice, server, "sendssl", "0");
    } else {
        TestProfile::setColumn(Alice, settings, "password", QString());
    }
    QPointer<WriteMail> w = new WriteMail(QSqlRecord(), WriteMail::NewMail, Alice);
    w->show();
    child<QCheckBox>(w, "checkBoxNewMessageEncrypt")->setChecked(false);
    child<QLineEdit>(w, "lineEditNewMessageReceiver")->setText("bob@test.local");
    QTest::mouseClick(child<QToolButton>(w, "toolButtonNewMessageSend"), Qt::LeftButton);
    const QStringList shown = boxTexts();
    qunsetenv(ConnectTo::EnvironmentVariable);
    TestProfile::setColumn(Alice, settings, "password", password);
    QCOMPARE(shown, QStringList{expected});
    QVERIFY(w && w->isVisible());
    closeBoxes();
    delete w;
}

void tst_WriteMail::clickBelowTheTextWritesIntoIt_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("new mail") << int(WriteMail::NewMail);
    QTest::newRow("reply with a quote") << int(WriteMail::Reply);
}

// The page below the first line belongs to the text: a click there puts the
// cursor at its end, and what is typed next lands in the mail.
void tst_WriteMail::clickBelowTheTextWritesIntoIt()
{
    QFETCH(int, mode);
    const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"subject", "Hi"}, {"content", "<p>short</p>"},
                                 {"contenttype", "text/html"}, {"date", "d"}});
    WriteMail w(r, WriteMail::ComposeMode(mode), Alice);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    child<QLineEdit>(&w, "lineEditNewMessageSubject")->setFocus();
    auto *area = child<QScrollArea>(&w, "scrollAreaContents");
    auto *page = child<QWidget>(&w, "scrollAreaWidgetContents");
    const QPoint below(40, area->viewport()->height() - 6);
    QWidget *target = page->childAt(page->mapFrom(area->viewport(), below));
    QTest::mouseClick(target ? target : page, Qt::LeftButton, {},
                      (target ? target : page)->mapFrom(area->viewport(), below));
    QWidget *focus = QApplication::focusWidget();
    QCOMPARE(focus, child<QTextEdit>(&w, "textBrowserNewMessageContent"));
    QTest::keyClicks(focus, "typed below");
    QVERIFY(w.mailFields().html.contains("typed below"));
    w.setAttribute(Qt::WA_DeleteOnClose, false);
}

void tst_WriteMail::closingAsksBeforeDroppingText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("drafts");
    QTest::newRow("back to the mail") << "kept open" << "pushButtonCloseBack" << true << false << 0;
    QTest::newRow("discard") << "thrown away" << "pushButtonCloseDiscard" << true << true << 0;
    QTest::newRow("save draft") << "saved on close" << "pushButtonCloseSave" << true << true << 1;
    QTest::newRow("nothing typed") << "" << "pushButtonCloseBack" << false << true << 0;
}

void tst_WriteMail::closingAsksBeforeDroppingText()
{
    QFETCH(QString, typed);
    QFETCH(QString, button);
    const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"subject", "Hi"}, {"content", "<p>old</p>"},
                                 {"contenttype", "text/html"}, {"date", "d"}});
    QPointer<WriteMail> w = new WriteMail(r, WriteMail::Reply, Alice);
    w->show();
    if (!typed.isEmpty())
        QTest::keyClicks(child<QTextEdit>(w, "textBrowserNewMessageContent"), typed);
    bool asked = false;
    answerQuestion(button, &asked);
    QTest::mouseClick(child<QPushButton>(w, "pushButtonWriteMailClose"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTEST(asked, "asked");
    QTEST(w.isNull(), "closed");
    if (!typed.isEmpty())
        QTEST(draftRows(typed), "drafts");
    closeBoxes();
    delete w;
}

void tst_WriteMail::replyAllLeavesOutOwnAddress_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("ccAfter");
    QTest::newRow("own address among the receivers")
        << "alice@test.local;bob@x.org" << "carol@x.org" << "" << "bob@x.org;carol@x.org" << "";
    QTest::newRow("own address in other case, with a name")
        << "Alice <ALICE@Test.Local>, bob@x.org" << "carol@x.org" << "" << "bob@x.org;carol@x.org" << "";
    QTest::newRow("a name with a comma stays one entry")
        << "bob@x.org" << "\"Liu, Carol\" <carol@x.org>" << "" << "bob@x.org;\"Liu, Carol\" <carol@x.org>" << "";
    QTest::newRow("sender also among the receivers")
        << "carol@x.org;bob@x.org" << "Carol <carol@x.org>" << "" << "carol@x.org;bob@x.org" << "";
    QTest::newRow("own address in cc") << "bob@x.org" << "carol@x.org" << "dave@x.org;alice@test.local"
                                       << "bob@x.org;carol@x.org" << "dave@x.org";
}

void tst_WriteMail::replyAllLeavesOutOwnAddress()
{
    QFETCH(QString, receiver);
    QFETCH(QString, sender);
    QFETCH(QString, cc);
    const QSqlRecord r = record({{"sendercomplete", sender}, {"receiver", receiver}, {"cc", cc}, {"subject", "Hi"},
                                 {"content", "<p>old</p>"}, {"contenttype", "text/html"}, {"date", "d"}});
    WriteMail w(r, WriteMail::ReplyAll, Alice);
    QTEST(child<QLineEdit>(&w, "lineEditNewMessageReceiver")->text(), "to");
    QTEST(child<QLineEdit>(&w, "lineEditNewMessageCC")->text(), "ccAfter");
    // What the flow makes of it: the comma inside the name splits nothing.
    QVERIFY(!SendMailFlow::addressesOf(w.mailFields().to).contains("Liu"));
}

// The rich-text editor would rewrite the quoted HTML to its own subset;
// unless the writer edits the quote, it goes out as it came in.
void tst_WriteMail::quoteGoesOutAsItCameIn()
{
    const QString original = "<table style=\"border:3px dashed #c00\"><tr><td class=\"sig\" "
                             "style=\"font-family:Georgia;padding:7px\">cell</td></tr></table>"
                             "<p style=\"color:#123456;margin-left:2em\">para</p>";
    for (const auto mode : {WriteMail::Reply, WriteMail::ReplyAll, WriteMail::Forward}) {
        const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"subject", "Hi"}, {"content", original},
                                     {"contenttype", "text/html"}, {"date", "d"}});
        WriteMail w(r, mode, Alice);
        QTest::keyClicks(child<QTextEdit>(&w, "textBrowserNewMessageContent"), "my answer");
        const QString html = w.mailFields().html;
        QVERIFY2(html.contains(original), qPrintable(html));
        QVERIFY(html.indexOf("my answer") < html.indexOf(original));
        // One document: the quote sits inside the answer's body.
        QCOMPARE(html.count("</body>", Qt::CaseInsensitive), 1);
        QVERIFY(html.indexOf(original) < html.lastIndexOf("</body>", -1, Qt::CaseInsensitive));
    }
}

// The quote's header is in the writer's language, weekday included.
void tst_WriteMail::quoteWeekdayFollowsTheLanguage()
{
    QTranslator chinese;
    QVERIFY(Language::loadCatalogue(chinese, "lang_CH"));
    QCoreApplication::installTranslator(&chinese);
    const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"subject", "Hi"}, {"content", "<p>x</p>"},
                                 {"contenttype", "text/html"}, {"date", "2026-12-15(Tue) 09:30:00"}});
    WriteMail w(r, WriteMail::Reply, Alice);
    const QString html = w.mailFields().html;
    QCoreApplication::removeTranslator(&chinese);
    QVERIFY2(!html.contains("(Tue)"), qPrintable(html));
    QVERIFY2(html.contains(QString::fromUtf8("2026-12-15(周二) 09:30:00")), qPrintable(html));
}

// However the window is laid out, the quote is measured at the width it is
// shown at: all of it shows, nothing is cut off below.
void tst_WriteMail::quoteIsShownWhole()
{
    QString content;
    for (int i = 0; i < 40; ++i)
        content += QString("<p>paragraph %1 of a long quoted mail with words enough to wrap at narrow widths, "
                           "and then some more words.</p>").arg(i);
    const QSqlRecord r = record({{"sendercomplete", "s@x.org"}, {"subject", "Hi"}, {"content", content},
                                 {"contenttype", "text/html"}, {"date", "d"}});
    WriteMail w(r, WriteMail::Reply, Alice);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *quote = child<QTextEdit>(&w, "webViewNewMessageContent");
    for (const QSize size : {QSize(900, 640), QSize(1400, 800), QSize(950, 600)}) {
        if (!w.isVisible()) {
            w.resize(size);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        } else {
            w.resize(size);
        }
        QCoreApplication::processEvents();
        QVERIFY(quote->isVisible());
        const int needed = qCeil(quote->document()->size().height());
        QVERIFY2(quote->viewport()->height() >= needed && quote->verticalScrollBar()->maximum() == 0,
                 qPrintable(QString("%1 of %2 pixels shown at %3x%4")
                                .arg(quote->viewport()->height())
                                .arg(needed)
                                .arg(size.width())
                                .arg(size.height())));
    }
}

// The link dialog has no system frame, and its close button shows a picture.
void tst_WriteMail::hyperlinkDialogDrawsItsOwnFrame()
{
    HyperlinkInput dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The skin's white cross on the title blue, not an empty button.
    const QImage close = dialog.findChild<QPushButton *>("pushButtonClose")->grab().toImage();
    const QColor centre = close.pixelColor(close.width() / 2, close.height() / 2);
    QVERIFY2(centre.lightness() > 200, qPrintable(centre.name()));
    bool blue = false;
    for (int y = 0; y < close.height() && !blue; ++y)
        for (int x = 0; x < close.width() && !blue; ++x) {
            const QColor c = close.pixelColor(x, y);
            blue = c.blue() - c.red() > 80;
        }
    QVERIFY2(blue, "the close button is blank");
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonClose"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void tst_WriteMail::completionOffersKnownAddressesFirst_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("prefix of known addresses, then domains")
        << "ca" << QStringList{"carol@corp.example", "cathy@other.example", "ca@a.com", "ca@b.com"};
    QTest::newRow("name matches") << "liu" << QStringList{"carol@corp.example", "liu@a.com", "liu@b.com"};
    QTest::newRow("only the entry being typed") << "x@y.org; bo"
                                                << QStringList{"bob@corp.example", "bo@a.com", "bo@b.com"};
    QTest::newRow("typed domain narrows") << "zed@b" << QStringList{"zed@b.com"};
    QTest::newRow("nothing typed") << "bob@corp.example;" << QStringList{};
}

void tst_WriteMail::completionOffersKnownAddressesFirst()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    const QList<AddressCandidates::Candidate> known = {{"Carol Liu", "carol@corp.example"},
                                                       {"", "cathy@other.example"},
                                                       {"Bob", "bob@corp.example"}};
    QStringList got;
    for (const auto &c : AddressCandidates::completions(typed, known, {"@a.com", "@b.com"}))
        got << c.address;
    QCOMPARE(got, rows);
}

// The window's fields offer the account's contacts and the people it mailed
// with; a choice goes into the field it was made in, after what is there;
// the popup closes when the focus moves on and writes nothing anywhere.
void tst_WriteMail::completionStaysInItsOwnField()
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Alice);
    QSqlQuery q(db);
    QVERIFY(q.exec("INSERT INTO contactListFromServer (dataId, important, friendMail, friendNickName, userMail) "
                   "VALUES ('1', '0', 'carol@corp.example', 'Carol Liu', 'alice@test.local')"));
    QVERIFY(q.exec("INSERT INTO mailInfoTable (mailid, sendercomplete, receiver, boxtype, date) VALUES "
                   "('r1', '\"Cai, Wen\" <cai@corp.example>', 'alice@test.local', '0', '2026-01-01 10:00:00')"));
    WriteMail w(QSqlRecord(), WriteMail::NewMail, Alice);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *to = child<QLineEdit>(&w, "lineEditNewMessageReceiver");
    auto *cc = child<QLineEdit>(&w, "lineEditNewMessageCC");
    AddressCompleter *toCompleter = w.addressCompleters().first();
    QCOMPARE(toCompleter->field(), to);

    to->setFocus();
    QTest::keyClicks(to, "x@y.org;ca");
    QTRY_VERIFY(toCompleter->popup()->isVisible());
    const QStringList rows = toCompleter->rows();
    QVERIFY2(rows.size() >= 2 && rows.at(0) == "Carol Liu <carol@corp.example>"
                 && rows.at(1) == "Cai, Wen <cai@corp.example>",
             qPrintable(rows.join('|')));

    // Moving on closes the popup; nothing is written anywhere.
    cc->setFocus();
    QTRY_VERIFY(!toCompleter->popup()->isVisible());
    QTest::mouseClick(cc, Qt::LeftButton);
    QCOMPARE(cc->text(), QString());
    QCOMPARE(to->text(), QString("x@y.org;ca"));

    // A choice in the popup completes the entry being typed, in To.
    to->setFocus();
    QTest::keyClick(to, Qt::Key_R);
    QTRY_VERIFY(toCompleter->popup()->isVisible());
    QTest::keyClick(toCompleter->popup(), Qt::Key_Down);
    QTest::keyClick(toCompleter->popup(), Qt::Key_Return);
    QCOMPARE(to->text(), QString("x@y.org;carol@corp.example;"));
    QCOMPARE(cc->text(), QString());
    QVERIFY(q.exec("DELETE FROM contactListFromServer"));
    QVERIFY(q.exec("DELETE FROM mailInfoTable WHERE mailid = 'r1'"));
}

QTEST_MAIN(tst_WriteMail)
#include "tst_WriteMail.moc"

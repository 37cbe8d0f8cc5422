#include "TestProfile.h"

#include "compose/ui/HyperlinkInput.h"
#include "compose/ui/TransparentWindow.h"
#include "compose/SendMailFlow.h"
#include "compose/ui/WriteMail.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlField>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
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

private:
    TestProfile m_profile;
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

} // namespace

void tst_WriteMail::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_profile.setLanguage("EN");
    QVERIFY(m_profile.addAccount("alice@test.local"));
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

QTEST_MAIN(tst_WriteMail)
#include "tst_WriteMail.moc"

// A hostile mail stays inert in the reading pane: no script runs, nothing
// remote is fetched (a loopback HTTP listener counts every connection), no
// navigation happens, and the mail's own inline picture still shows.
#include "browse/ui/MailContentGuard.h"
#include "browse/ui/MailWebPage.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "retrieval/AttachmentStore.h"
#include "support/TestProfile.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QImage>
#include <QListWidget>
#include <QLabel>
#include <QTextEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSqlField>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

namespace {

QSqlRecord record(const QString &mailId, const QString &content)
{
    QSqlRecord r;
    const std::pair<const char *, QString> fields[] = {
        {"mailid", mailId}, {"sendernick", "Mallory"}, {"sendercomplete", "Mallory <m@evil.example>"},
        {"receiver", "me@example.org"}, {"cc", ""}, {"date", "2025-01-08(Wed) 10:00:00"}, {"size", "1KB"},
        {"subject", "hello"}, {"content", content}, {"attachment", ""}, {"isnormalmail", "1"}, {"boxtype", "0"},
        {"islock", "0"}, {"isencrypt", "0"}};
    for (const auto &[name, value] : fields) {
        QSqlField f(name, QMetaType(QMetaType::QString));
        f.setValue(value);
        r.append(f);
    }
    return r;
}

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    // The application's own world runs even with page scripts off.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning() << "no answer from the page for" << script;
    return result;
}

// Everything a mail can use to reach out: a refresh, a style sheet, a CSS
// url(), a script, a remote picture, a frame, a form and a link; plus the
// mail's own picture at `localPicture`.
QString hostileHtml(const QString &remote, const QString &localPicture)
{
    return QString(
        "<html><head><meta http-equiv=\"refresh\" content=\"0; url=%1/refresh\">"
        "<link rel=\"stylesheet\" href=\"%1/style.css\"><style>body{background:url(%1/bg.png)}</style></head><body>"
        "<script>document.title='script ran'; new Image().src='%1/script.png';</script>"
        "<img id=\"remote\" src=\"%1/remote.png\">"
        "<img id=\"local\" src=\"%2\">"
        "<iframe src=\"%1/frame.html\"></iframe>"
        "<form action=\"%1/form\" method=\"post\"><input name=\"q\" value=\"x\"></form>"
        "<a id=\"link\" href=\"%1/link\">read more</a>"
        "<a id=\"filelink\" href=\"run.desktop\">open</a><a id=\"smblink\" href=\"smb://host/share\">share</a>"
        "</body></html>")
        .arg(remote, localPicture);
}

} // namespace

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class tst_MailContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void guardRules_data();
    void guardRules();
    void linksThatMayOpen_data();
    void linksThatMayOpen();
    void hostileMailIsInert();
    void hostileMailFileIsInert();
    void attachmentBandFollowsTheWidth();
    void strangersTextsKeepThePaneInShape();
};

void tst_MailContent::guardRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("own picture") << "file:///FOLDER/pic.png" << true;
    QTest::newRow("data") << "data:image/png;base64,AAAA" << true;
    QTest::newRow("http") << "http://127.0.0.1/x.png" << false;
    QTest::newRow("https") << "https://tracker.example/p.gif" << false;
    QTest::newRow("other file") << "file:///etc/passwd" << false;
    QTest::newRow("escape by dot-dot") << "file:///FOLDER/../secret.txt" << false;
    QTest::newRow("file on a host") << "file://server/FOLDER/pic.png" << false;
}

void tst_MailContent::guardRules()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/mail"));
    const QString folder = QFileInfo(dir.path() + "/mail").canonicalFilePath();
    QFile(folder + "/pic.png").open(QIODevice::WriteOnly);
    QFile(QFileInfo(dir.path()).canonicalFilePath() + "/secret.txt").open(QIODevice::WriteOnly);
    QCOMPARE(MailContentGuard::isAllowed(QUrl(QString(url).replace("/FOLDER", folder)), folder), allowed);
}

void tst_MailContent::linksThatMayOpen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.org/a?b=c" << true;
    QTest::newRow("http") << "http://example.org/" << true;
    QTest::newRow("mailto") << "mailto:bob@example.org?subject=Hi" << true;
    QTest::newRow("file") << "file:///home/me/Download/m1/run.desktop" << false;
    QTest::newRow("smb") << "smb://host/share" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("http without host") << "http:/etc/passwd" << false;
    QTest::newRow("custom handler") << "ms-settings:privacy" << false;
}

void tst_MailContent::linksThatMayOpen()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    QCOMPARE(MailContentGuard::mayOpenLink(QUrl(url)), opens);
}

void tst_MailContent::hostileMailIsInert()
{
    TestProfile profile;
    QVERIFY(profile.isValid());
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = listener.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    const QString remote = QString("http://127.0.0.1:%1").arg(listener.serverPort());

    // The mail's inline picture, where received mail keeps it.
    const QString folder = QDir::current().absoluteFilePath(AttachmentStore::mailFolder("evil"));
    QVERIFY(QDir().mkpath(folder));
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + "/inline.png"));

    const QString html = hostileHtml(remote, QUrl::fromLocalFile(folder + "/inline.png").toString(QUrl::FullyEncoded));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("http"); });
    detailedMailInfo pane(record("evil", html), "me@example.org");
    pane.resize(900, 600);
    pane.show();
    QSignalSpy loaded(pane.webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QWebEnginePage *page = pane.webView()->page();

    QVERIFY(evaluate(page, "document.title").toString() != "script ran");
    QCOMPARE(evaluate(page, "document.getElementById('local').naturalWidth").toInt(), 7);
    QCOMPARE(evaluate(page, "document.getElementById('remote').naturalWidth").toInt(), 0);

    // The form goes nowhere; the link goes to the desktop, not the pane.
    const QUrl before = page->url();
    evaluate(page, "document.forms[0].submit(); true");
    // A link to the sender's attachment (relative to the mail's folder) or
    // to another program's scheme goes nowhere; the web link goes to the
    // desktop, after them.
    UrlCatcher others;
    for (const char *scheme : {"file", "smb"})
        QDesktopServices::setUrlHandler(scheme, &others, "open");
    const auto unsetOthers = qScopeGuard([] {
        for (const char *scheme : {"file", "smb"})
            QDesktopServices::unsetUrlHandler(scheme);
    });
    evaluate(page, "document.getElementById('filelink').click(); document.getElementById('smblink').click(); true");
    evaluate(page, "document.getElementById('link').click(); true");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 10000);
    QCOMPARE(others.urls, QList<QUrl>());
    QCOMPARE(catcher.urls.first(), QUrl(remote + "/link"));
    QCOMPARE(page->url(), before);
    // Every load has had its turn (the link round trip came after them):
    // the listener must not have heard from the pane.
    QCoreApplication::processEvents();
    QCOMPARE(connections, 0);
}

void tst_MailContent::hostileMailFileIsInert()
{
    TestProfile profile;
    QVERIFY(profile.isValid());
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = listener.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    const QString remote = QString("http://127.0.0.1:%1").arg(listener.serverPort());

    // A saved mail with the hostile body, an inline picture it names by
    // content id, and an attachment.
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    const QByteArray eml =
        "From: Mallory <m@evil.example>\r\nTo: me@example.org\r\nSubject: a file\r\n"
        "Date: Wed, 08 Jan 2025 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        + hostileHtml(remote, "cid:pic1").toUtf8()
        + "\r\n--inner\r\nContent-Type: image/png; name=\"inline.png\"\r\nContent-ID: <pic1>\r\n"
          "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"inline.png\"\r\n\r\n"
        + png.toBase64()
        + "\r\n--inner--\r\n--outer\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
          "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nkeep me\r\n--outer--\r\n";
    QTemporaryDir files;
    const QString path = files.filePath("hostile.eml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(eml);
    file.close();

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("http"); });
    QString error;
    QPointer<ViewMail> window = ViewMail::openMailFile(path, &error);
    QVERIFY2(window, qPrintable(error));
    window->show();
    detailedMailInfo *pane = window->pane();
    QSignalSpy loaded(pane->webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QWebEnginePage *page = pane->webView()->page();
    QCOMPARE(pane->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText(), QString("a file"));
    QVERIFY(evaluate(page, "document.title").toString() != "script ran");
    QCOMPARE(evaluate(page, "document.getElementById('local').naturalWidth").toInt(), 7);
    QCOMPARE(evaluate(page, "document.getElementById('remote').naturalWidth").toInt(), 0);
    evaluate(page, "document.getElementById('link').click(); true");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(connections, 0);

    // The attachment is there to save, from a folder of the window's own;
    // nothing went into the profile.
    auto *attachments = pane->findChild<QListWidget *>("listWidgetShowAttachment");
    const QList<QListWidgetItem *> notes = attachments->findItems("notes.txt", Qt::MatchExactly);
    QCOMPARE(notes.size(), 1);
    const int row = attachments->row(notes.first());
    const QString saved = files.filePath("saved.txt");
    QVERIFY(pane->saveAttachmentAs(row, saved));
    QFile copy(saved);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll().trimmed(), QByteArray("keep me"));
    const QString kept = notes.first()->data(Qt::UserRole).toString();
    QVERIFY(QFile::exists(kept));
    QVERIFY(!kept.startsWith(profile.path()));
    QVERIFY(!QFile::exists(profile.filePath("Download")));
    QVERIFY(!QFile::exists(profile.filePath("Accounts")));
    window->close();
    QTRY_VERIFY(!window);
    QVERIFY(!QFile::exists(kept));

    // A file that is not there is refused, with a reason.
    QVERIFY(!ViewMail::openMailFile(files.filePath("missing.eml"), &error));
    QVERIFY(error.contains("no such file"));
}

// The show-all button is there only while the attachments need more than
// two rows at the window's width (180 pixels an item), centred under the list.
void tst_MailContent::attachmentBandFollowsTheWidth()
{
    TestProfile profile;
    QByteArray eml = "From: a@example.org\r\nTo: b@example.org\r\nSubject: ten files\r\n"
                     "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    for (int i = 0; i < 10; ++i)
        eml += QByteArray("--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"file")
            + QByteArray::number(i) + ".txt\"\r\n\r\nx\r\n";
    eml += "--b--\r\n";
    QTemporaryDir files;
    QFile file(files.filePath("ten.eml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(eml);
    file.close();
    QString error;
    QPointer<ViewMail> window = ViewMail::openMailFile(file.fileName(), &error);
    QVERIFY2(window, qPrintable(error));
    window->resize(1000, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *list = window->pane()->findChild<QListWidget *>("listWidgetShowAttachment");
    auto *band = window->pane()->findChild<QWidget *>("widgetBelowAttach");
    auto *showAll = window->pane()->findChild<QPushButton *>("pushButtonAttachExtend");
    QCOMPARE(list->count(), 10);
    QTRY_VERIFY(showAll->isHidden());

    // Three attachments a row: collapsed to two rows behind the button.
    window->resize(600, 600);
    QTRY_VERIFY(!showAll->isHidden());
    QVERIFY(showAll->isChecked());
    QTRY_COMPARE(list->height(), 77);
    QTRY_VERIFY(qAbs(showAll->geometry().center().x() - band->width() / 2) <= 1);
    QVERIFY(showAll->x() >= 0);

    window->resize(1000, 600);
    QTRY_VERIFY(showAll->isHidden());
    QTRY_COMPARE(list->height(), 2 * 31 + 4);
    window->close();
}

// A sender's name of 300 letters, a subject of some 40 lines and 500
// receivers: the pane stays as wide as its window and the names in sight.
void tst_MailContent::strangersTextsKeepThePaneInShape()
{
    TestProfile profile;
    const QString sender(300, QChar('A'));
    QStringList receivers;
    for (int i = 0; i < 500; ++i)
        receivers << QString("user%1@example.org").arg(i);
    const QByteArray eml = "From: \"" + sender.toUtf8() + "\" <evil@example.org>\r\nTo: " + receivers.join(", ").toUtf8()
        + "\r\nSubject: " + QByteArray("very long subject ").repeated(150)
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    QTemporaryDir files;
    QFile file(files.filePath("long.eml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(eml);
    file.close();
    QString error;
    QPointer<ViewMail> window = ViewMail::openMailFile(file.fileName(), &error);
    QVERIFY2(window, qPrintable(error));
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *area = window->pane()->findChild<QScrollArea *>("scrollAreaPageDetailed");
    auto *name = window->pane()->findChild<QLabel *>("labelDetailedMailInfoSenderNick");
    auto *to = window->pane()->findChild<QLabel *>("labelDetailedMailInfoReceiverNick");
    QTRY_VERIFY(area->widget()->width() <= area->viewport()->width());
    QTRY_VERIFY(name->text().endsWith(QChar(0x2026)));
    QCOMPARE(name->toolTip().trimmed(), sender);
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
    // The receivers use the width they have, not a width from before the
    // window had its size.
    QTRY_VERIFY(to->fontMetrics().horizontalAdvance(to->text()) > to->width() / 2);
    QVERIFY(name->mapTo(area->viewport(), QPoint(0, 0)).y() < 100);
    window->close();
}

QTEST_MAIN(tst_MailContent)
#include "tst_MailContent.moc"

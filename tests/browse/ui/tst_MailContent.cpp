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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSqlField>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QTranslator>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Builds the mail row the pane shows, every field a string: a fixed sender, one receiver, an
// English-weekday date and box type 0, neither locked nor encrypted. The id and HTML body are the
// ones given.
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

// Runs the script and spins the event loop for up to 10 seconds waiting for the callback. On
// timeout it warns and returns an invalid QVariant, which reads as an empty string, 0 or false.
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
    // A single arg call fills %1 and %2 in one pass, so text inside the remote address is never
    // substituted again.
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

// Takes the place of the desktop's handler: QDesktopServices calls the slot named "open" with each
// URL of a redirected scheme, and the test reads the list.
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
    void plainTextKeepsItsShape_data();
    void plainTextKeepsItsShape();
    void senderWithoutNameShowsTheAddress_data();
    void senderWithoutNameShowsTheAddress();
    void weekdayFollowsTheLanguage_data();
    void weekdayFollowsTheLanguage();
    void allQuickAnswersKeepThePaneInItsWidth();
    void attachmentChevronPointsWhereTheListGoes();
    void narrowPaneKeepsItsButtonsReachable();
};

void tst_MailContent::guardRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    // FOLDER is replaced by the mail folder's canonical path. Only a file inside that folder and
    // data URLs are allowed. Network schemes, files elsewhere, a dot-dot escape and a file URL
    // that names a host are refused.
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
    // The guard is handed a canonical path, so real folders are made and their canonical form is
    // taken.
    const QString folder = QFileInfo(dir.path() + "/mail").canonicalFilePath();
    QFile(folder + "/pic.png").open(QIODevice::WriteOnly);
    // secret.txt exists next to the mail folder, so the dot-dot row names a real file and its
    // refusal cannot come from the file being absent.
    QFile(QFileInfo(dir.path()).canonicalFilePath() + "/secret.txt").open(QIODevice::WriteOnly);
    QCOMPARE(MailContentGuard::isAllowed(QUrl(QString(url).replace("/FOLDER", folder)), folder), allowed);
}

void tst_MailContent::linksThatMayOpen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    // Only http and https with a host, plus mailto, may open. Local files, other programs'
    // schemes, script and data URLs, and an http URL with no host may not.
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
    // Port 0 takes any free port. A fetch by the pane from any element of the hostile page would
    // connect here and be counted.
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
    // 7 by 5 pixels, so a naturalWidth of 7 can only come from this picture having loaded.
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + "/inline.png"));

    // Fully encoded, so a path with spaces or non-ASCII characters stays a valid src.
    const QString html = hostileHtml(remote, QUrl::fromLocalFile(folder + "/inline.png").toString(QUrl::FullyEncoded));

    UrlCatcher catcher;
    // http hand-offs go to the catcher instead of a browser. The scope guard unsets the handler on
    // every exit, including a failed check.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("http"); });
    detailedMailInfo pane(record("evil", html), "me@example.org");
    pane.resize(900, 600);
    pane.show();
    // The spy is made before waiting, so a load that finishes first is still caught; the wait is
    // up to 20 seconds.
    QSignalSpy loaded(pane.webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QWebEnginePage *page = pane.webView()->page();

    // A title of "script ran" would mean the page's script had executed.
    QVERIFY(evaluate(page, "document.title").toString() != "script ran");
    QCOMPARE(evaluate(page, "document.getElementById('local').naturalWidth").toInt(), 7);
    // 0 means the remote picture never loaded, while the local one beside it did.
    QCOMPARE(evaluate(page, "document.getElementById('remote').naturalWidth").toInt(), 0);

    // The form goes nowhere; the link goes to the desktop, not the pane.
    const QUrl before = page->url();
    // The form posts to the listener, so a submit that left the page would be counted there and
    // would change the page URL. The trailing true gives the script a plain value to return.
    evaluate(page, "document.forms[0].submit(); true");
    // A link to the sender's attachment (relative to the mail's folder) or
    // to another program's scheme goes nowhere; the web link goes to the
    // desktop, after them.
    UrlCatcher others;
    // file and smb are caught as well, so a click handed to the desktop under either scheme would
    // show up in others.
    for (const char *scheme : {"file", "smb"})
        QDesktopServices::setUrlHandler(scheme, &others, "open");
    const auto unsetOthers = qScopeGuard([] {
        for (const char *scheme : {"file", "smb"})
            QDesktopServices::unsetUrlHandler(scheme);
    });
    // Clicked before the web link, so once the web link reaches the catcher, these two have had
    // their turn.
    evaluate(page, "document.getElementById('filelink').click(); document.getElementById('smblink').click(); true");
    evaluate(page, "document.getElementById('link').click(); true");
    // Exactly one URL is expected, the web link's, and it is matched below.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 10000);
    QCOMPARE(others.urls, QList<QUrl>());
    QCOMPARE(catcher.urls.first(), QUrl(remote + "/link"));
    // No refresh, form or link moved the page away from the mail.
    QCOMPARE(page->url(), before);
    // Every load has had its turn (the link round trip came after them):
    // the listener must not have heard from the pane.
    QCoreApplication::processEvents();
    // After one more pass of events, not one connection from the refresh, style sheet, CSS url(),
    // script, picture, frame or form may have arrived.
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
    // The HTML part refers to the picture as cid:pic1, which matches the related part's Content-ID
    // <pic1>. notes.txt is a separate attachment in the outer part.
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
    // The mail file and the saved copy both live in this temporary directory, which is removed
    // when the test ends.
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
    // Returns null and fills error when the file can't be opened. QPointer turns null once the
    // window is deleted.
    QPointer<ViewMail> window = ViewMail::openMailFile(path, &error);
    QVERIFY2(window, qPrintable(error));
    window->show();
    detailedMailInfo *pane = window->pane();
    QSignalSpy loaded(pane->webView(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QWebEnginePage *page = pane->webView()->page();
    // The subject is read from the file's own header.
    QCOMPARE(pane->findChild<QTextEdit *>("textEditDetailedMailInfoSubject")->toPlainText(), QString("a file"));
    QVERIFY(evaluate(page, "document.title").toString() != "script ran");
    // 7 shows that the cid reference was resolved to the embedded picture.
    QCOMPARE(evaluate(page, "document.getElementById('local').naturalWidth").toInt(), 7);
    QCOMPARE(evaluate(page, "document.getElementById('remote').naturalWidth").toInt(), 0);
    evaluate(page, "document.getElementById('link').click(); true");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(connections, 0);

    // The attachment is there to save, from a folder of the window's own;
    // nothing went into the profile.
    auto *attachments = pane->findChild<QListWidget *>("listWidgetShowAttachment");
    // An exact match on the name, expected exactly once.
    const QList<QListWidgetItem *> notes = attachments->findItems("notes.txt", Qt::MatchExactly);
    QCOMPARE(notes.size(), 1);
    const int row = attachments->row(notes.first());
    const QString saved = files.filePath("saved.txt");
    // The attachment is copied to a chosen path, and its text is compared after trimming the CRLF
    // that precedes the boundary.
    QVERIFY(pane->saveAttachmentAs(row, saved));
    QFile copy(saved);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll().trimmed(), QByteArray("keep me"));
    // The item keeps the extracted file's path in UserRole. That file lies outside the profile,
    // and neither Download nor Accounts is created in the profile.
    const QString kept = notes.first()->data(Qt::UserRole).toString();
    QVERIFY(QFile::exists(kept));
    QVERIFY(!kept.startsWith(profile.path()));
    QVERIFY(!QFile::exists(profile.filePath("Download")));
    QVERIFY(!QFile::exists(profile.filePath("Accounts")));
    // Closing is expected to delete the window and, with it, the extracted attachment.
    window->close();
    QTRY_VERIFY(!window);
    QVERIFY(!QFile::exists(kept));

    // A file that is not there is refused, with a reason.
    QVERIFY(!ViewMail::openMailFile(files.filePath("missing.eml"), &error));
    // The error text must give a reason naming the missing file.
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
    // Ten one-line attachments follow a plain body.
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
    // At 1000 pixels the ten fit in two rows, so the button stays hidden.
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
    // At 600 there are three to a row, so ten need ceil(10/3) = 4 rows, more than two. The button
    // shows, checked while the list is folded.
    QTRY_VERIFY(!showAll->isHidden());
    QVERIFY(showAll->isChecked());
    QTRY_COMPARE(list->height(), 77);
    // Centred within a pixel of the band's middle, and never pushed left of the band.
    QTRY_VERIFY(qAbs(showAll->geometry().center().x() - band->width() / 2) <= 1);
    QVERIFY(showAll->x() >= 0);

    window->resize(1000, 600);
    QTRY_VERIFY(showAll->isHidden());
    // Unfolded again at 1000 pixels: two rows of 31 plus 4, 66 pixels in all.
    QTRY_COMPARE(list->height(), 2 * 31 + 4);
    window->close();
}

// A sender's name of 300 letters, a subject of some 40 lines and 500
// receivers: the pane stays as wide as its window and the names in sight.
void tst_MailContent::strangersTextsKeepThePaneInShape()
{
    TestProfile profile;
    // 300 letters, 500 receivers, and a subject of 18 × 150 = 2700 characters.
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
    // The pane's content may be no wider than the scroll area's viewport.
    QTRY_VERIFY(area->widget()->width() <= area->viewport()->width());
    // The sender label shows elided text ending in U+2026 that fits the label, while the tooltip
    // keeps the full name.
    QTRY_VERIFY(name->text().endsWith(QChar(0x2026)));
    QCOMPARE(name->toolTip().trimmed(), sender);
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
    // The receivers use the width they have, not a width from before the
    // window had its size.
    QTRY_VERIFY(to->fontMetrics().horizontalAdvance(to->text()) > to->width() / 2);
    // The long subject must not push the sender's name below the first 100 pixels of the viewport.
    QVERIFY(name->mapTo(area->viewport(), QPoint(0, 0)).y() < 100);
    window->close();
}

namespace {

// Writes eml to mail.eml in the given directory and opens it. It returns null if the file can't be
// written or opened, logging the error in the second case. Every call reuses the same file name.
QPointer<ViewMail> openEml(const QTemporaryDir &files, const QByteArray &eml)
{
    QFile file(files.filePath("mail.eml"));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(eml);
    file.close();
    QString error;
    QPointer<ViewMail> window = ViewMail::openMailFile(file.fileName(), &error);
    if (!window)
        qWarning() << error;
    return window;
}

} // namespace

void tst_MailContent::plainTextKeepsItsShape_data()
{
    // Runs of spaces, a tab, and a 3000-character word with nowhere to break, which has to wrap
    // rather than widen the page.
    const QByteArray body = "name    size\r\n\tindented\r\nint  x =  1;\r\n" + QByteArray(3000, 'w') + "\r\n";
    QTest::addColumn<QByteArray>("eml");
    QTest::newRow("text/plain") << "From: a@example.org\r\nTo: b@example.org\r\nSubject: table\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    // The same body, this time as the plain part of a mixed mail with one attachment.
    QTest::newRow("plain body of a mixed mail")
        << "From: a@example.org\r\nTo: b@example.org\r\nSubject: table\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + body
            + "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nx\r\n--b--\r\n";
}

// Spaces, tabs and line breaks stay, every character has one width, and a
// long line wraps instead of widening the pane.
void tst_MailContent::plainTextKeepsItsShape()
{
    QFETCH(QByteArray, eml);
    TestProfile profile;
    QTemporaryDir files;
    QPointer<ViewMail> window = openEml(files, eml);
    QVERIFY(window);
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWebEnginePage *page = window->pane()->page();
    // The page fills in asynchronously and document.body may still be null, so this retries until
    // the text is there.
    QTRY_VERIFY(evaluate(page, "document.body ? document.body.innerText.indexOf('name') >= 0 : false").toBool());
    const QString text = evaluate(page, "document.body.innerText").toString();
    QVERIFY2(text.contains("name    size"), qPrintable(text.left(80)));
    QVERIFY(text.contains("\tindented"));
    QVERIFY(text.contains("int  x =  1;"));
    // Finds the text node holding 'name', appends a span beside it and compares the widths of
    // 'iiii' and 'MMMM', which match only in a fixed-width font. If no such node exists, the
    // script throws and evaluate yields false.
    const bool oneWidth = evaluate(page, R"(
        (function() {
            var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
            var node;
            while ((node = walker.nextNode()) && node.nodeValue.indexOf('name') < 0) {}
            var span = document.createElement('span');
            node.parentElement.appendChild(span);
            span.textContent = 'iiii';
            var narrow = span.getBoundingClientRect().width;
            span.textContent = 'MMMM';
            var wide = span.getBoundingClientRect().width;
            span.remove();
            return narrow === wide;
        })())").toBool();
    QVERIFY(oneWidth);
    // One pixel of slack allows for rounding between scrollWidth and innerWidth.
    QVERIFY(evaluate(page, "document.documentElement.scrollWidth <= window.innerWidth + 1").toBool());
    auto *area = window->pane()->findChild<QScrollArea *>("scrollAreaPageDetailed");
    QVERIFY(area->widget()->width() <= area->viewport()->width());
    window->close();
}

void tst_MailContent::senderWithoutNameShowsTheAddress_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("shown");
    // A bare address has no name, so the address itself is shown; otherwise only the name is.
    QTest::newRow("bare address") << QByteArray("bob@example.org") << "bob@example.org";
    QTest::newRow("name and address") << QByteArray("Bob Smith <bob@example.org>") << "Bob Smith";
}

void tst_MailContent::senderWithoutNameShowsTheAddress()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, shown);
    TestProfile profile;
    QTemporaryDir files;
    QPointer<ViewMail> window = openEml(files, "From: " + from + "\r\nTo: me@example.org\r\nSubject: s\r\n"
                                                                 "Content-Type: text/plain\r\n\r\nhi\r\n");
    QVERIFY(window);
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *name = window->pane()->findChild<QLabel *>("labelDetailedMailInfoSenderNick");
    // The tooltip is expected at once, while the label text is retried as the window lays out.
    QCOMPARE(name->toolTip(), shown);
    QTRY_COMPARE(name->text(), shown);
    window->close();
}

void tst_MailContent::weekdayFollowsTheLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("date");
    // The record's date carries an English weekday; the header is expected to show it in the
    // loaded catalogue's form.
    QTest::newRow("simplified Chinese") << "lang_CH" << QString::fromUtf8("2025-01-08(周三) 10:00:00");
    QTest::newRow("traditional Chinese") << "lang_TC" << QString::fromUtf8("2025-01-08(週三) 10:00:00");
    QTest::newRow("English") << "lang_EN" << "2025-01-08(Wed) 10:00:00";
}

void tst_MailContent::weekdayFollowsTheLanguage()
{
    QFETCH(QString, code);
    QFETCH(QString, date);
    TestProfile profile;
    QTranslator catalogue;
    // The catalogue is loaded relative to the current directory and must exist. The guard removes
    // it on every exit, so the other tests are not translated.
    QVERIFY(catalogue.load("language/" + code));
    QCoreApplication::installTranslator(&catalogue);
    auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });
    detailedMailInfo pane;
    pane.resize(800, 600);
    pane.showRecord(record("weekday", "<p>x</p>"), "me@example.org", true);
    const QString header = pane.findChild<QTextEdit *>("textEditDetailedMailInfoHeader")->toPlainText();
    QVERIFY2(header.contains(date), qPrintable(header));
}

// "More" shows all seven answers; in a narrow pane they take a second row,
// and the pane keeps its width: the lock button, "Hide details" and the
// body stay in sight, for this mail and the next.
void tst_MailContent::allQuickAnswersKeepThePaneInItsWidth()
{
    TestProfile profile;
    detailedMailInfo pane;
    // 420 pixels wide, narrow enough that the seven answers need a second row.
    pane.resize(420, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showRecord(record("more-1", "<p>first</p>"), "me@example.org", true);
    QVERIFY(pane.quickReplyStrip()->isVisible());
    auto *area = pane.findChild<QScrollArea *>("scrollAreaPageDetailed");
    auto *lock = pane.findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt");
    auto *details = pane.findChild<QPushButton *>("pushButtonDisplayCompleteInfo");
    // QRect::right() is left + width - 1, so right below the viewport width means the last column
    // is still inside.
    auto inSight = [area](QWidget *w) {
        const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return r.left() >= 0 && r.right() < area->viewport()->width();
    };
    pane.findChild<QToolButton *>("toolButtonQuickReplyMore")->click();
    // Each of the seven answer buttons must be visible, in sight and inside the strip.
    const QStringList answers{"OK", "Thanks", "Praise", "Agree", "Call", "GoodIdea", "Wait"};
    for (const QString &answer : answers) {
        auto *button = pane.findChild<QToolButton *>("toolButtonQuickReply" + answer);
        QVERIFY(button->isVisible());
        QTRY_VERIFY2(inSight(button), qPrintable(answer));
        // Inside the strip, not cut off at its bottom.
        QVERIFY(button->geometry().bottom() < pane.quickReplyStrip()->height());
    }
    QTRY_VERIFY(area->widget()->width() <= area->viewport()->width());
    QVERIFY(inSight(lock));
    QVERIFY(inSight(details));

    // A second mail must keep the width that the first one kept after "More" was clicked.
    pane.showRecord(record("more-2", "<p>second</p>"), "me@example.org", true);
    QTRY_VERIFY(area->widget()->width() <= area->viewport()->width());
    QVERIFY(inSight(lock));
    QVERIFY(inSight(details));
}

namespace {

enum Chevron { NoChevron, PointsDown, PointsUp };

// Where the chevron in the button picture named by `style` points: up when
// the top row of its strokes is the narrow apex, not the two arm ends.
Chevron chevron(const QString &style)
{
    // Takes the picture path from border-image:url(...) in the style sheet. Without such a url, or
    // when the picture doesn't load, there is no chevron.
    const QRegularExpression url("border-image:url\\(([^)]+)\\)");
    const QImage image(url.match(style).captured(1));
    if (image.isNull())
        return NoChevron;
    // top starts below every row and right at -1, so if right is still below 0 after the scan, no
    // dark pixel was found.
    int top = image.height(), left = image.width(), right = -1;
    // Scans rows 3 to height-4 and the 20 columns from width-24 to width-5, where the chevron sits
    // at the button's right. Light pixels (gray 200 and up) and mostly transparent ones (alpha
    // under 128) are skipped.
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = image.width() - 24; x < image.width() - 4; ++x) {
            if (qGray(image.pixel(x, y)) >= 200 || qAlpha(image.pixel(x, y)) < 128)
                continue;
            // A new topmost dark row resets the span, and further dark pixels on that row widen
            // it.
            if (y < top) {
                top = y;
                left = x;
                right = x;
            } else if (y == top) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    if (right < 0)
        return NoChevron;
    // For example, dark pixels at x 80 and 92 on the top row span 12, more than 4, so the chevron
    // points down. A span of 4 or less is the apex of one that points up.
    return right - left <= 4 ? PointsUp : PointsDown;
}

} // namespace

void tst_MailContent::attachmentChevronPointsWhereTheListGoes()
{
    TestProfile profile;
    QByteArray eml = "From: a@example.org\r\nTo: b@example.org\r\nSubject: ten files\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    for (int i = 0; i < 10; ++i)
        eml += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"f" + QByteArray::number(i)
            + ".txt\"\r\n\r\nx\r\n";
    eml += "--b--\r\n";
    QTemporaryDir files;
    QPointer<ViewMail> window = openEml(files, eml);
    QVERIFY(window);
    // At 600 pixels the ten attachments need more than two rows, so the list starts folded.
    window->resize(600, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *showAll = window->pane()->findChild<QPushButton *>("pushButtonAttachExtend");
    QTRY_VERIFY(!showAll->isHidden());
    // Folded: the chevron points down, to the attachments not in sight.
    QVERIFY(showAll->isChecked());
    QCOMPARE(chevron(showAll->styleSheet()), PointsDown);
    showAll->click();
    // Whole: it points up, to fold the list again.
    QVERIFY(!showAll->isChecked());
    QCOMPARE(chevron(showAll->styleSheet()), PointsUp);
    window->close();
}

// The pane of a small or scaled screen (a 1280 pixel wide window at scale
// 2 leaves it some 330 pixels): nothing is cut off out of reach.
void tst_MailContent::narrowPaneKeepsItsButtonsReachable()
{
    TestProfile profile;
    detailedMailInfo pane;
    // 330 pixels wide, like the pane of a 1280 pixel window at scale 2.
    pane.resize(330, 600);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showRecord(record("narrow", "<p>a few words of a short mail</p>"), "me@example.org", true);
    auto *area = pane.findChild<QScrollArea *>("scrollAreaPageDetailed");
    // Passes either when the content fits the viewport or when horizontal scrolling is not
    // switched off, so any overflow can still be reached.
    QTRY_VERIFY(area->widget()->width() <= area->viewport()->width()
                || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    auto *lock = pane.findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt");
    // The lock button's right edge, in the coordinates of the widget that scrolls.
    const int right = lock->mapTo(area->widget(), QPoint(lock->width(), 0)).x();
    QVERIFY(right <= area->viewport()->width() || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
}

// A full application is made here, which the widgets and the web view need.
QTEST_MAIN(tst_MailContent)
#include "tst_MailContent.moc"

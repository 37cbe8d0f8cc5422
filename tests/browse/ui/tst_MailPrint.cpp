// A mail printed into a PDF: the header block above the body, the mail's own
// pictures in it, and not one request to the remote pictures and styles it
// names.
#include "accounts/getUserAccountInfo.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/MailPrinter.h"
#include "browse/ui/MailShortcuts.h"
#include "retrieval/AttachmentStore.h"
#include "support/TestProfile.h"
#include "app/Language.h"

#include <QDir>
#include <QScopeGuard>
#include <QTranslator>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Every helper opens this account's database, so addAccount must run first.
const QString Account = "printer@example.org";

// Counts every connection and answers each with an empty 404.
class CountingServer : public QTcpServer
{
public:
    // hits counts accepted connections, not requests. Each socket answers its first data with an
    // empty 404 and closes, and is deleted once disconnected.
    CountingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several pending sockets, so the loop drains
            // them all.
            while (QTcpSocket *s = nextPendingConnection()) {
                ++hits;
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    int hits = 0;
};

// The subject holds <, > and &, to show whether the PDF carries it as text. Id, content and
// content type are bound in placeholder order.
bool insert(const QString &id, const QString &contentType, const QString &content)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
              "VALUES (?, 0, 'Ann', 'Quarterly <report> & plan', '2026-03-02(Mon) 09:30:05', '2KB', 0,"
              " 'Bob <bob@example.org>', 'carol@example.org', '', ?, '', ?, 'Ann <ann@example.org>', 1, 0, 0)");
    q.addBindValue(id);
    q.addBindValue(content);
    q.addBindValue(contentType);
    return q.exec();
}

// Returns stdout, or an empty string on a 30-second timeout or a nonzero exit. An empty result
// then makes every later contains check fail.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class tst_MailPrint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pdfHoldsHeaderBodyAndOwnPictures_data();
    void pdfHoldsHeaderBodyAndOwnPictures();
    void printPageEscapesTheHeader();
    void screenshots_data();
    void screenshots();
};

void tst_MailPrint::initTestCase()
{
    // Failing here stops the whole run at once, instead of every row failing on an empty pdftotext
    // result.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QFAIL("pdftotext (poppler-utils) is needed");
}

void tst_MailPrint::pdfHoldsHeaderBodyAndOwnPictures_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("bodyText");
    QTest::addColumn<bool>("picture");
    // %1 becomes the counting server's port. The body refers to it in three ways: a stylesheet
    // link, an img, and a CSS url background.
    const QString remote = "<link rel=\"stylesheet\" href=\"http://127.0.0.1:%1/style.css\">"
                           "<img src=\"http://127.0.0.1:%1/track.png\" width=\"40\" height=\"40\">"
                           "<div style=\"background:url(http://127.0.0.1:%1/bg.png)\">styled</div>";
    QTest::newRow("html with its own picture and remote ones")
        << "text/html" << "<p>Numbers are up this quarter.</p><img src=\"chart.png\">" + remote
        << "Numbers are up this quarter." << true;
    // The plain-text row has no picture, so the image list must stay at its header lines.
    QTest::newRow("plain text") << "text/plain" << "Line one<br>col a    col b" << "col a    col b" << false;
}

void tst_MailPrint::pdfHoldsHeaderBodyAndOwnPictures()
{
    QFETCH(QString, contentType);
    QFETCH(QString, body);
    QFETCH(QString, bodyText);
    QFETCH(bool, picture);
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    CountingServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString id = "print1";
    // Only the HTML row has %1 placeholders, so arg is applied only then.
    QVERIFY(insert(id, contentType, body.contains("%1") ? body.arg(server.serverPort()) : body));
    // The mail's folder gets the chart.png that the body names by a relative path; this is the
    // mail's own picture, which must reach the PDF.
    const QString folder = QDir::current().absoluteFilePath(AttachmentStore::mailFolder(id));
    QVERIFY(QDir().mkpath(folder));
    QImage chart(120, 80, QImage::Format_RGB32);
    chart.fill(Qt::darkGreen);
    QVERIFY(chart.save(folder + "/chart.png"));

    MailInfoForm form(false);
    form.resize(1290, 680);
    form.show();
    // The only mail is the first child of the first date group.
    QTreeWidgetItem *item = form.mailList()->topLevelItem(0)->child(0);
    form.mailList()->setCurrentItem(item);
    QCOMPARE(form.currentRecord().value("mailid").toString(), id);

    const QString pdf = profile.filePath("out.pdf");
    QSignalSpy saved(form.shortcuts(), &MailShortcuts::signalPdfSaved);
    QVERIFY(form.shortcuts()->saveShownMailAsPdf(pdf));
    QVERIFY(saved.wait(60000));
    // The saving is asynchronous. Waiting on the signal and checking its second argument is true
    // confirms the file was written.
    QCOMPARE(saved.first().at(1).toBool(), true);

    // -layout and then simplified() make line breaks and column spacing count as single spaces for
    // the contains checks.
    const QString text = run("pdftotext", {"-layout", pdf, "-"}).simplified();
    for (const QString &expected : {QString("ann@example.org"), QString("Bob <bob@example.org>"),
                                    QString("carol@example.org"), QString("Quarterly <report> & plan"),
                                    QString("2026-03-02"), QString(bodyText).simplified()})
        QVERIFY2(text.contains(expected), qPrintable(expected + " not in: " + text));
    // The header block comes first.
    QVERIFY(text.indexOf("ann@example.org") < text.indexOf(QString(bodyText).simplified()));
    // pdfimages -list prints two header lines before one line per image, so more than two lines
    // means at least one picture.
    const QString images = run("pdfimages", {"-list", pdf});
    QCOMPARE(images.split('\n', Qt::SkipEmptyParts).size() > 2, picture);

    // By now printing is over, and no remote stylesheet, image or background may have been
    // fetched.
    QCOMPARE(server.hits, 0);
    // The server does count: one request of our own reaches it.
    QNetworkAccessManager nam;
    // One request of the test's own must raise hits to 1. This shows that the zero above comes
    // from printing, not from a server that does not count.
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/x").arg(server.serverPort()))));
    QTRY_VERIFY(reply->isFinished());
    delete reply;
    QCOMPARE(server.hits, 1);
}

void tst_MailPrint::printPageEscapesTheHeader()
{
    QSqlRecord record;
    // The record is built by hand with only these string fields. cc is never set, which checks the
    // Cc row is left out when empty.
    for (const char *name : {"sendercomplete", "receiver", "cc", "date", "subject", "content", "contenttype"})
        record.append(QSqlField(name, QMetaType(QMetaType::QString)));
    record.setValue("sendercomplete", "Eve <eve@example.org>");
    record.setValue("subject", "<img src=x>");
    record.setValue("content", "<p>hi</p>");
    record.setValue("contenttype", "text/html");
    const QString page = MailPrinter::printPage(record);
    QVERIFY(page.contains("Eve &lt;eve@example.org&gt;"));
    QVERIFY(page.contains("&lt;img src=x&gt;"));
    QVERIFY(!page.contains("<img src=x>"));
    // No empty Cc row.
    QVERIFY(!page.contains("mailInfo_detailed_cc"));
}

void tst_MailPrint::screenshots_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "lang_EN";
    QTest::newRow("ch") << "lang_CH";
}

// The first page of a printed mail for the README: MAILCLIENT_SHOTS names
// the folder.
void tst_MailPrint::screenshots()
{
    QFETCH(QString, language);
    const QString folder = qEnvironmentVariable("MAILCLIENT_SHOTS");
    // The screenshot is optional, so the row is skipped rather than failed without a target
    // folder.
    if (folder.isEmpty())
        QSKIP("MAILCLIENT_SHOTS is not set");
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, language));
    QCoreApplication::installTranslator(&translator);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    QVERIFY(insert("shot", "text/html",
                   "<p>Hello Bob,</p><p>the figures for the quarter are below.</p><img src=\"chart.png\">"
                   "<p>Regards,<br>Ann</p>"));
    const QString mailFolder = QDir::current().absoluteFilePath(AttachmentStore::mailFolder("shot"));
    QVERIFY(QDir().mkpath(mailFolder));
    QImage chart(240, 120, QImage::Format_RGB32);
    chart.fill(QColor("#4a7ab0"));
    QVERIFY(chart.save(mailFolder + "/chart.png"));
    MailInfoForm form(false);
    form.mailList()->setCurrentItem(form.mailList()->topLevelItem(0)->child(0));
    const QString pdf = profile.filePath("shot.pdf");
    QSignalSpy saved(form.shortcuts(), &MailShortcuts::signalPdfSaved);
    QVERIFY(form.shortcuts()->saveShownMailAsPdf(pdf));
    QVERIFY(saved.wait(60000));
    const QString base = QDir(folder).filePath(language == "lang_EN" ? "print-pdf-en" : "print-pdf-ch");
    // Renders only page 1 at 60 dpi, as a single file named base plus .png, chosen by the row's
    // language.
    QVERIFY(QProcess::execute("pdftoppm", {"-png", "-r", "60", "-f", "1", "-singlefile", pdf, base}) == 0);
}

QTEST_MAIN(tst_MailPrint)
#include "tst_MailPrint.moc"

// Remote pictures and styles of a mail load only by the user's choice, for
// the mail or for its sender; scripts and frames never do.
#include "accounts/RemoteContentSenders.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/RemoteSendersPanel.h"
#include "accounts/ui/SystemSetting.h"
#include "app/Language.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/MailWebPage.h"
#include "browse/ui/RemoteContentBar.h"
#include "browse/ui/detailedMailInfo.h"
#include "support/TestProfile.h"

#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QTranslator>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QWebEngineScript>
#include <QtTest>

namespace {

const QString Account = "remote@example.org";

// Counts the requests of each path and answers them with an empty 404.
class CountingServer : public QTcpServer
{
public:
    // The first line of a request, such as "GET /a.png HTTP/1.1", is split at spaces, and the
    // second field "/a.png" is the path that gets counted. The rest of the request is read and
    // dropped.
    CountingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QList<QByteArray> line = s->readLine().split(' ');
                    s->readAll();
                    // A line with fewer than two fields is still answered but not counted.
                    if (line.size() > 1)
                        ++hits[QString::fromLatin1(line.at(1))];
                    // no-store tells the browser not to cache the answer, so a later load must ask
                    // again. Connection: close, with disconnectFromHost, gives each request its
                    // own connection.
                    s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                // Each socket deletes itself once disconnected, so finished connections do not
                // pile up under the server.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The sum over all paths. Zero means the page fetched nothing at all.
    int total() const
    {
        int n = 0;
        for (int v : hits)
            n += v;
        return n;
    }
    QHash<QString, int> hits;
};

// Inserts a received HTML mail with boxtype 0 for the test account. The date lies minutesAgo
// before now, so minutesAgo 2 gives now minus 120 seconds, in the table's text format.
bool insert(const QString &id, int minutesAgo, const QString &sender, const QString &content)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
              "VALUES (?, 0, 'Nick', ?, ?, '2KB', 0, 'remote@example.org', '', '', ?, '', 'text/html', ?, 1, 0, 0)");
    for (const QVariant &v : QVariantList{id, "mail " + id,
                                          QDateTime::currentDateTime().addSecs(-60 * minutesAgo).toString(
                                              "yyyy-MM-dd(ddd) hh:mm:ss"),
                                          content, sender})
        q.addBindValue(v);
    return q.exec();
}

// Blocks until the callback runs or 10 seconds pass. On timeout the result stays an invalid
// QVariant, and its toBool is false.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    // The application's own world runs even with page scripts off.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

// Only the children of each top-level item are searched, matched on the mail id in column 0's
// UserRole. Returns null when no item matches.
QTreeWidgetItem *mailItem(QTreeWidget *list, const QString &id)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            if (list->topLevelItem(i)->child(j)->data(0, Qt::UserRole).toString() == id)
                return list->topLevelItem(i)->child(j);
    return nullptr;
}

} // namespace

class tst_RemoteContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockedUntilChosen();
    void senderAddressForms_data();
    void senderAddressForms();
    void hidingStyleKeepsTheDoctypeFirst();
    void screenshots_data();
    void screenshots();
};

void tst_RemoteContent::blockedUntilChosen()
{
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    CountingServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString base = QString("http://127.0.0.1:%1").arg(server.serverPort());
    // Mail a carries a stylesheet, a picture, a frame and a script, so the test can tell which
    // kinds load once they are allowed.
    QVERIFY(insert("a", 1, "Ann <ann@example.org>",
                   "<link rel=\"stylesheet\" href=\"" + base + "/a.css\"><p>first</p><img src=\"" + base
                       + "/a.png\"><iframe src=\"" + base + "/frame.html\"></iframe><script src=\"" + base
                       + "/s.js\"></script>"));
    // Mail b comes from the same sender, written bare and in capitals. Allowing the sender must
    // therefore match regardless of case and form.
    QVERIFY(insert("b", 2, "ANN@example.org", "<p>second</p><img src=\"" + base + "/b.png\">"));
    QVERIFY(insert("c", 3, "Bob <bob@example.org>", "<p>nothing remote</p>"));

    MailInfoForm form(false);
    form.resize(1290, 680);
    form.show();
    detailedMailInfo *pane = form.readingPane();
    RemoteContentBar *bar = pane->remoteContentBar();
    QSignalSpy loaded(pane->page(), &QWebEnginePage::loadFinished);
    // Each step clears the spy and waits for the next loadFinished, so the checks run against the
    // newly loaded page.
    const auto show = [&](const QString &id) {
        loaded.clear();
        form.mailList()->setCurrentItem(mailItem(form.mailList(), id));
        return loaded.wait(30000);
    };
    const auto click = [&](const char *button) {
        loaded.clear();
        bar->findChild<QPushButton *>(button)->click();
        return loaded.wait(30000);
    };

    QVERIFY(show("a"));
    // No request may reach the server before the user has chosen.
    QCOMPARE(server.total(), 0);
    QVERIFY(bar->isVisibleTo(pane));
    // A picture that will not load takes no room and draws no frame.
    const QString pictureShown = "getComputedStyle(document.querySelector('img')).display != 'none'";
    QCOMPARE(evaluate(pane->page(), pictureShown).toBool(), false);

    // For this mail: its pictures and styles, never its frame or script.
    QVERIFY(click("pushButtonRemoteContentForMail"));
    // QTRY is used because the browser fetches asynchronously after the reload.
    QTRY_VERIFY(server.hits.value("/a.png") >= 1 && server.hits.value("/a.css") >= 1);
    QCOMPARE(server.hits.value("/frame.html"), 0);
    QCOMPARE(server.hits.value("/s.js"), 0);
    QVERIFY(!bar->isVisibleTo(pane));
    QCOMPARE(evaluate(pane->page(), pictureShown).toBool(), true);

    // The same sender's other mail is still blocked.
    QVERIFY(show("b"));
    QCOMPARE(server.hits.value("/b.png"), 0);
    QVERIFY(bar->isVisibleTo(pane));
    QVERIFY(click("pushButtonRemoteContentForSender"));
    QTRY_VERIFY(server.hits.value("/b.png") >= 1);
    // The permission is stored under the lower-case bare address, although mail b wrote it in
    // capitals.
    QVERIFY(RemoteContentSenders::isAllowed(getUserAccountInfo::openAccountDatabase(Account), "ann@example.org"));

    // Nothing remote: no bar.
    QVERIFY(show("c"));
    QVERIFY(!bar->isVisibleTo(pane));

    // Withdrawn in the settings: the sender's mail is blocked again.
    {
        // The settings window lives in its own scope, so it is destroyed before the mail is shown
        // again.
        SystemSetting settings(SystemSetting::GeneralPage, 0, SystemSetting::IdentityPage);
        auto *panel = settings.findChild<RemoteSendersPanel *>();
        QVERIFY(panel);
        QCOMPARE(panel->list()->count(), 1);
        // Each entry shows the sender's address followed by the account in parentheses.
        QCOMPARE(panel->list()->item(0)->text(), QString("ann@example.org (%1)").arg(Account));
        panel->list()->item(0)->setSelected(true);
        panel->findChild<QPushButton *>("pushButtonRemoteSendersWithdraw")->click();
        QCOMPARE(panel->list()->count(), 0);
    }
    QVERIFY(!RemoteContentSenders::isAllowed(getUserAccountInfo::openAccountDatabase(Account), "ann@example.org"));
    // The baseline allows for earlier loads of b.png and requires that no new request arrives.
    const int before = server.hits.value("/b.png");
    QVERIFY(show("b"));
    QCOMPARE(server.hits.value("/b.png"), before);
    QVERIFY(bar->isVisibleTo(pane));
}

void tst_RemoteContent::senderAddressForms_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("address");
    // Results are lower-case bare addresses, and a sender with no address, or an empty one, gives
    // an empty string.
    QTest::newRow("name and address") << "Ann <Ann@Example.org>" << "ann@example.org";
    QTest::newRow("bare") << " ann@example.org " << "ann@example.org";
    QTest::newRow("angle brackets in the name") << "\"a <b>\" <ann@example.org>" << "ann@example.org";
    QTest::newRow("no address") << "Ann" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_RemoteContent::senderAddressForms()
{
    QFETCH(QString, sender);
    QFETCH(QString, address);
    QCOMPARE(RemoteContentSenders::normalized(sender), address);
}

void tst_RemoteContent::hidingStyleKeepsTheDoctypeFirst()
{
    // Leading blanks and the doctype stay first, with the style inserted right after them. Without
    // a doctype, the style goes at the very start.
    const QString page = MailWebPage::withBlockedPicturesHidden("  <!DOCTYPE html><html><body>x</body></html>");
    QVERIFY(page.startsWith("  <!DOCTYPE html><style>"));
    QVERIFY(MailWebPage::withBlockedPicturesHidden("<p>x</p>").startsWith("<style>"));
}

void tst_RemoteContent::screenshots_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "lang_EN";
    QTest::newRow("ch") << "lang_CH";
}

// Pictures of the bar for the README: MAILCLIENT_SHOTS names the folder.
void tst_RemoteContent::screenshots()
{
    QFETCH(QString, language);
    // Without the folder variable the row is skipped, so normal runs write no files.
    const QString folder = qEnvironmentVariable("MAILCLIENT_SHOTS");
    if (folder.isEmpty())
        QSKIP("MAILCLIENT_SHOTS is not set");
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, language));
    QCoreApplication::installTranslator(&translator);
    // The guard removes the translator on every exit, including a failed QVERIFY, so the next row
    // does not run with the wrong language.
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    // A single remote picture is enough for the bar to appear in the picture.
    QVERIFY(insert("s", 1, "Shop <news@shop.example>",
                   "<h2>Spring sale</h2><p>Our new catalogue is out.</p>"
                   "<img src=\"http://127.0.0.1:9/banner.png\" width=\"400\" height=\"120\">"));
    MailInfoForm form(false);
    form.resize(1290, 680);
    form.show();
    QSignalSpy loaded(form.readingPane()->page(), &QWebEnginePage::loadFinished);
    form.mailList()->setCurrentItem(mailItem(form.mailList(), "s"));
    QVERIFY(loaded.wait(30000));
    QTest::qWait(500); // the page paints after it loaded
    // One file per language row, named after the row's language.
    const QString name = language == "lang_EN" ? "remote-content-en.png" : "remote-content-ch.png";
    QVERIFY(form.grab().save(QDir(folder).filePath(name)));
}

QTEST_MAIN(tst_RemoteContent)
#include "tst_RemoteContent.moc"

// New-mail notices on a private session bus with a notification service of
// the test's own: the notice carries sender and subject, choosing it opens
// the mail, and without a service the popup tells instead.
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ui/DesktopNotifier.h"
#include "app/ui/NewMailNotice.h"
#include "app/ui/systemPopUpDialog.h"
#include "browse/MailFolderList.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "support/TestProfile.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The account every test here stores and announces mail under; insert and each announce call open
// the same account database by this name.
const QString Account = "notice@example.org";

// The desktop's side: records each Notify and answers with a new id.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call, holding only the fields the tests check; the replace id, icon,
    // hints and timeout are dropped.
    struct Notice
    {
        QString app, summary, body;
        QStringList actions;
    };
    // Every Notify call in arrival order; its size also serves as the id handed back.
    QList<Notice> notices;

public Q_SLOTS:
    // The unnamed parameters keep the order and types of the Notifications interface's Notify
    // method, so the exported slot matches the D-Bus signature the client calls; change none of
    // them.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        notices << Notice{app, summary, body, actions};
        // The id is the notice's 1-based position: the first call returns 1 and the second returns
        // 2, so 0 is never returned.
        return uint(notices.size());
    }
    // Reports "actions" and "body" to any client that asks what the service supports.
    QStringList GetCapabilities() { return {"actions", "body"}; }
    // Does nothing; it exists so the exported interface answers the call.
    void CloseNotification(uint) {}

Q_SIGNALS:
    // Exported through ExportAllSignals in startServer; the test emits it directly, so the client
    // receives it as if it came from the desktop.
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

// Stores one received mail with a fixed sender, date and HTML body; id and subject are bound
// values, so markup characters in the subject reach the table unchanged. Returns exec's result so
// callers can QVERIFY it.
bool insert(const QString &id, const QString &subject)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver, cc,"
              " bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
              "VALUES (?, 0, 'Ann Lee', ?, '2026-03-02(Mon) 09:30:05', '2KB', 0, 'notice@example.org', '', '',"
              " '<p>hello</p>', '', 'text/html', 'Ann Lee <ann@example.org>', 1, 0, 0)");
    // Binding order follows the two placeholders: mailid first, then subject.
    q.addBindValue(id);
    q.addBindValue(subject);
    return q.exec();
}

// Collects only top-level systemPopUpDialog windows that are visible; hidden ones are not counted.
QList<systemPopUpDialog *> popups()
{
    QList<systemPopUpDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<systemPopUpDialog *>(w); p && p->isVisible())
            out << p;
    return out;
}

} // namespace

// One dbus-daemon serves the whole run, while init and cleanup give each test a fresh profile and,
// when needed, a fresh service.
class tst_NewMailNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noticeCarriesSenderAndSubjectAndOpensTheMail();
    void popupWithoutAService();
    void popupWhenChosen();

private:
    bool startServer();
    // Looks up the connection that initTestCase opened by name and does not connect itself, so it
    // is usable only between initTestCase and cleanupTestCase.
    QDBusConnection clientBus() const { return QDBusConnection(QStringLiteral("client")); }

    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<TestProfile> m_profile;
    // Null unless startServer ran in the current test; cleanup uses this to decide whether there
    // is a service to take down.
    std::unique_ptr<NotificationServer> m_server;
};

void tst_NewMailNotice::initTestCase()
{
    // --print-address=1 writes the bus address to stdout, and --nofork keeps the daemon as this
    // child process so terminate stops it.
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_daemon.waitForStarted());
    // The address line appears some time after the process starts, so this polls until it can be
    // read.
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    QVERIFY(QDBusConnection::connectToBus(m_address, "client").isConnected());
}

void tst_NewMailNotice::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus("client");
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void tst_NewMailNotice::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->addAccount(Account));
    QVERIFY(insert("m1", "Budget <draft> & notes"));
}

void tst_NewMailNotice::cleanup()
{
    // qobject_cast yields null for any other window, and deleting null does nothing, so only
    // popups are removed.
    for (QWidget *w : QApplication::topLevelWidgets())
        delete qobject_cast<systemPopUpDialog *>(w);
    if (m_server) {
        // The name is given up before the object is destroyed, so no call reaches a deleted
        // object; the next test then finds no service unless it calls startServer.
        QDBusConnection server("server");
        server.unregisterService(DesktopNotifier::Service);
        m_server.reset();
        QDBusConnection::disconnectFromBus("server");
    }
    m_profile.reset();
}

bool tst_NewMailNotice::startServer()
{
    // A second connection to the same daemon plays the desktop's side, apart from the client
    // connection.
    QDBusConnection server = QDBusConnection::connectToBus(m_address, "server");
    m_server = std::make_unique<NotificationServer>();
    // The object is exported before the well-known name is claimed; the result is false if either
    // step fails.
    return server.registerObject(DesktopNotifier::Path, m_server.get(),
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && server.registerService(DesktopNotifier::Service);
}

void tst_NewMailNotice::noticeCarriesSenderAndSubjectAndOpensTheMail()
{
    QVERIFY(startServer());
    // The service is registered before the notice is built on the client bus.
    NewMailNotice notice(clientBus());
    QVERIFY(notice.notifier()->isAvailable());
    QSignalSpy shown(notice.notifier(), &DesktopNotifier::signalShown);
    const QSqlRecord record = MailFolderList::record(getUserAccountInfo::openAccountDatabase(Account), "m1");
    notice.announce(record, Account, 1);
    // Delivery is asynchronous, so the test waits for signalShown before reading what the server
    // recorded.
    QVERIFY(shown.wait());
    QCOMPARE(m_server->notices.size(), 1);
    const NotificationServer::Notice n = m_server->notices.first();
    QVERIFY2(n.summary.contains("Ann Lee"), qPrintable(n.summary));
    // The body is escaped: a service that reads markup shows the text.
    QCOMPARE(n.body, QString("Budget &lt;draft&gt; &amp; notes"));
    QCOMPARE(n.actions.value(0), QString("default"));
    QVERIFY(popups().isEmpty());

    // Another action, or another notice's, opens nothing.
    QSignalSpy opened(&notice, &NewMailNotice::signalMailOpened);
    // The first argument of signalShown is taken as the id that the notice will match against
    // ActionInvoked.
    const uint id = shown.first().at(0).toUInt();
    // The two non-matching invocations go out before the matching one; opened.size() of 1 then
    // shows that only the last of them opened anything.
    Q_EMIT m_server->ActionInvoked(id + 100, "default");
    Q_EMIT m_server->ActionInvoked(id, "other");
    Q_EMIT m_server->ActionInvoked(id, "default");
    QVERIFY(opened.wait());
    QCOMPARE(opened.size(), 1);
    QVERIFY(notice.lastOpened());
    QCOMPARE(notice.lastOpened()->pane()->record().value("mailid").toString(), QString("m1"));
    QVERIFY(notice.lastOpened()->isVisible());
    // The test deletes the opened mail window itself so it does not outlive this test.
    delete notice.lastOpened();
}

void tst_NewMailNotice::popupWithoutAService()
{
    NewMailNotice notice(clientBus());
    // startServer was not called, so the client bus has no notification service.
    QVERIFY(!notice.notifier()->isAvailable());
    const QSqlRecord record = MailFolderList::record(getUserAccountInfo::openAccountDatabase(Account), "m1");
    notice.announce(record, Account, 2);
    // Checked without waiting, so the popup must already be visible when announce returns.
    QCOMPARE(popups().size(), 1);
}

void tst_NewMailNotice::popupWhenChosen()
{
    QVERIFY(startServer());
    // The flag asks for a popup even though a service is available.
    ConfigSettings::setFlag(NewMailNotice::PopupOnlyKey, true);
    NewMailNotice notice(clientBus());
    const QSqlRecord record = MailFolderList::record(getUserAccountInfo::openAccountDatabase(Account), "m1");
    notice.announce(record, Account, 1);
    QCOMPARE(popups().size(), 1);
    // Choosing the popup sends nothing to the service.
    QVERIFY(m_server->notices.isEmpty());
}

QTEST_MAIN(tst_NewMailNotice)
#include "tst_NewMailNotice.moc"

// The new-account dialog's automatic page finding the servers of an
// address through a DNS server and an HTTPS host of the test's own, then
// proving them against the harness's Dovecot and Postfix.

#include "DiscoveryPeers.h"
#include "ServerHarness.h"
#include "TestProfile.h"

#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/ConfigSettings.h"
#include "app/DiscoverySettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

namespace {

const QString Alice = QStringLiteral("alice@test.local");

QString field(loginDlg &dlg, const char *name)
{
    return dlg.findChild<QLineEdit *>(QLatin1String(name))->text();
}

} // namespace

class tst_loginDlgDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void documentServersCreateTheAccount();
    void unvalidatedServersAskFirst_data();
    void unvalidatedServersAskFirst();
    void failedLoginOpensTheManualPageFilled();

private:
    // Types the address and password, clicks Create and waits for the end;
    // `answer` is given to a question box if one comes.
    int createAnswering(loginDlg &dlg, const QString &password, bool answer);
    void serveDocument();

    // Connection details of the Dovecot and Postfix instances, read from the environment once in
    // initTestCase(). Every test reads its ports, CA file and password from it.
    ServerHarness m_servers;
    // The test's own DNS server and HTTPS host. They are started once per run. init() rewrites
    // their zone and empties their documents before each test.
    DiscoveryPeers m_peers;
    // Owned. It is created in init() and deleted in cleanup(), so each test function gets its own.
    TestProfile *m_profile = nullptr;
    // Kept for the whole run and installed once. The tip texts checked below are compared against
    // English wording.
    QTranslator m_english;
};

void tst_loginDlgDiscovery::initTestCase()
{
    // REQUIRE_SERVER_HARNESS runs straight after the harness is read. So nothing below touches the
    // ports or the CA file until that check has passed.
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QString problem;
    // The peers get the harness's CA file and the one host name they must serve over HTTPS. If
    // start fails, the message it writes into `problem` becomes the failure text.
    QVERIFY2(m_peers.start(m_servers.caFile(), {QStringLiteral("autoconfig.test.local")}, &problem), qPrintable(problem));
}

void tst_loginDlgDiscovery::init()
{
    // The profile is created before the settings below are written. It is deleted in cleanup().
    m_profile = new TestProfile;
    // The catalogue comes from the profile's language folder.
    if (m_english.isEmpty()) {
        QVERIFY(Language::loadCatalogue(m_english, QStringLiteral("lang_EN")));
        QCoreApplication::installTranslator(&m_english);
    }
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(DiscoverySettings::NameserverKey, QStringLiteral("127.0.0.1:%1").arg(m_peers.dnsPort()));
    ConfigSettings::setText(DiscoverySettings::HttpsPortKey, QString::number(m_peers.httpsPort()));
    // Each test starts with no configuration document. Only tests that call serveDocument() get
    // one, so unvalidatedServersAskFirst sees the SRV records alone.
    m_peers.removeDocuments();
    // All three names resolve to loopback, where both the peers and the mail servers listen.
    const QJsonObject hosts{{QStringLiteral("autoconfig.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("mail.test.local"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("smtp.test.local"), QStringLiteral("127.0.0.1")}};
    // Each SRV answer is [priority, weight, port, target] with priority and weight 0. The records
    // point at the implicit-TLS ports imapsPort and smtpsPort. That lets the tests tell SRV
    // results apart from the document's plain imapPort.
    const QJsonObject srv{
        {QStringLiteral("_imaps._tcp.test.local"),
         QJsonArray{QJsonArray{0, 0, m_servers.imapsPort(), QStringLiteral("mail.test.local")}}},
        {QStringLiteral("_submissions._tcp.test.local"),
         QJsonArray{QJsonArray{0, 0, m_servers.smtpsPort(), QStringLiteral("smtp.test.local")}}}};
    // The zone is keyed first by record type, then by name.
    QVERIFY(m_peers.writeZone({{QStringLiteral("A"), hosts}, {QStringLiteral("SRV"), srv}}));
}

void tst_loginDlgDiscovery::cleanup()
{
    // The profile is deleted, and the pointer cleared, after every test, including failed ones.
    delete m_profile;
    m_profile = nullptr;
}

void tst_loginDlgDiscovery::serveDocument()
{
    // The document lists IMAP on the plain imapPort with STARTTLS and SMTP on smtpsPort with SSL.
    // arg() fills only %1 and %2, so the %EMAILADDRESS% username placeholder stays literal.
    const QByteArray xml = QStringLiteral(
        "<clientConfig><emailProvider id=\"test.local\">"
        "<incomingServer type=\"imap\"><hostname>mail.test.local</hostname><port>%1</port>"
        "<socketType>STARTTLS</socketType><username>%EMAILADDRESS%</username></incomingServer>"
        "<outgoingServer type=\"smtp\"><hostname>smtp.test.local</hostname><port>%2</port>"
        "<socketType>SSL</socketType><username>%EMAILADDRESS%</username></outgoingServer>"
        "</emailProvider></clientConfig>")
                               .arg(m_servers.imapPort())
                               .arg(m_servers.smtpsPort())
                               .toUtf8();
    // The document is served at /mail/config-v1.1.xml on the autoconfig host named in
    // initTestCase().
    QVERIFY(m_peers.writeDocument(QStringLiteral("autoconfig.test.local"), QStringLiteral("/mail/config-v1.1.xml"), xml));
}

int tst_loginDlgDiscovery::createAnswering(loginDlg &dlg, const QString &password, bool answer)
{
    // The address must belong to test.local, the domain the zone and the document describe.
    dlg.findChild<QLineEdit *>(QStringLiteral("lineEditPageLoginHomeEmailAddress"))->setText(Alice);
    dlg.findChild<QLineEdit *>(QStringLiteral("lineEditPageLoginHomePassword"))->setText(password);
    // Counts how many times the confirmation box appeared. The callers compare this with 0 or 1.
    int questions = 0;
    // The box runs in a nested modal loop, so the timer keeps firing inside it. Each 50 ms tick
    // looks among the top-level widgets for a visible MsgBox named confirmFoundServers. Any other
    // box is ignored.
    QTimer poll;
    // The question is exec()'d: answer it from the event loop it runs.
    connect(&poll, &QTimer::timeout, &dlg, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<MsgBox *>(w);
            if (box && box->isVisible() && box->objectName() == QLatin1String("confirmFoundServers")) {
                ++questions;
                // The chosen button is clicked, which ends that box's exec(). The next tick then
                // no longer finds it visible, so the same box is not counted twice.
                box->findChild<QPushButton *>(answer ? "pushButtonOk" : "pushButtonCancel")->click();
            }
        }
    });
    poll.start(50);
    dlg.findChild<QPushButton *>(QStringLiteral("pushButtonPageLoginHomeCreate"))->click();
    // The QTest macros return from the enclosing function on failure, so they are wrapped in a
    // void lambda. A failure is still recorded, and `questions` is returned anyway. The wait
    // allows up to 60 s for discovery and login to end.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!dlg.isTesting(), 60000); }();
    return questions;
}

void tst_loginDlgDiscovery::documentServersCreateTheAccount()
{
    serveDocument();
    loginDlg dlg;
    dlg.show();
    // Servers taken from the provider document are expected to create the account with no question
    // at all.
    QCOMPARE(createAnswering(dlg, m_servers.password(Alice), false), 0);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const auto imap = ImapAccount::forAddress(Alice);
    QVERIFY(imap);
    QCOMPARE(imap->host, QStringLiteral("mail.test.local"));
    // The account holds the document's plain imapPort with StartTls, not the SRV imapsPort. That
    // shows the document was used ahead of the SRV records.
    QCOMPARE(imap->port, int(m_servers.imapPort()));
    QCOMPARE(imap->tls, ImapAccount::StartTls);
    // What was found, and from where, stays in sight.
    const QString tip = dlg.findChild<QToolButton *>(QStringLiteral("toolButtonPageHomeWrongTip"))->text();
    // The tip must begin with the source and the first server, e.g. "... IMAP mail.test.local:143"
    // if imapPort were 143.
    QVERIFY2(tip.startsWith(QStringLiteral("Found through the provider's configuration: IMAP mail.test.local:%1")
                                .arg(m_servers.imapPort())),
             qPrintable(tip));
}

void tst_loginDlgDiscovery::unvalidatedServersAskFirst_data()
{
    QTest::addColumn<bool>("yes");
    // The answer given to the confirmation box. The two rows check that "yes" creates the account
    // and "no" opens the manual page.
    QTest::newRow("yes-tests-and-creates") << true;
    QTest::newRow("no-opens-manual-page") << false;
}

void tst_loginDlgDiscovery::unvalidatedServersAskFirst()
{
    QFETCH(bool, yes);
    loginDlg dlg;
    dlg.show();
    // No document is served, so only the SRV records are found. Exactly one confirmation is
    // expected before anything is tested.
    QCOMPARE(createAnswering(dlg, m_servers.password(Alice), yes), 1);
    auto *pages = dlg.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetLogin"));
    // On "yes" the servers are tested, the dialog is accepted and the account is listed.
    if (yes) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(getUserAccountInfo().loadAccountList().contains(Alice));
        return;
    }
    // On "no" the dialog stays open, nothing is saved, and the manual page holds the SRV values:
    // the implicit-TLS ports with SSL checked.
    QVERIFY(dlg.isVisible());
    QVERIFY(!getUserAccountInfo().loadAccountList().contains(Alice));
    QCOMPARE(pages->currentIndex(), int(loginDlg::ManualPage));
    QCOMPARE(dlg.findChild<QComboBox *>(QStringLiteral("comboBoxPageManualSetServerType"))->currentIndex(),
             int(loginDlg::ImapType));
    QCOMPARE(field(dlg, "lineEditPageManualSetRecServer"), QStringLiteral("mail.test.local"));
    QCOMPARE(field(dlg, "lineEditPageManualSetRecPort"), QString::number(m_servers.imapsPort()));
    QVERIFY(dlg.findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetRecSsl"))->isChecked());
    QCOMPARE(field(dlg, "lineEditPageManualSetSendServer"), QStringLiteral("smtp.test.local"));
    QCOMPARE(field(dlg, "lineEditPageManualSetSendPort"), QString::number(m_servers.smtpsPort()));
}

void tst_loginDlgDiscovery::failedLoginOpensTheManualPageFilled()
{
    // The document is served and a wrong password is typed. Document servers ask no question, so
    // the failure comes from the login itself.
    serveDocument();
    loginDlg dlg;
    dlg.show();
    QCOMPARE(createAnswering(dlg, QStringLiteral("not the password"), false), 0);
    QVERIFY(dlg.isVisible());
    auto *pages = dlg.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetLogin"));
    QCOMPARE(pages->currentIndex(), int(loginDlg::ManualPage));
    QCOMPARE(field(dlg, "lineEditPageManualSetRecServer"), QStringLiteral("mail.test.local"));
    // The manual page keeps the document's values: plain imapPort with the SSL box cleared for
    // STARTTLS, and smtpsPort with SSL checked.
    QCOMPARE(field(dlg, "lineEditPageManualSetRecPort"), QString::number(m_servers.imapPort()));
    QVERIFY(!dlg.findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetRecSsl"))->isChecked());
    QCOMPARE(field(dlg, "lineEditPageManualSetSendPort"), QString::number(m_servers.smtpsPort()));
    QVERIFY(dlg.findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetSendSsl"))->isChecked());
    auto *tip = dlg.findChild<QToolButton *>(QStringLiteral("toolButtonPageManualWrongTip"));
    QVERIFY(tip->isVisible());
    // The failure reason is shown on the manual page's own tip.
    QVERIFY2(tip->text().contains(QStringLiteral("Login failed")), qPrintable(tip->text()));
}

QTEST_MAIN(tst_loginDlgDiscovery)
#include "tst_loginDlgDiscovery.moc"

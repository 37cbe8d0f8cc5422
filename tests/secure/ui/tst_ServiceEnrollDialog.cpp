/*
 * Tests ServiceEnrollGate::ensureEnrolled and ServiceEnrollDialog against the harness's secure
 * mail service. It covers the cases where the gate asks nothing, a cancel that stores no token,
 * and the message the dialog shows for each kind of failure. init resets the service URL and CA
 * file before every test because the failure rows overwrite them. Modal calls are driven by
 * zero-delay timers that fire inside the modal loop. The resend row runs a separate securemaild,
 * started by startLimitedService from a copy of the shared configuration.
 */
#include "ServerHarness.h"
#include "app/ClientEnvironment.h"
#include "ServiceHarness.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "secure/ui/ServiceEnrollDialog.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "secure/ServiceEnrollment.h"
#include "secure/ServiceToken.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTranslator>
#include <QtTest>

// The enrollment dialog and its gate, against the harness's secure mail
// service (no trust in first enrollments there, so the code way is taken).
class tst_ServiceEnrollDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void gateAsksNothing_data();
    void gateAsksNothing();
    void cancelLeavesNoToken();
    void failuresAreExplained_data();
    void failuresAreExplained();

private:
    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
    QTranslator m_translator;
};

namespace {

// The catalogue's words of a message up to its first placeholder.
QString lead(const char *key, const char *disambiguation)
{
    return Language::pair(key, disambiguation).section("%1", 0, 0);
}

// The dialog's status label, where each step's outcome or failure is written.
QString messageOf(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>("labelServiceEnrollMessage")->text();
}

// The step the dialog started on opening, or last, has been answered.
bool settled(const QDialog &dialog)
{
    // The OK button being enabled is taken as the sign that the dialog is no longer waiting on the
    // service.
    return dialog.findChild<QPushButton *>("pushButtonServiceEnrollOk")->isEnabled();
}

// A securemaild of its own with the service's default send limits: the
// shared one lifts them, since several test files enroll the same users.
// Settings as the shared one's, with a store and key of its own.
bool startLimitedService(const QString &sharedDir, const QString &dir, QProcess *process, QString *baseUrl)
{
    // The old file is removed first, so keys from an earlier run cannot survive into the copy.
    const QString config = dir + "/securemaild.ini";
    QFile::remove(config);
    {
        const QSettings shared(sharedDir + "/securemaild.ini", QSettings::IniFormat);
        QSettings own(config, QSettings::IniFormat);
        for (const QString &key : shared.allKeys())
            own.setValue(key, shared.value(key));
        // Dropping these two keys leaves the service's built-in send limits in effect.
        own.remove("Codes/SendInterval");
        own.remove("Codes/SendsPerDay");
        // Its own store and master key keep this service's state apart from the shared one.
        own.setValue("Store/Url", "sqlite:" + dir + "/store.sqlite");
        own.setValue("Keys/MasterKeyFile", dir + "/master.key");
    }
    // Merging the channels lets the listening line be found whichever stream it is printed on.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(SECUREMAILD_PATH, {"--config", config});
    static const QRegularExpression listening("listening on (127\\.0\\.0\\.1:\\d+)");
    QByteArray log;
    // Output is collected across reads because the line may arrive in pieces. If the process stops
    // producing output within 30 s, the log is printed and false is returned.
    while (process->waitForReadyRead(30000)) {
        log += process->readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch()) {
            *baseUrl = "https://" + match.captured(1);
            return true;
        }
    }
    qWarning().noquote() << log;
    return false;
}

} // namespace

void tst_ServiceEnrollDialog::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    QVERIFY(Language::loadCatalogue(m_translator, "lang_EN"));
    QCoreApplication::installTranslator(&m_translator);
    // frank, alice and dave are the accounts these tests enroll or check.
    for (const char *account : {"alice@test.local", "dave@tls.test", "frank@test.local"})
        QVERIFY(m_profile.addAccount(account));
}

void tst_ServiceEnrollDialog::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

// Runs before every test function, so each one starts against the shared service with its CA
// trusted.
void tst_ServiceEnrollDialog::init()
{
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
}

void tst_ServiceEnrollDialog::gateAsksNothing_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<bool>("hasToken");
    // With no service configured, or with a token already stored, the gate should succeed without
    // opening the dialog.
    QTest::newRow("no-service-configured") << "" << false;
    QTest::newRow("already-enrolled") << "https://service.example.org" << true;
}

void tst_ServiceEnrollDialog::gateAsksNothing()
{
    QFETCH(QString, baseUrl);
    QFETCH(bool, hasToken);
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, baseUrl);
    if (hasToken)
        QVERIFY(ServiceToken::write("frank@test.local", "ZnJhbmtzLWRldmljZS10b2tlbi1pcy1oZXJlLW5vdw"));
    bool dialogSeen = false;
    // If a dialog did open modally, this timer fires inside its loop, records the dialog and
    // rejects it so the test cannot hang. processEvents runs the timer when no modal loop
    // happened.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<ServiceEnrollDialog *>(w); d && d->isVisible()) {
                dialogSeen = true;
                d->reject();
            }
        }
    });
    QVERIFY(ServiceEnrollGate::ensureEnrolled("frank@test.local", nullptr));
    QCoreApplication::processEvents();
    QVERIFY(!dialogSeen);
}

void tst_ServiceEnrollDialog::cancelLeavesNoToken()
{
    bool looked = false;
    QString shownAddress;
    // The timer runs inside ensureEnrolled's modal loop. It reads the address the dialog shows and
    // clicks Cancel; looked proves it actually ran.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<ServiceEnrollDialog *>(QApplication::activeModalWidget());
        looked = true;
        if (!dialog)
            return;
        shownAddress = dialog->findChild<QLabel *>("labelServiceEnrollAddress")->text();
        dialog->findChild<QPushButton *>("pushButtonServiceEnrollCancel")->click();
    });
    QVERIFY(!ServiceEnrollGate::ensureEnrolled("alice@test.local", nullptr));
    QVERIFY(looked);
    QCOMPARE(shownAddress, QString("alice@test.local"));
    QVERIFY(!ServiceToken::exists("alice@test.local"));
}

void tst_ServiceEnrollDialog::failuresAreExplained_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expectedLead");
    QTest::addColumn<bool>("quotesTheService");
    QTest::newRow("nothing-listening")
        << "closed-port" << lead("serviceEnroll_content_unreachable", "serviceEnrollContentUnreachable") << false;
    QTest::newRow("untrusted-certificate") << "no-ca"
                                           << lead("serviceEnroll_content_certificateFailed",
                                                   "serviceEnrollContentCertificateFailed")
                                           << false;
    QTest::newRow("wrong-code") << "wrong-code"
                                << lead("serviceEnroll_content_wrongCode", "serviceEnrollContentWrongCode") << true;
    QTest::newRow("second-code-within-a-minute")
        << "resend" << lead("serviceEnroll_content_blocked", "serviceEnrollContentBlocked") << true;
}

void tst_ServiceEnrollDialog::failuresAreExplained()
{
    QFETCH(QString, situation);
    QFETCH(QString, expectedLead);
    QFETCH(bool, quotesTheService);
    const QString address = situation == "resend" ? "dave@tls.test" : "alice@test.local";
    // Listening on a free port and closing it again yields an address where nothing listens.
    if (situation == "closed-port") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, QString("https://127.0.0.1:%1").arg(port));
    } else if (situation == "no-ca") {
        // Without the extra CA, the service's certificate cannot be verified.
        ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, QString());
    }
    // The directory and process are declared outside the branch so they outlive the dialog; the
    // QProcess destructor stops the service at the end.
    QTemporaryDir limitedDir;
    QProcess limited;
    if (situation == "resend") {
        QString limitedUrl;
        QVERIFY(limitedDir.isValid());
        QVERIFY(startLimitedService(qEnvironmentVariable("MAILCLIENT_SERVICE_DIR"), limitedDir.path(), &limited,
                                    &limitedUrl));
        ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, limitedUrl);
        // A code went out a moment ago; the service sends one a minute.
        ServiceEnrollment first(ClientEnvironment::fromConfig());
        QSignalSpy sent(&first, &ServiceEnrollment::signalCodeSent);
        first.start(address);
        QVERIFY(sent.wait(30000));
        QVERIFY2(sent.first().first().value<OperationResult>(),
                 qPrintable(sent.first().first().value<OperationResult>().message));
    }

    ServiceEnrollDialog dialog(address);
    dialog.show();
    // The service is on this machine: the dialog first tries without a code.
    QTRY_VERIFY_WITH_TIMEOUT(settled(dialog), 30000);
    // In these cases the code-free attempt fails and the dialog asks for a code, which is then
    // entered wrong or re-requested.
    if (situation == "wrong-code" || situation == "resend") {
        QCOMPARE(messageOf(dialog),
                 Language::pair("serviceEnroll_content_sendCodeFirst", "serviceEnrollContentSendCodeFirst"));
        if (situation == "wrong-code") {
            QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEditServiceEnrollCode"), "000000");
            dialog.findChild<QPushButton *>("pushButtonServiceEnrollOk")->click();
        } else {
            dialog.findChild<QPushButton *>("pushButtonServiceEnrollSendCode")->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(settled(dialog), 30000);
    }
    const QString message = messageOf(dialog);
    QVERIFY2(message.startsWith(expectedLead), qPrintable(message));
    // The service's own words are quoted, not just a verdict.
    if (quotesTheService)
        QVERIFY2(message.count('"') >= 2 && !message.contains("\"\""), qPrintable(message));
    // A failure keeps the dialog open and stores no token.
    QVERIFY(dialog.isVisible());
    QVERIFY(!ServiceToken::exists(address));
    if (situation == "resend")
        QVERIFY(!dialog.findChild<QPushButton *>("pushButtonServiceEnrollSendCode")->isEnabled());
}

QTEST_MAIN(tst_ServiceEnrollDialog)
#include "tst_ServiceEnrollDialog.moc"

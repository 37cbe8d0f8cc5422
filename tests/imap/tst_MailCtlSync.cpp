// mailctl with an IMAP account against the harness's Dovecot: account add
// --imap, sync (last line: mails stored) and watch (a line per new mail).
#include "ReceiveTestSupport.h"
#include "support/MailCtlProcess.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include "app/ConfigSettings.h"

#include <QProcess>
#include <QtTest>

namespace {
const QString Bob = QStringLiteral("bob@test.local");
}

class tst_MailCtlSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void addRefusesTwoIncomingKinds();
    void syncPrintsStoredCount();
    void watchPrintsEachNewMail();

private:
    // Trims the text, then takes the last newline-separated piece: "fetching\n2\n" gives "2", the
    // count that sync prints last.
    QString lastLine(const QString &out) const { return out.trimmed().section(QLatin1Char('\n'), -1); }

    ServerHarness m_servers;
    TestProfile m_profile;
};

void tst_MailCtlSync::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_profile.isValid());
    // The harness's CA file is set as an extra CA before the account is added, for the TLS
    // connection to the harness's server.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // With an empty mailbox, the first sync's count is exactly the two mails delivered below.
    QVERIFY(m_servers.clearMailbox(Bob));
    // IMAPS by its port being 993 is not what the harness has: a free port,
    // so STARTTLS.
    const MailCtlResult added = MailCtlProcess::run(
        m_profile.path(),
        {"account", "add", Bob, "--imap", QStringLiteral("127.0.0.1:%1").arg(m_servers.imapPort()), "--smtp",
         "127.0.0.1:25", "--no-login-test"},
        m_servers.password(Bob).toUtf8() + '\n');
    QVERIFY2(added.status == 0, qPrintable(added.err));
}

void tst_MailCtlSync::addRefusesTwoIncomingKinds()
{
    const MailCtlResult r = MailCtlProcess::run(
        m_profile.path(), {"account", "add", "x@test.local", "--imap", "127.0.0.1", "--pop", "127.0.0.1", "--smtp",
                           "127.0.0.1", "--no-login-test"},
        "pw\n");
    // Asking for both --imap and --pop is refused with exit status 2.
    QCOMPARE(r.status, 2);
}

void tst_MailCtlSync::syncPrintsStoredCount()
{
    QVERIFY(m_servers.deliver(Bob, QList<QByteArray>{ReceiveTestSupport::message(1), ReceiveTestSupport::message(2)}));
    MailCtlResult r = MailCtlProcess::run(m_profile.path(), {"sync", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(lastLine(r.out), QStringLiteral("2"));
    // The second sync prints 0 because the two mails already stored are not stored again.
    r = MailCtlProcess::run(m_profile.path(), {"sync", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(lastLine(r.out), QStringLiteral("0"));
    const MailCtlResult listed = MailCtlProcess::run(m_profile.path(), {"list", Bob});
    QCOMPARE(listed.out.count(QStringLiteral("Message ")), 2);

    // Read here, \Seen on the server after the next sync.
    const QString id = listed.out.section(QLatin1Char('\t'), 0, 0).trimmed();
    // The id is the first tab-separated field of the first listed line, and mails stored from IMAP
    // have ids that begin with "imap".
    QVERIFY(id.startsWith(QLatin1String("imap")));
    r = MailCtlProcess::run(m_profile.path(), {"read", Bob, id});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QByteArray flags;
    QVERIFY(m_servers.doveadm({"-f", "flow", "fetch", "-u", Bob, "flags", "mailbox", "INBOX", "all"}, &flags));
    // Reading the mail locally does not set \Seen on the server by itself. Only the next sync
    // carries the flag there, and only for the one mail that was read.
    QVERIFY(!flags.contains("\\Seen"));
    r = MailCtlProcess::run(m_profile.path(), {"sync", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(m_servers.doveadm({"-f", "flow", "fetch", "-u", Bob, "flags", "mailbox", "INBOX", "all"}, &flags));
    QCOMPARE(flags.count("\\Seen"), 1);
}

void tst_MailCtlSync::watchPrintsEachNewMail()
{
    QProcess watch;
    MailCtlProcess::start(watch, m_profile.path(), {"watch", Bob});
    QByteArray err;
    // stderr is accumulated because each read returns only the new bytes. Mail is delivered only
    // after "idling" appears, so it arrives while watch is already idling; login and select get up
    // to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT((err += watch.readAllStandardError()).contains("idling"), 30000);
    QVERIFY(m_servers.deliver(Bob, ReceiveTestSupport::message(3)));
    QByteArray out;
    // A complete line ends with a newline. It holds the new mail's id, which show then resolves to
    // message 3.
    QTRY_VERIFY_WITH_TIMEOUT((out += watch.readAllStandardOutput()).endsWith('\n'), 5000);
    QVERIFY2(out.trimmed().startsWith("imap"), out.constData());
    const MailCtlResult shown = MailCtlProcess::run(m_profile.path(), {"show", Bob, QString::fromLatin1(out.trimmed())});
    QVERIFY2(shown.out.contains(QStringLiteral("Message 3")), qPrintable(shown.out));
    // terminate asks watch to stop (SIGTERM on Unix). It must then end within 15 s as a normal
    // exit with code 0, not as a crash.
    watch.terminate();
    QVERIFY(watch.waitForFinished(15000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_MailCtlSync)
#include "tst_MailCtlSync.moc"

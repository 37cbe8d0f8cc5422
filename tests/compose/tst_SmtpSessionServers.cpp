// What the sender sequence gives away to a server that offers no encryption,
// against the real Postfix of the harness: its port without STARTTLS stands
// for a server (or a man in the middle) that strips it.

#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "compose/SmtpSession.h"

#include <QTcpServer>
#include <QTest>

namespace {

const QString SmtpName = QStringLiteral("smtp.test.local");
const QString Alice = QStringLiteral("alice@test.local");

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class tst_SmtpSessionServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void serverWithoutStartTlsGetsNoPassword();
    void implicitTlsAccountDoesNotFallBackToPlain();
    void startTlsOfferedOnceIsHeldTo();

private:
    void route(const QList<QPair<quint16, quint16>> &ports);

    ServerHarness m_servers;
    std::unique_ptr<TestProfile> m_profile;
};

void tst_SmtpSessionServers::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_servers.smtpPlainPort() && m_servers.smtpSubmissionPort());
}

void tst_SmtpSessionServers::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
}

void tst_SmtpSessionServers::cleanup()
{
    qunsetenv(ConnectTo::EnvironmentVariable);
    m_profile.reset();
}

void tst_SmtpSessionServers::route(const QList<QPair<quint16, quint16>> &ports)
{
    QStringList entries;
    for (const auto &p : ports)
        entries << QStringLiteral("%1:%2:%3:%4").arg(SmtpName).arg(p.first).arg(m_servers.host()).arg(p.second);
    qputenv(ConnectTo::EnvironmentVariable, entries.join(QLatin1Char(',')).toUtf8());
}

void tst_SmtpSessionServers::serverWithoutStartTlsGetsNoPassword()
{
    // 465 blocked, 25 without STARTTLS: nothing may be tried in clear, and
    // the result says why rather than "wrong password".
    route({{25, m_servers.smtpPlainPort()}, {465, closedPort()}});
    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QCOMPARE(session.result().code, OperationResult::TlsRequired);
    QVERIFY2(session.result().message.contains(QStringLiteral("STARTTLS")), qPrintable(session.result().message));
    QVERIFY(session.startTlsOfferedPorts().isEmpty());
}

void tst_SmtpSessionServers::implicitTlsAccountDoesNotFallBackToPlain()
{
    ConfigSettings::setPlainAllowedServers({SmtpName});
    route({{465, closedPort()}, {25, m_servers.smtpPlainPort()}});
    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    session.setAccountSettings(465, true);
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    // The unreachable TLS port is the answer, not the plain server's.
    QCOMPARE(session.result().code, OperationResult::CannotConnect);
    QVERIFY2(session.result().message.contains(SmtpName + QStringLiteral(":465")), qPrintable(session.result().message));
}

void tst_SmtpSessionServers::startTlsOfferedOnceIsHeldTo()
{
    route({{25, m_servers.smtpSubmissionPort()}, {465, closedPort()}});
    QList<quint16> remembered;
    {
        SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
        session.setTransportPolicy(TransportPolicy::fromSettings());
        QCOMPARE(session.open(), SmtpSession::LoggedIn);
        QVERIFY(session.client()->isEncrypted());
        remembered = session.startTlsOfferedPorts();
        QCOMPARE(remembered, QList<quint16>{25});
    }

    // Later STARTTLS is gone from port 25; the user had allowed plain for
    // the host, but the server once offered encryption there.
    ConfigSettings::setPlainAllowedServers({SmtpName});
    route({{25, m_servers.smtpPlainPort()}, {465, closedPort()}});
    SmtpSession session(SmtpName, Alice, m_servers.password(Alice));
    session.setTransportPolicy(TransportPolicy::fromSettings());
    session.setStartTlsOfferedBefore(remembered);
    QCOMPARE(session.open(), SmtpSession::CannotConnect);
    QCOMPARE(session.result().code, OperationResult::TlsRequired);
    QVERIFY2(session.result().message.contains(QStringLiteral("before")), qPrintable(session.result().message));
}

QTEST_GUILESS_MAIN(tst_SmtpSessionServers)
#include "tst_SmtpSessionServers.moc"

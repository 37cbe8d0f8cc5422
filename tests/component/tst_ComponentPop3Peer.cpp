// Error paths of the POP3 object that a real server will not produce on
// request: a server without STLS, one that offers STLS and then refuses it,
// and one that never says a word. A scripted peer on loopback plays them.
#include "ScriptedPop3Peer.h"

#include "component/ComponentPop3.h"

#include <QElapsedTimer>
#include <QTest>

using TlsMode = ComponentPop3::TlsMode;

class tst_ComponentPop3Peer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverWithoutStls_data();
    void serverWithoutStls();
    void stlsOfferedOnceIsRequiredAfter();
    void silentServerTimesOut();
    void lineBreaksInCredentialsNeverReachTheServer_data();
    void lineBreaksInCredentialsNeverReachTheServer();
};

void tst_ComponentPop3Peer::serverWithoutStls_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("signsIn");

    QTest::newRow("not-offered-when-offered") << int(ScriptedPop3Peer::NoStls) << int(TlsMode::StartTlsWhenOffered) << true;
    QTest::newRow("not-offered-auto") << int(ScriptedPop3Peer::NoStls) << int(TlsMode::Auto) << true;
    // Offered is offered: a refusal afterwards does not open the plain way.
    QTest::newRow("refused-when-offered") << int(ScriptedPop3Peer::StlsRefused) << int(TlsMode::StartTlsWhenOffered) << false;
    QTest::newRow("not-offered-required") << int(ScriptedPop3Peer::NoStls) << int(TlsMode::StartTlsRequired) << false;
    QTest::newRow("refused-required") << int(ScriptedPop3Peer::StlsRefused) << int(TlsMode::StartTlsRequired) << false;
}

void tst_ComponentPop3Peer::serverWithoutStls()
{
    QFETCH(int, behaviour);
    QFETCH(int, mode);
    QFETCH(bool, signsIn);

    ScriptedPop3Peer peer{ScriptedPop3Peer::Behaviour(behaviour)};
    QVERIFY(peer.port() != 0);
    {
        ComponentPop3 pop3;
        pop3.setTimeout(3);
        pop3.setTlsMode(TlsMode(mode));
        QCOMPARE(pop3.Connect(QStringLiteral("user@example.org"), QStringLiteral("secret"),
                              QStringLiteral("127.0.0.1"), peer.port()),
                 signsIn);
        QVERIFY(!pop3.isEncrypted());
        if (signsIn) {
            QCOMPARE(pop3.Count(), 1);
            QCOMPARE(pop3.GetMessageUID(1), QStringLiteral("scripted-uid-1"));
            QCOMPARE(pop3.messageData(1), QByteArray("Subject: scripted\r\n\r\n.dot\r\n"));
        }
    }
    // A server that never offered STLS is asked twice: once for TLS, once plain.
    QTRY_COMPARE(peer.sessionsServed(), signsIn ? 2 : 1);
    const QStringList commands = peer.commands();
    // Without TLS required the password goes out only where the server
    // offers nothing better; with TLS required it never goes out at all.
    QCOMPARE(commands.contains(QStringLiteral("PASS")), signsIn);
    QVERIFY(!commands.contains(QStringLiteral("AUTH")));
}

void tst_ComponentPop3Peer::stlsOfferedOnceIsRequiredAfter()
{
    // First session: the server offers STLS (and then refuses it, which
    // spares the handshake); the session reports the offer.
    {
        ScriptedPop3Peer peer(ScriptedPop3Peer::StlsRefused);
        {
            ComponentPop3 pop3;
            pop3.setTimeout(3);
            QVERIFY(!pop3.Connect(QStringLiteral("user@example.org"), QStringLiteral("secret"),
                                  QStringLiteral("127.0.0.1"), peer.port()));
            QVERIFY(pop3.stlsOffered());
            QCOMPARE(pop3.result().code, OperationResult::TlsRequired);
            QVERIFY2(pop3.lastError().contains(QStringLiteral("\"-ERR not today\"")), qPrintable(pop3.lastError()));
        }
        QTRY_COMPARE(peer.sessionsServed(), 1);
        QCOMPARE(peer.commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS|AUTH|APOP)$"))), QStringList());
    }
    // A later session of the same account whose server no longer offers it.
    ScriptedPop3Peer peer(ScriptedPop3Peer::NoStls);
    {
        ComponentPop3 pop3;
        pop3.setTimeout(3);
        pop3.setStlsOfferedBefore(true);
        QVERIFY(!pop3.Connect(QStringLiteral("user@example.org"), QStringLiteral("secret"), QStringLiteral("127.0.0.1"),
                              peer.port()));
        QVERIFY(!pop3.stlsOffered());
        QCOMPARE(pop3.result().code, OperationResult::TlsRequired);
        QCOMPARE(pop3.lastError(),
                 QStringLiteral("POP3 connect to 127.0.0.1:%1: the server offered STLS before and does not now; "
                                "not sending the password in plain text")
                     .arg(peer.port()));
    }
    QTRY_COMPARE(peer.sessionsServed(), 1);
    const QStringList commands = peer.commands();
    QVERIFY(commands.contains(QStringLiteral("CAPA")));
    QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^(USER|PASS|AUTH|APOP)$"))), QStringList());
}

void tst_ComponentPop3Peer::silentServerTimesOut()
{
    ScriptedPop3Peer peer(ScriptedPop3Peer::Silent);
    ComponentPop3 pop3;
    pop3.setTimeout(1);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!pop3.Connect(QStringLiteral("user@example.org"), QStringLiteral("secret"), QStringLiteral("127.0.0.1"),
                          peer.port()));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(pop3.lastError().contains(QStringLiteral("timed out"), Qt::CaseInsensitive));
    QVERIFY(peer.commands().isEmpty());
}

void tst_ComponentPop3Peer::lineBreaksInCredentialsNeverReachTheServer_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("user") << QStringLiteral("a@example.org\r\nDELE 1") << QStringLiteral("x");
    QTest::newRow("password") << QStringLiteral("a@example.org") << QStringLiteral("x\nDELE 1");
}

void tst_ComponentPop3Peer::lineBreaksInCredentialsNeverReachTheServer()
{
    QFETCH(QString, user);
    QFETCH(QString, password);

    ScriptedPop3Peer peer(ScriptedPop3Peer::NoStls);
    {
        ComponentPop3 pop3;
        pop3.setTimeout(3);
        QVERIFY(!pop3.Connect(user, password, QStringLiteral("127.0.0.1"), peer.port()));
    }
    QVERIFY(!peer.commands().contains(QStringLiteral("DELE")));
    QVERIFY(peer.commands().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ComponentPop3Peer)
#include "tst_ComponentPop3Peer.moc"

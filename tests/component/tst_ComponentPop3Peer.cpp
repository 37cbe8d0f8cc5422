// Error paths of the POP3 object that a real server will not produce on
// request: a server without STLS, one that offers STLS and then refuses it,
// and one that never says a word. A scripted peer on loopback plays them.
#include "component/ComponentPop3.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>

using TlsMode = ComponentPop3::TlsMode;

namespace {

class ScriptedPop3Peer
{
public:
    enum Behaviour { NoStls, StlsRefused, Silent };

    explicit ScriptedPop3Peer(Behaviour behaviour) : m_behaviour(behaviour)
    {
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        m_thread = std::thread([this, &listening] { run(listening); });
        m_port = port.get();
    }

    ~ScriptedPop3Peer()
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port; }

    // The commands received so far, first word only, upper case.
    QStringList commands() const
    {
        QMutexLocker lock(&m_mutex);
        return m_commands;
    }

private:
    void run(std::promise<quint16> &listening)
    {
        QTcpServer server;
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(ok ? server.serverPort() : 0);
        while (ok && !m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            QTcpSocket *socket = server.nextPendingConnection();
            serve(socket);
            delete socket;
        }
    }

    void serve(QTcpSocket *socket)
    {
        if (m_behaviour != Silent)
            send(socket, "+OK scripted peer ready\r\n");
        QByteArray buffer;
        while (!m_stop && socket->state() == QAbstractSocket::ConnectedState) {
            if (!socket->canReadLine()) {
                socket->waitForReadyRead(50);
                continue;
            }
            const QByteArray line = socket->readLine().trimmed();
            const QByteArray command = line.split(' ').value(0).toUpper();
            {
                QMutexLocker lock(&m_mutex);
                m_commands << QString::fromLatin1(command);
            }
            if (m_behaviour == Silent)
                continue;
            if (command == "CAPA")
                send(socket, m_behaviour == StlsRefused ? "+OK\r\nUSER\r\nUIDL\r\nSTLS\r\n.\r\n"
                                                         : "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
            else if (command == "STLS")
                send(socket, "-ERR not today\r\n");
            else if (command == "USER" || command == "PASS")
                send(socket, "+OK\r\n");
            else if (command == "LIST")
                send(socket, "+OK\r\n1 24\r\n.\r\n");
            else if (command == "UIDL")
                send(socket, "+OK\r\n1 scripted-uid-1\r\n.\r\n");
            else if (command == "RETR")
                send(socket, "+OK\r\nSubject: scripted\r\n\r\n..dot\r\n.\r\n");
            else if (command == "QUIT") {
                send(socket, "+OK bye\r\n");
                socket->disconnectFromHost();
                return;
            } else
                send(socket, "-ERR unknown\r\n");
        }
    }

    static void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->waitForBytesWritten(1000);
    }

    Behaviour m_behaviour;
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_mutex;
    QStringList m_commands;
};

} // namespace

class tst_ComponentPop3Peer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverWithoutStls_data();
    void serverWithoutStls();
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
    QTest::newRow("refused-when-offered") << int(ScriptedPop3Peer::StlsRefused) << int(TlsMode::StartTlsWhenOffered) << true;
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
    const QStringList commands = peer.commands();
    // Without TLS required the password goes out only where the server
    // offers nothing better; with TLS required it never goes out at all.
    QCOMPARE(commands.contains(QStringLiteral("PASS")), signsIn);
    QVERIFY(!commands.contains(QStringLiteral("AUTH")));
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

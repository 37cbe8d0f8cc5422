// The C++ view of the harness: what ServerHarness reads from harness.ini must
// be what the running servers accept, and its mailbox helpers must act on the
// real mailboxes.
#include "support/ServerHarness.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

// Every slot shares the harness that initTestCase loads. QtTest runs initTestCase before any _data
// function, so passwordsAreTheServersOwn_data can already list users() from the loaded harness.
class tst_ServerHarness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void passwordsAreTheServersOwn_data();
    void passwordsAreTheServersOwn();
    void deliverCountClear();
    void unknownUserIsAFailure();
    void missingStateDirIsExplained();

private:
    // Filled once and shared by every slot. Mailbox contents left by one test are seen by the
    // next, which is why deliverCountClear clears before it starts and again when it ends.
    ServerHarness m_servers;
};

namespace {

// One POP3 exchange over implicit TLS, trusting only the harness CA.
// Returns the server's answer to PASS.
QByteArray pop3sLogin(const ServerHarness &servers, const QString &user, const QString &password)
{
    // Starts from the default TLS settings and adds the harness CA. The server certificate must
    // also match the peer name "pop.test.local" passed below, not host(), because that is the name
    // verification uses.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(servers.caFile());
    QSslSocket socket;
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(servers.host(), servers.pop3sPort(), QStringLiteral("pop.test.local"));
    // On a handshake timeout or failure the error text is returned in place of a reply, so the
    // caller's comparison shows why TLS failed.
    if (!socket.waitForEncrypted(10000))
        return "TLS failed: " + socket.errorString().toUtf8();

    // Waits until a whole line is buffered, allowing up to 10 s for each read, and returns "no
    // answer" on timeout. trimmed() removes the CR LF, so "+OK ready\r\n" becomes "+OK ready".
    auto readLine = [&socket]() {
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(10000))
                return QByteArray("no answer");
        }
        return socket.readLine().trimmed();
    };
    // Each early failure returns a label that cannot start with "+OK". A broken greeting or USER
    // step therefore fails the caller's check with a readable value instead of hanging.
    if (!readLine().startsWith("+OK"))
        return "no greeting";
    socket.write("USER " + user.toUtf8() + "\r\n");
    if (!readLine().startsWith("+OK"))
        return "USER refused";
    socket.write("PASS " + password.toUtf8() + "\r\n");
    const QByteArray answer = readLine();
    // The QUIT reply is never read. Waiting for the write lets QUIT leave before the socket is
    // destroyed at return.
    socket.write("QUIT\r\n");
    socket.waitForBytesWritten(1000);
    return answer;
}

}  // namespace

void tst_ServerHarness::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_ServerHarness::passwordsAreTheServersOwn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // One row per harness user, named by the address so a failing row names the account.
    for (const ServerHarness::User &user : m_servers.users())
        QTest::newRow(qPrintable(user.address)) << user.address << user.password;
}

void tst_ServerHarness::passwordsAreTheServersOwn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QVERIFY(!password.isEmpty());
    // The passwords carry spaces, a quote and non-ASCII text on purpose; an
    // INI quoting or encoding slip shows up here as a refused login.
    QCOMPARE(pop3sLogin(m_servers, user, password).left(3), QByteArray("+OK"));
    // The same password with one extra character must be refused. This shows the server really
    // checks the password rather than accepting any login.
    QVERIFY(!pop3sLogin(m_servers, user, password + QLatin1Char('x')).startsWith("+OK"));
}

void tst_ServerHarness::deliverCountClear()
{
    const QString user = QStringLiteral("carol@test.local");
    // Cleared first, because earlier tests or runs may have left messages.
    QVERIFY(m_servers.clearMailbox(user));
    QCOMPARE(m_servers.messageCount(user), 0);

    const QByteArray first = "Subject: first\n\none\n";
    // Holds an encoded-word subject, raw non-ASCII body bytes and a line with only a dot. All of
    // these must reach the Maildir file unchanged.
    const QByteArray second = "Subject: =?UTF-8?B?5L2g5aW9?=\n\n\xe4\xbd\xa0\xe5\xa5\xbd\n.\n";
    QVERIFY(m_servers.deliver(user, first));
    QVERIFY(m_servers.deliver(user, second));
    QCOMPARE(m_servers.messageCount(user), 2);
    // A batch lands in order behind what is there.
    QVERIFY(m_servers.deliver(user, QList<QByteArray>{"Subject: third\n\n3\n", "Subject: fourth\n\n4\n"}));
    QCOMPARE(m_servers.messageCount(user), 4);
    QVERIFY(m_servers.clearMailbox(user));
    QVERIFY(m_servers.deliver(user, first));
    QVERIFY(m_servers.deliver(user, second));
    // Already true, because two messages were delivered, so it must return well within the
    // timeout.
    QVERIFY(m_servers.waitForMessages(user, 2, 1000));
    // The failing wait logs a warning naming the count it found. ignoreMessage must be registered
    // before the call that emits it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has 2 messages, expected 3")));
    QVERIFY(!m_servers.waitForMessages(user, 3, 300));

    // Stored byte for byte: the Maildir files are the messages as delivered.
    QList<QByteArray> stored;
    // Maildir keeps unread mail in new and seen mail in cur, so both are read to find every
    // delivered file.
    for (const QString &sub : {QStringLiteral("new"), QStringLiteral("cur")}) {
        const QDir dir(m_servers.maildir(user) + QLatin1Char('/') + sub);
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            stored << file.readAll();
        }
    }
    // After the clear and two deliveries, exactly two files must remain, and they must equal the
    // delivered bytes.
    QCOMPARE(stored.size(), 2);
    QVERIFY(stored.contains(first));
    QVERIFY(stored.contains(second));

    QVERIFY(m_servers.clearMailbox(user));
    QCOMPARE(m_servers.messageCount(user), 0);
}

void tst_ServerHarness::unknownUserIsAFailure()
{
    // Each call on an unknown user logs one warning, so one ignoreMessage is registered before
    // each call.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown user")));
    QVERIFY(!m_servers.deliver(QStringLiteral("nobody@test.local"), "Subject: x\n\nx\n"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown user")));
    // -1 marks an unknown user, kept apart from 0, which means an existing but empty mailbox.
    QCOMPARE(m_servers.messageCount(QStringLiteral("nobody@test.local")), -1);
}

void tst_ServerHarness::missingStateDirIsExplained()
{
    QTemporaryDir empty;
    // An empty directory has no harness.ini, so the harness must report itself unavailable and
    // name that file in its reason.
    const ServerHarness none = ServerHarness::fromStateDir(empty.path());
    QVERIFY(!none.isAvailable());
    QVERIFY2(none.unavailableReason().contains(QStringLiteral("harness.ini")),
             qPrintable(none.unavailableReason()));
}

QTEST_GUILESS_MAIN(tst_ServerHarness)
#include "tst_serverharness.moc"

// The IMAP session against a scripted peer: what no real server will do
// (hostile answers, a missing STARTTLS, LOGINDISABLED) ends in a clear
// result, with no crash and no password sent where it must not go.
#include "imap/ImapSession.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <future>
#include <thread>

namespace {

// Serves one connection on a thread of its own: sends the greeting, then
// answers each command line with the next reply ("$tag" becomes the
// command's tag). Keeps the lines it received.
class ScriptedImapPeer
{
public:
    // The promise hands the listening port to the test thread, and port() blocks until the server
    // is listening. The destructor joins the thread, so the peer must finish: its script ends,
    // more commands than replies arrive, or a 10 s wait runs out.
    ScriptedImapPeer(const QByteArray &greeting, const QList<QByteArray> &replies)
    {
        std::promise<quint16> port;
        m_port = port.get_future();
        // mutable lets the lambda call set_value on the promise moved into it.
        m_thread = std::thread([this, greeting, replies, p = std::move(port)]() mutable {
            QTcpServer server;
            // Port 0 lets the system pick a free port, and serverPort() reports the one chosen.
            server.listen(QHostAddress::LocalHost, 0);
            p.set_value(server.serverPort());
            // With no client within 10 s the thread ends. The port has already been published, so
            // port() does not block forever.
            if (!server.waitForNewConnection(10000))
                return;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            socket->write(greeting);
            socket->waitForBytesWritten(5000);
            QByteArray buffer;
            qsizetype next = 0;
            while (socket->state() == QAbstractSocket::ConnectedState) {
                if (!socket->waitForReadyRead(10000))
                    break;
                buffer += socket->readAll();
                qsizetype eol;
                // Splits the input on CR LF. Each line is recorded under the mutex, because
                // received() reads the list from the test thread.
                while ((eol = buffer.indexOf("\r\n")) >= 0) {
                    const QByteArray line = buffer.left(eol);
                    buffer.remove(0, eol + 2);
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_received << line;
                    }
                    // A command arriving after every reply has been used makes the peer hang up
                    // instead of replying.
                    if (next >= replies.size()) {
                        socket->disconnectFromHost();
                        break;
                    }
                    QByteArray reply = replies.at(next++);
                    // The tag is the text before the first space, so "a3 UID FETCH 1:*" gives
                    // "a3". A line with no space makes indexOf return -1, and left(-1) yields the
                    // whole line.
                    reply.replace("$tag", line.left(line.indexOf(' ')));
                    // Written in pieces so a flood does not sit in memory twice.
                    for (qsizetype at = 0; at < reply.size(); at += 1 << 20) {
                        socket->write(reply.mid(at, 1 << 20));
                        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) {
                        }
                    }
                    if (next >= replies.size()) {
                        // The script is over: the peer hangs up.
                        socket->disconnectFromHost();
                        break;
                    }
                }
            }
        });
    }
    // Blocks until the peer's thread ends, so the peer must outlive every use of its port.
    ~ScriptedImapPeer() { m_thread.join(); }

    // std::future::get may be called only once, so port() must be called at most once per peer.
    quint16 port() { return m_port.get(); }
    QByteArrayList received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    std::future<quint16> m_port;
    std::thread m_thread;
    std::mutex m_mutex;
    QByteArrayList m_received;
};

ImapSession::Settings plainAllowed()
{
    ImapSession::Settings s;
    s.policy.plainAllowedHosts = QStringList{QStringLiteral("127.0.0.1")};
    s.tlsMode = ImapSession::TlsMode::StartTls;
    s.stallSeconds = 10;
    s.connectSeconds = 10;
    return s;
}

// Advertises AUTH=PLAIN and SASL-IR but not STARTTLS.
const QByteArray Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] scripted\r\n";
// The reply to the login command, tagged with whatever tag the session used.
const QByteArray LoggedIn = "$tag OK [CAPABILITY IMAP4rev1] logged in\r\n";

} // namespace

class tst_ImapSessionHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileAnswerEndsSession_data();
    void hostileAnswerEndsSession();
    void noPasswordWithoutTls_data();
    void noPasswordWithoutTls();
    void loginDisabledIsRespected();
};

void tst_ImapSessionHostile::hostileAnswerEndsSession_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("literal announcing 2 GB")
        << QByteArray("* 1 FETCH (BODY[] {2147483648}\r\n") << int(OperationResult::TooLarge) << "literal of more";
    // 1048577 is 1024 * 1024 + 1, one byte above the maxLiteralBytes that hostileAnswerEndsSession
    // sets.
    QTest::newRow("literal above the session's limit")
        << QByteArray("* 1 FETCH (BODY[] {1048577}\r\n") << int(OperationResult::TooLarge) << "literal of more";
    QTest::newRow("unbalanced parentheses")
        << QByteArray("* 1 FETCH (UID 1)))\r\n$tag OK done\r\n") << int(OperationResult::ProtocolError) << "unbalanced";
    // 1000 open parentheses, far deeper than the parser's nesting limit.
    QTest::newRow("deep nesting") << QByteArray("* 1 FETCH " + QByteArray(1000, '(') + "\r\n")
                                  << int(OperationResult::ProtocolError) << "nested deeper";
    QByteArray flood;
    for (int i = 1; i <= 100000; ++i)
        flood += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " FLAGS ())\r\n";
    // The session caps one command at 20000 responses. The tagged OK after the flood must not
    // rescue the command.
    QTest::newRow("100,000 FETCH lines") << flood + "$tag OK done\r\n" << int(OperationResult::TooLarge)
                                         << "more than 20000 responses";
    QTest::newRow("garbage instead of a response") << QByteArray("\x16\x03\x01garbage\r\n")
                                                   << int(OperationResult::ProtocolError) << "malformed";
    // zz9 is not the tag the session sent, so the completion belongs to no command of its own.
    QTest::newRow("completion of another command") << QByteArray("zz9 OK what\r\n") << int(OperationResult::ProtocolError)
                                                   << "unknown command";
    // Announces 100 bytes but sends only 5. The script then ends and the peer hangs up in the
    // middle of the literal.
    QTest::newRow("closed mid-literal") << QByteArray("* 1 FETCH (BODY[] {100}\r\nshort")
                                        << int(OperationResult::CannotConnect) << "closed";
}

void tst_ImapSessionHostile::hostileAnswerEndsSession()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, reason);
    // The script answers the login with LoggedIn and the FETCH with the hostile answer, then hangs
    // up.
    ScriptedImapPeer peer(Greeting, {LoggedIn, answer});
    ImapSession session;
    ImapSession::Settings settings = plainAllowed();
    // Sets the 1 MiB literal limit that the "above the session's limit" row exceeds by one byte.
    settings.maxLiteralBytes = 1024 * 1024;
    const OperationResult opened =
        session.open(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("127.0.0.1"), peer.port(), settings);
    QVERIFY2(opened, qPrintable(opened.message));
    const OperationResult r = session.run("UID FETCH 1:* (BODY.PEEK[])");
    QCOMPARE(int(r.code), code);
    QVERIFY2(r.message.contains(reason), qPrintable(r.message));
    // Every failure message must name the protocol, the command and the host with its port.
    QVERIFY2(r.message.contains(QLatin1String("IMAP UID FETCH 127.0.0.1:")), qPrintable(r.message));
    // Every hostile answer must leave the session closed.
    QVERIFY(!session.isOpen());
}

void tst_ImapSessionHostile::noPasswordWithoutTls_data()
{
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<bool>("offeredBefore");

    QTest::newRow("plain not allowed for the host") << false << false;
    QTest::newRow("server offered STARTTLS before") << true << true;
}

void tst_ImapSessionHostile::noPasswordWithoutTls()
{
    QFETCH(bool, allowPlain);
    QFETCH(bool, offeredBefore);
    // The peer would accept a login, so the session itself must refuse before sending any
    // credentials.
    ScriptedImapPeer peer(Greeting, {LoggedIn});
    ImapSession session;
    ImapSession::Settings settings = plainAllowed();
    if (!allowPlain)
        settings.policy.plainAllowedHosts.clear();
    // With STARTTLS seen on an earlier connection but missing from this greeting, TlsRequired is
    // expected even though plain is allowed for the host.
    settings.startTlsOfferedBefore = offeredBefore;
    const OperationResult r =
        session.open(QStringLiteral("u"), QStringLiteral("secret"), QStringLiteral("127.0.0.1"), peer.port(), settings);
    QCOMPARE(r.code, OperationResult::TlsRequired);
    // Neither AUTHENTICATE nor LOGIN may appear in any line the peer received.
    for (const QByteArray &line : peer.received())
        QVERIFY2(!line.contains("AUTHENTICATE") && !line.contains("LOGIN"), line.constData());
}

void tst_ImapSessionHostile::loginDisabledIsRespected()
{
    // LOGINDISABLED in the greeting must stop LOGIN even though the host is allowed plain
    // connections.
    ScriptedImapPeer peer("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] scripted\r\n", {LoggedIn});
    ImapSession session;
    const OperationResult r = session.open(QStringLiteral("u"), QStringLiteral("secret"), QStringLiteral("127.0.0.1"),
                                           peer.port(), plainAllowed());
    QCOMPARE(r.code, OperationResult::LoginFailed);
    QVERIFY2(r.message.contains(QLatin1String("disables LOGIN")), qPrintable(r.message));
    // Closed before the check, so the session has sent all it will send before the received lines
    // are searched for the password.
    session.close();
    for (const QByteArray &line : peer.received())
        QVERIFY2(!line.contains("secret"), line.constData());
}

QTEST_GUILESS_MAIN(tst_ImapSessionHostile)
#include "tst_ImapSessionHostile.moc"

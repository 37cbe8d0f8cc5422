/*
 * A one-connection SMTP server for tests. A worker thread binds a loopback port, accepts one
 * client, optionally wraps the socket in server-side TLS, then walks the script: it sends server
 * lines and checks each client line by prefix. start() blocks on a semaphore until the thread has
 * either bound a port or given up, so the port read afterwards is nonzero only on success.
 * Received lines and the first failure text are shared with the test thread under one mutex, while
 * the stop and accepted flags are atomics. The destructor raises the stop flag and joins the
 * thread, which leaves at its next check of that flag.
 */
#include "ScriptedSmtpPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

namespace {

// Hands over the descriptor, so the peer can wrap it in a TLS socket.
class DescriptorServer : public QTcpServer
{
public:
    // Stays -1 until a connection arrives; only the first handle is kept and later ones are
    // ignored.
    qintptr descriptor = -1;

protected:
    // Overriding this keeps QTcpServer from wrapping the handle in its own QTcpSocket, so a
    // QSslSocket can take the raw descriptor instead.
    void incomingConnection(qintptr handle) override
    {
        if (descriptor < 0)
            descriptor = handle;
    }
};

// Every blocking wait on a read, a write or the handshake gives up after this many milliseconds.
constexpr int StepTimeoutMs = 10000;

} // namespace

ScriptedSmtpPeer::ScriptedSmtpPeer(const QStringList &script, QObject *parent)
    : QThread(parent)
    , m_script(script)
{
}

ScriptedSmtpPeer::~ScriptedSmtpPeer()
{
    // The flag is set before wait() so the polling loops in run() see it and return.
    m_stop = true;
    wait();
}

void ScriptedSmtpPeer::setTls(const QString &certificateFile, const QString &keyFile, bool implicit)
{
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
    m_implicitTls = implicit;
}

bool ScriptedSmtpPeer::start()
{
    QThread::start();
    // Released by run() after listen either succeeds or fails, so port() is settled when this
    // returns.
    m_listening.acquire();
    return m_port != 0;
}

bool ScriptedSmtpPeer::finish(int timeoutMs)
{
    // False when the thread is still running after timeoutMs.
    return wait(timeoutMs);
}

QList<QByteArray> ScriptedSmtpPeer::received() const
{
    QMutexLocker lock(&m_mutex);
    // A copy, so the caller can read it while the thread keeps appending.
    return m_received;
}

bool ScriptedSmtpPeer::receivedStartsWith(const QByteArray &prefix) const
{
    const QList<QByteArray> lines = received();
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

QString ScriptedSmtpPeer::failure() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

void ScriptedSmtpPeer::fail(const QString &why)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure.isEmpty())
        m_failure = why;
}

void ScriptedSmtpPeer::run()
{
    DescriptorServer server;
    // Port 0 lets the system pick a free port.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        // Releasing on failure too keeps start() from blocking forever.
        m_listening.release();
        return;
    }
    m_port = server.serverPort();
    m_listening.release();

    // Polls in 50 ms slices so a stop request ends the wait even when no client ever connects.
    while (!m_stop && server.descriptor < 0)
        server.waitForNewConnection(50);
    if (server.descriptor < 0)
        return;
    m_accepted = true;

    QSslSocket socket;
    socket.setSocketDescriptor(server.descriptor);
    // Certificate and key load only when setTls named them, and the key is read as PEM-encoded EC.
    // If either file cannot be opened, the socket has no certificate and any handshake fails.
    if (!m_certificateFile.isEmpty()) {
        QFile cert(m_certificateFile);
        QFile key(m_keyFile);
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            socket.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
            socket.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
        }
    }
    // Used by implicit TLS and by the TLS step; records the error text on timeout and reports
    // whether the socket ended up encrypted.
    const auto handshake = [&]() {
        socket.startServerEncryption();
        if (!socket.waitForEncrypted(StepTimeoutMs))
            fail(QStringLiteral("TLS handshake: %1").arg(socket.errorString()));
        return socket.isEncrypted();
    };
    // With implicit TLS the handshake comes before any step, so even the greeting is sent
    // encrypted.
    if (m_implicitTls && !handshake())
        return;

    QByteArray buffer;
    // Waits only when the socket has no bytes buffered; false after a timeout with nothing new.
    const auto fill = [&]() {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(StepTimeoutMs))
            return false;
        buffer += socket.readAll();
        return true;
    };

    for (const QString &step : std::as_const(m_script)) {
        if (m_stop)
            return;
        if (step.startsWith(QLatin1String("S: "))) {
            socket.write(step.mid(3).toUtf8() + "\r\n");
            socket.waitForBytesWritten(StepTimeoutMs);
        } else if (step.startsWith(QLatin1String("S+ "))) {
            socket.write(step.mid(3).toUtf8());
            socket.waitForBytesWritten(StepTimeoutMs);
        } else if (step.startsWith(QLatin1String("C: "))) {
            const QByteArray expected = step.mid(3).toUtf8();
            // Lines can arrive split or several at once, so bytes gather until a newline is
            // present and only the first line is consumed.
            while (!buffer.contains('\n')) {
                if (!fill()) {
                    fail(QStringLiteral("waited in vain for \"%1\"").arg(step.mid(3)));
                    return;
                }
            }
            const qsizetype end = buffer.indexOf('\n');
            QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            {
                QMutexLocker lock(&m_mutex);
                // Recorded before the check so a mismatching line still appears in received().
                m_received << line;
            }
            if (!line.startsWith(expected)) {
                fail(QStringLiteral("expected \"%1\", got \"%2\"").arg(step.mid(3), QString::fromUtf8(line)));
                return;
            }
        } else if (step == QLatin1String("DATA")) {
            qsizetype end;
            // The message ends at CR LF . CR LF; the stored block keeps the CR LF before the dot
            // line. For "Hi\r\n.\r\n" the match is at 2, "Hi\r\n" is stored and all 7 bytes are
            // removed.
            while ((end = buffer.indexOf("\r\n.\r\n")) < 0) {
                if (!fill()) {
                    fail(QStringLiteral("message text not ended"));
                    return;
                }
            }
            QMutexLocker lock(&m_mutex);
            m_received << buffer.left(end + 2);
            buffer.remove(0, end + 5);
        } else if (step == QLatin1String("TLS")) {
            // Bytes buffered before the handshake are plaintext and must not be read as commands
            // sent after it.
            buffer.clear();
            if (!handshake())
                return;
        } else if (step.startsWith(QLatin1String("SLEEP "))) {
            // A text that is not a number gives 0 and no pause.
            QThread::msleep(step.mid(6).toULong());
        } else if (step == QLatin1String("CLOSE")) {
            socket.disconnectFromHost();
            // The disconnect may complete at once, leaving nothing to wait for.
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(StepTimeoutMs);
            return;
        } else if (step != QLatin1String("HOLD")) {
            fail(QStringLiteral("unknown script step \"%1\"").arg(step));
            return;
        }
    }
    // Hold the line (and keep reading what the client sends) until it goes.
    while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
        // Short waits keep the stop flag checked every 50 ms; lines read now are recorded but not
        // checked against anything.
        if (socket.waitForReadyRead(50)) {
            buffer += socket.readAll();
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                QMutexLocker lock(&m_mutex);
                m_received << line;
            }
        }
    }
}

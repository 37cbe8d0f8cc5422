#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

// A tiny SMTP server for the replies a real server cannot be made to give:
// it accepts one connection on a free loopback port and plays its script in
// a thread of its own, so the client under test can block on the test's
// thread. Script lines:
//   "S: text"      send text + CR LF
//   "S+ text"      send text as it stands (no CR LF added)
//   "C: prefix"    read one line from the client; it must start with prefix
//   "DATA"         read the message up to the "." line
//   "TLS"          start the server side of a TLS handshake
//   "SLEEP ms"     say nothing for ms milliseconds (a slow server)
//   "HOLD"         say nothing until the client goes away
//   "CLOSE"        close the connection
// A script that ends without CLOSE holds the connection like HOLD.
class ScriptedSmtpPeer : public QThread
{
public:
    explicit ScriptedSmtpPeer(const QStringList &script, QObject *parent = nullptr);
    ~ScriptedSmtpPeer() override;

    // Implicit TLS from the first byte, with this certificate and key.
    void setTls(const QString &certificateFile, const QString &keyFile, bool implicit);

    // Starts listening; false when no port could be bound.
    bool start();
    quint16 port() const { return m_port; }

    // Waits for the script to end (the client has gone or CLOSE ran).
    bool finish(int timeoutMs = 10000);

    bool accepted() const { return m_accepted; }
    // Every line the client sent, without its line end; a DATA block is one
    // entry holding the bytes as received, up to and without the "." line.
    QList<QByteArray> received() const;
    bool receivedStartsWith(const QByteArray &prefix) const;
    // Empty when the client said what the script expected.
    QString failure() const;

protected:
    void run() override;

private:
    void fail(const QString &why);

    QStringList m_script;
    QString m_certificateFile;
    QString m_keyFile;
    bool m_implicitTls = false;
    quint16 m_port = 0;
    QSemaphore m_listening;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    mutable QMutex m_mutex;
    QList<QByteArray> m_received;
    QString m_failure;
};

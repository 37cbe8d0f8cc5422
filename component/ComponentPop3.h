#pragma once

#include "component/ComponentMessages.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

class CurlHandle;

// The mail component's POP3 object over libcurl: signs in, counts the
// messages, lists their unique ids and fetches them by number (1 to
// Count()). One connection serves the whole session; libcurl reconnects
// and signs in again by itself when the server dropped it.
//
// Transport security (TlsMode):
// - Implicit: POP3 over TLS from the first byte (POP3S).
// - StartTlsRequired: plain POP3 upgraded with STLS; fails when the server
//   does not offer it.
// - StartTlsWhenOffered: as StartTlsRequired, but a server that does not
//   offer STLS is signed in to without TLS. Only that answer leads to the
//   plain sign-in; a failed handshake or an untrusted certificate fails.
//   Once a session has used TLS, every reconnect of it requires TLS again,
//   so a connection cannot be downgraded halfway through a run.
// - Auto (the default): Implicit for port 995, StartTlsWhenOffered else.
// Certificates are always verified (see CurlHandle).
//
// The object may be connected on one thread and used on another, one at a
// time.
class ComponentPop3
{
public:
    enum class TlsMode { Auto, StartTlsWhenOffered, StartTlsRequired, Implicit };

    ComponentPop3();
    ~ComponentPop3();
    ComponentPop3(const ComponentPop3 &) = delete;
    ComponentPop3 &operator=(const ComponentPop3 &) = delete;

    // Seconds allowed for connecting and signing in.
    void setTimeout(int seconds) { m_timeout = seconds; }
    int Timeout() const { return m_timeout; }
    void setTlsMode(TlsMode mode) { m_tlsMode = mode; }
    TlsMode tlsMode() const { return m_tlsMode; }

    // Signs in and reads the message count. False (and Count() 0) on any
    // failure; lastError() says why.
    bool Connect(const QString &user, const QString &password, const QString &server, int port);
    void Disconnect();
    bool isConnected() const { return m_connected; }
    // Whether the session runs over TLS.
    bool isEncrypted() const { return m_encrypted; }

    // Messages on the server when the session was opened.
    int Count() const { return m_count; }
    ComponentMessages Messages() { return ComponentMessages(this); }
    // The unique id of message `index`, empty when unknown.
    QString GetMessageUID(int index);
    // The message exactly as the server holds it (the POP3 line-start dot
    // undone); empty on failure.
    QByteArray messageData(int index);

    QString lastError() const { return m_lastError; }

    // A fetch stops at this size: far above what mail servers accept (tens
    // of MiB), low enough that a hostile server cannot exhaust memory.
    static constexpr qint64 MaxMessageBytes = 256LL * 1024 * 1024;
    // A server that sends nothing for this long while a transfer is running
    // is given up on; pauses of a few seconds on a busy server are normal.
    static constexpr long StallSeconds = 30;

private:
    bool transfer(const QByteArray &path, const char *command, QByteArray *out);
    bool loadUids();
    void fail(const QString &operation, const QString &detail);

    int m_timeout = 30;
    TlsMode m_tlsMode = TlsMode::Auto;
    std::unique_ptr<CurlHandle> m_handle;
    QByteArray m_baseUrl;
    QByteArray m_user;
    QByteArray m_password;
    bool m_connected = false;
    bool m_encrypted = false;
    int m_count = 0;
    bool m_uidsLoaded = false;
    QHash<int, QString> m_uids;
    QString m_lastError;
    int m_lastCode = 0;
};

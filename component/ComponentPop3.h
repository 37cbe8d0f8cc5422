#pragma once

#include "component/ComponentMessages.h"
#include "component/Pop3Session.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The mail component's POP3 object: signs in, counts the messages, lists
// their unique ids and fetches them by number (1 to Count()), over one
// Pop3Session (see there for the TLS rule and the limits).
//
// Transport security (TlsMode):
// - Implicit: POP3 over TLS from the first byte (POP3S).
// - StartTlsRequired: plain POP3 upgraded with STLS; fails when the server
//   does not offer it.
// - StartTlsWhenOffered: as StartTlsRequired, but a server that has never
//   offered STLS (in this session, nor before as setStlsOfferedBefore()
//   says) is signed in to without TLS. A server that offers STLS and then
//   refuses it, a failed handshake or an untrusted certificate fails.
// - Auto (the default): Implicit for port 995, StartTlsWhenOffered else.
// Certificates are always verified against the transport policy's CAs.
//
// The object may be connected on one thread and used on another, one at a
// time.
class ComponentPop3
{
public:
    using TlsMode = Pop3Session::TlsMode;

    ComponentPop3();
    explicit ComponentPop3(const TransportPolicy &policy);
    ~ComponentPop3();
    ComponentPop3(const ComponentPop3 &) = delete;
    ComponentPop3 &operator=(const ComponentPop3 &) = delete;

    // Seconds allowed for connecting and signing in.
    void setTimeout(int seconds) { m_timeout = seconds; }
    int Timeout() const { return m_timeout; }
    void setTlsMode(TlsMode mode) { m_tlsMode = mode; }
    TlsMode tlsMode() const { return m_tlsMode; }
    // Trust and redirections; none given: the system's CAs, no redirection.
    void setTransportPolicy(const TransportPolicy &policy) { m_policy = policy; }
    // The account saw this server offer STLS in an earlier session.
    void setStlsOfferedBefore(bool offered) { m_stlsOfferedBefore = offered; }
    // Set from another thread: a connection or transfer in progress ends.
    void setAbortFlag(const std::atomic<bool> *abort) { m_abort = abort; }
    // A message or listing beyond this size ends the session.
    void setMaxMessageBytes(qint64 bytes) { m_maxMessageBytes = bytes; }

    // Signs in and reads the message count. False (and Count() 0) on any
    // failure; result() and lastError() say why.
    bool Connect(const QString &user, const QString &password, const QString &server, int port);
    void Disconnect();
    bool isConnected() const { return m_session.isOpen(); }
    // Whether the session runs over TLS.
    bool isEncrypted() const { return m_session.isEncrypted(); }
    // Whether the server's capability list named STLS in the last Connect,
    // also when that failed.
    bool stlsOffered() const { return m_session.stlsOffered(); }

    // Messages on the server when the session was opened.
    int Count() const { return m_session.count(); }
    ComponentMessages Messages() { return ComponentMessages(this); }
    // The unique id of message `index`, empty when unknown.
    QString GetMessageUID(int index);
    // The message exactly as the server holds it (the POP3 line-start dot
    // undone); empty on failure.
    QByteArray messageData(int index);

    // The session itself, for fetching many messages at once.
    Pop3Session &session() { return m_session; }

    OperationResult result() const { return m_result; }
    QString lastError() const { return m_result.message; }

    static constexpr qint64 MaxMessageBytes = Pop3Session::MaxMessageBytes;

private:
    bool loadUids();

    int m_timeout = 30;
    TlsMode m_tlsMode = TlsMode::Auto;
    TransportPolicy m_policy;
    bool m_stlsOfferedBefore = false;
    const std::atomic<bool> *m_abort = nullptr;
    qint64 m_maxMessageBytes = MaxMessageBytes;
    Pop3Session m_session;
    bool m_uidsLoaded = false;
    QHash<int, QString> m_uids;
    OperationResult m_result;
};

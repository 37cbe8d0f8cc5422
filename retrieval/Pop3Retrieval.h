#pragma once

#include "component/Pop3Session.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class ComponentPop3;

// The two ways to an account's POP3 mailbox, both over one Pop3Session.
// Accounts of the special provider are read over POP3S from "pop." + their
// domain; every other account through the mail component's POP3 object on
// its own server settings. Trust, redirections and the provider's domain are
// handed in by the caller.
class Pop3Retrieval
{
public:
    // The one rule for the special provider: the text after "@" is exactly
    // the provider's domain (case matters; a sub-domain is not the provider).
    static bool isSpecialProvider(const QString &address, const QString &providerDomain);

    struct ComponentWay
    {
        QString server;
        QString port;
        // The account's incoming TLS flag: POP3S from the first byte. Without
        // it port 995 still means POP3S and any other port is upgraded with
        // STLS; a server without STLS gets no password unless the policy
        // allows plain for it.
        bool implicitTls = false;
        bool stlsOfferedBefore = false;
        TransportPolicy policy;
        const std::atomic<bool> *abort = nullptr;
        qint64 maxMessageBytes = Pop3Session::MaxMessageBytes;
    };
    // The component way, connected. The object is returned also when the
    // connection failed (its Count() is then 0 and result() says why); an
    // address without "@" is never connected.
    static std::unique_ptr<ComponentPop3> openComponentPop3(const QString &address, const QString &password,
                                                            const ComponentWay &way);

    // "pop3s://pop." + domain for the special provider, "pop3://pop." +
    // domain otherwise. Empty when the domain is not a plain host name, so an
    // address cannot reshape the URL.
    static QString baseUrl(const QString &address, const QString &providerDomain);
    // Opens `session` on the server of a base URL: POP3S on 995 for
    // "pop3s://", POP3 with STLS on 110 for "pop3://" (plain only where the
    // policy allows it).
    static OperationResult openBaseUrl(Pop3Session &session, const QString &address, const QString &password,
                                       const QString &baseUrl, Pop3Session::Settings settings);

    // The server's "number uid" lines, each ended by CR LF; empty on failure
    // or for an empty mailbox (`error` then says which).
    static QString listUniqueIds(Pop3Session &session, OperationResult *error = nullptr);

    struct Fetched
    {
        QString text;
        qint64 size = 0;  // bytes received
        QByteArray bytes; // as received
        bool ok = false;
    };
    // Message `number` over the session.
    static Fetched fetchMessage(Pop3Session &session, int number);
    // What a fetched message is handed on as.
    static Fetched fetched(QByteArray bytes);

    static bool isNewMessage(const QString &uid, const QSet<QString> &knownIds);

    // Fetched bytes as text: UTF-8, or the local 8-bit encoding (GB18030
    // under a UTF-8 locale) when they are not valid UTF-8.
    static QString decodeFetchedText(const QByteArray &bytes);

    using ListingEntry = Pop3Session::UidEntry;
    // The listing split at CR LF: the count reported for progress is the
    // number of elements less one (the last line break leaves an empty one).
    static int listingMessageCount(const QString &listing);
    // The entries from the last line back to the first; empty and malformed
    // lines are left out.
    static QList<ListingEntry> listingNewestFirst(const QString &listing);

    static constexpr qint64 MaxMessageBytes = Pop3Session::MaxMessageBytes;
    // Seconds allowed to reach and sign in to the server.
    static constexpr int ConnectSeconds = 30;
};

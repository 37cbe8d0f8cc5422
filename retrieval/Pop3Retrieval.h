#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class ComponentPop3;
class CurlHandle;

// The two ways to an account's POP3 mailbox. Accounts of the special provider
// (Retrieval/TlsProviderDomain) are read over libcurl POP3S from
// "pop." + their domain; every other account through the mail component's
// POP3 object on its own server settings. Both verify certificates against
// the system CAs plus Security/ExtraCaFile and follow MAILCLIENT_CONNECT_TO.
class Pop3Retrieval
{
public:
    // The component way, connected. The object is returned also when the
    // connection failed (its Count() is then 0); an address without "@" is
    // never connected. `implicitTls` is the account's incoming TLS flag:
    // POP3S from the first byte. Without it port 995 still means POP3S and
    // any other port is upgraded with STLS when the server offers it.
    static std::unique_ptr<ComponentPop3> openComponentPop3(const QString &address, const QString &password,
                                                            const QString &server, const QString &port,
                                                            bool implicitTls = false);

    // "pop3s://pop." + domain when the address contains the special
    // provider's domain, "pop3://pop." + domain otherwise. Empty when the
    // domain is not a plain host name, so an address cannot reshape the URL.
    static QString baseUrl(const QString &address);
    static QString baseUrl(const QString &address, const QString &providerDomain);

    // The server's "number uid" lines, each ended by CR LF; empty on failure
    // or for an empty mailbox. `error` (optional) gets libcurl's message on
    // failure. A set `abort` ends the transfer at once.
    static QString listUniqueIds(const QString &address, const QString &password, const QString &baseUrl,
                                 QString *error = nullptr, const std::atomic<bool> *abort = nullptr);

    struct Fetched
    {
        QString text;
        qint64 size = 0;  // bytes received
        QByteArray bytes; // as received
        bool ok = false;
    };

    // Readies a handle for fetchMessage: it joins the process-wide DNS share
    // (300 s cache) and gives up when `abort` becomes set. Call once per run.
    static bool prepareFetchHandle(CurlHandle &handle, const std::atomic<bool> *abort = nullptr);
    // Message `number` over the handle; what arrived is returned also when
    // the transfer failed (the caller treats an empty text as a blank mail).
    static Fetched fetchMessage(CurlHandle &handle, const QString &address, const QString &password,
                                const QString &baseUrl, int number);

    static bool isNewMessage(const QString &uid, const QSet<QString> &knownIds);

    // Fetched bytes as text: UTF-8, or the local 8-bit encoding (GB18030
    // under a UTF-8 locale) when they are not valid UTF-8.
    static QString decodeFetchedText(const QByteArray &bytes);

    struct ListingEntry
    {
        int number = 0;
        QString uid;
    };
    // The listing split at CR LF: the count reported for progress is the
    // number of elements less one (the last line break leaves an empty one).
    static int listingMessageCount(const QString &listing);
    // The entries from the last line back to the first; empty and malformed
    // lines are left out.
    static QList<ListingEntry> listingNewestFirst(const QString &listing);

    // A fetch stops at this size (the component's limit): far above what
    // mail servers accept, low enough that a hostile server cannot exhaust
    // memory.
    static const qint64 MaxMessageBytes;
    // Seconds allowed to reach and sign in to the server.
    static constexpr long ConnectSeconds = 30;
    // A transfer that receives nothing for this long is given up on.
    static constexpr long StallSeconds = 30;
    static constexpr long DnsCacheSeconds = 300;
};

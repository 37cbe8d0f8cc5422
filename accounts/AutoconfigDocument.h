#pragma once

#include "accounts/DiscoveredServer.h"

#include <QByteArray>
#include <QString>

// Reader of a provider's mail configuration document, the XML format ISPs
// publish at autoconfig.<domain>/mail/config-v1.1.xml:
//
//   <clientConfig><emailProvider id="...">
//     <incomingServer type="imap|pop3"><hostname/><port/>
//       <socketType>SSL|STARTTLS|plain</socketType><username/></incomingServer>
//     <outgoingServer type="smtp">...</outgoingServer>
//   </emailProvider></clientConfig>
//
// The document comes from the network: it is read only up to
// MaxDocumentBytes, a document type declaration (and with it any entity) is
// refused, host names must be plain DNS names and ports numbers in range.
// Servers offered only in clear are skipped. IMAP is chosen over POP3
// wherever it is listed; otherwise the first usable server of each kind.
class AutoconfigDocument
{
public:
    // Real documents are a few kilobytes; the largest providers list a
    // dozen servers in under 16 KiB.
    static constexpr int MaxDocumentBytes = 64 * 1024;
    // No real document nests deeper than four levels.
    static constexpr int MaxDepth = 16;

    struct Servers
    {
        DiscoveredServer incoming;
        DiscoveredServer outgoing;
    };

    // Reads `document` for `address` (the placeholders %EMAILADDRESS%,
    // %EMAILLOCALPART% and %EMAILDOMAIN% in usernames are filled from it).
    // Returns false with `error` set when the document is unreadable or
    // names no usable incoming or outgoing server.
    static bool parse(const QByteArray &document, const QString &address, Servers *servers, QString *error = nullptr);
};

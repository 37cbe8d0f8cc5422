#pragma once

#include <QString>

// One mail server as a discovery source named it: what it speaks, where it
// is and how the connection is secured. Servers reached only in clear are
// never offered (a password would cross the network unprotected).
struct DiscoveredServer
{
    enum Protocol { Imap, Pop3, Smtp };
    enum Security {
        ImplicitTls, // TLS from the first byte (993, 995, 465)
        StartTls,    // plain greeting, then STARTTLS/STLS before any login
    };

    Protocol protocol = Imap;
    QString host;
    quint16 port = 0;
    Security security = ImplicitTls;
    // The login name the source gave, placeholders filled in; empty: the
    // address.
    QString username;

    bool isValid() const { return !host.isEmpty() && port != 0; }
    bool operator==(const DiscoveredServer &o) const
    {
        return protocol == o.protocol && host == o.host && port == o.port && security == o.security
            && username == o.username;
    }

    // A host name as DNS spells it (letters, digits, "-", "."), at most
    // 253 characters, no empty label: outside text that names a
    // connection is nothing else.
    static bool isHostName(const QString &host);
};

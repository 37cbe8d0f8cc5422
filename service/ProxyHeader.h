#pragma once

#include <QByteArray>
#include <QHostAddress>

// The PROXY protocol header (versions 1 and 2) that a load balancer puts
// before the client's bytes, naming the client it accepted. The parser only
// takes bytes; the caller reads the socket, and trusts the result only for
// connections from a trusted proxy.
class ProxyHeader
{
public:
    enum Status {
        Incomplete, // more bytes are needed
        Complete,   // a whole header; `consumed` bytes of it
        Invalid,    // not a PROXY header, or a broken one: close the connection
    };

    // Version 1 lines are at most 107 bytes with their CRLF.
    static constexpr int MaxV1Length = 107;
    // Version 2 may carry TLVs after the addresses; a balancer sends a few
    // dozen bytes of them. More is refused rather than buffered.
    static constexpr int MaxV2Length = 16 + 512;

    Status status = Incomplete;
    int consumed = 0;
    // The client's address; null for a LOCAL (v2) or UNKNOWN (v1) header,
    // where the connection's own peer stands.
    QHostAddress source;
    quint16 sourcePort = 0;

    // Reads the start of a connection's bytes.
    static ProxyHeader parse(const QByteArray &data);

private:
    static ProxyHeader parseV1(const QByteArray &data);
    static ProxyHeader parseV2(const QByteArray &data);
};

#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Blocking DNS queries for SRV, MX and A records through glibc's resolver
// (libresolv), for the server discovery's worker thread. By default the
// system's resolver configuration holds; a nameserver (IPv4 address and
// port) handed in replaces it, which is how tests reach a DNS server of
// their own on an unprivileged loopback port.
//
// An answer counts as validated only when the resolver set the AD bit and
// the resolver is trusted to do so: with the system configuration that is
// the "trust-ad" option of resolv.conf (glibc clears the bit otherwise); a
// nameserver handed in is trusted by whoever handed it in.
class DnsResolver
{
public:
    struct Options
    {
        QString nameserver; // empty: the system's resolvers
        quint16 port = 53;
        int timeoutMs = 5000; // per attempt, rounded up to whole seconds
        int attempts = 2;
    };

    struct Srv
    {
        quint16 priority = 0;
        quint16 weight = 0;
        quint16 port = 0;
        QString target; // "." : the service is not offered
    };
    struct Mx
    {
        quint16 preference = 0;
        QString host;
    };
    struct Answer
    {
        OperationResult result;     // Ok also when the name has no such records
        bool authenticated = false; // AD bit set by a trusted resolver
        QList<Srv> srv;
        QList<Mx> mx;               // lowest preference first
        QStringList addresses;      // A records, dotted quads
    };

    enum Type { TypeA = 1, TypeMx = 15, TypeSrv = 33 };

    DnsResolver() = default;
    explicit DnsResolver(const Options &options) : m_options(options) {}

    Answer query(const QString &name, Type type) const;

    // Reads a DNS response message; false when it is not one. Answer records
    // of other types are passed over.
    static bool parseMessage(const QByteArray &message, Type type, Answer *answer);
    // RFC 2782 order: lowest priority first, within one priority a weighted
    // random pick. A lone "." record leaves the list empty.
    static QList<Srv> ordered(QList<Srv> records);

private:
    Options m_options;
};

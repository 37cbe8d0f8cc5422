/*
 * Sends one blocking DNS query through libresolv's per-call resolver state and turns the reply
 * into an Answer. query sets up the state and may point it at a single given IPv4 nameserver. It
 * asks for DNSSEC so that the AD bit can come back, then hands the raw reply to parseMessage.
 * parseMessage keeps only answer records of the requested type in class IN. ordered works
 * separately on SRV records, arranging them by priority and weighted random choice.
 */
#include "accounts/DnsResolver.h"

#include <QRandomGenerator>

#include <algorithm>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

namespace {

// A DNS message over UDP or TCP is at most 64 KiB.
constexpr int MaxMessageBytes = 65535;

QString typeName(DnsResolver::Type type)
{
    switch (type) {
    case DnsResolver::TypeA: return QStringLiteral("A");
    case DnsResolver::TypeMx: return QStringLiteral("MX");
    case DnsResolver::TypeSrv: return QStringLiteral("SRV");
    }
    return QString();
}

// The root name expands to an empty string and is returned as ".", so it stays apart from a failed
// expansion, which returns empty.
QString expand(const ns_msg &msg, const unsigned char *at)
{
    char name[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, name, sizeof name) < 0)
        return QString();
    const QString text = QString::fromLatin1(name).toLower();
    return text.isEmpty() ? QStringLiteral(".") : text;
}

} // namespace

bool DnsResolver::parseMessage(const QByteArray &message, Type type, Answer *answer)
{
    ns_msg msg;
    if (message.size() > MaxMessageBytes
        || ns_initparse(reinterpret_cast<const unsigned char *>(message.constData()), message.size(), &msg) < 0)
        return false;
    // The flag is taken as the resolver reports it; whether it is trusted depends on the
    // RES_TRUSTAD setting made in query.
    answer->authenticated = ns_msg_getflag(msg, ns_f_ad);
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0)
            return false;
        if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in)
            continue;
        const unsigned char *data = ns_rr_rdata(rr);
        const int length = ns_rr_rdlen(rr);
        if (type == TypeA) {
            // Records whose data is too short for their type are skipped rather than failing the
            // message. An A record must be exactly 4 bytes. MX needs a 2-byte preference plus a
            // name byte, and SRV needs 6 bytes of numbers plus one.
            if (length != 4)
                continue;
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, data, text, sizeof text))
                answer->addresses.append(QString::fromLatin1(text));
        } else if (type == TypeMx) {
            if (length < 3)
                continue;
            Mx mx;
            mx.preference = ns_get16(data);
            mx.host = expand(msg, data + 2);
            if (!mx.host.isEmpty())
                answer->mx.append(mx);
        } else if (type == TypeSrv) {
            if (length < 7)
                continue;
            Srv srv;
            srv.priority = ns_get16(data);
            srv.weight = ns_get16(data + 2);
            srv.port = ns_get16(data + 4);
            srv.target = expand(msg, data + 6);
            if (!srv.target.isEmpty())
                answer->srv.append(srv);
        }
    }
    // The stable sort keeps records of equal preference in the order the server sent them.
    std::stable_sort(answer->mx.begin(), answer->mx.end(),
                     [](const Mx &a, const Mx &b) { return a.preference < b.preference; });
    return true;
}

DnsResolver::Answer DnsResolver::query(const QString &name, Type type) const
{
    Answer answer;
    const QString operation = QStringLiteral("DNS %1 query for %2").arg(typeName(type), name);
    // A zeroed state per call keeps concurrent queries apart and reads the current resolver
    // configuration.
    struct __res_state state = {};
    if (res_ninit(&state) != 0) {
        answer.result = OperationResult::failure(OperationResult::CannotConnect, operation,
                                                 QStringLiteral("no resolver configuration"));
        return answer;
    }
    if (!m_options.nameserver.isEmpty()) {
        sockaddr_in server = {};
        server.sin_family = AF_INET;
        server.sin_port = htons(m_options.port);
        if (inet_pton(AF_INET, m_options.nameserver.toLatin1().constData(), &server.sin_addr) != 1) {
            res_nclose(&state);
            answer.result = OperationResult::failure(OperationResult::InvalidInput, operation,
                                                     QStringLiteral("bad nameserver %1").arg(m_options.nameserver));
            return answer;
        }
        // The given server becomes the only one asked, and RES_TRUSTAD lets its AD bit through.
        state.nsaddr_list[0] = server;
        state.nscount = 1;
        state.options |= RES_TRUSTAD;
    }
    // Seconds per attempt, rounded up: 5000 ms gives 5, 1500 ms gives 2, and 0 still gives 1.
    state.retrans = std::max(1, (m_options.timeoutMs + 999) / 1000);
    state.retry = std::max(1, m_options.attempts);
    // The AD bit is only answered to a query that asks for it.
    state.options |= RES_USE_EDNS0 | RES_USE_DNSSEC;

    QByteArray buffer(MaxMessageBytes, Qt::Uninitialized);
    const int length = res_nquery(&state, name.toLatin1().constData(), ns_c_in, type,
                                  reinterpret_cast<unsigned char *>(buffer.data()), buffer.size());
    // The error code is read before res_nclose releases the state.
    const int herrno = state.res_h_errno;
    res_nclose(&state);
    if (length < 0) {
        // No such name or no such records is an answer; anything else is not.
        if (herrno == HOST_NOT_FOUND || herrno == NO_DATA)
            return answer;
        answer.result = OperationResult::failure(OperationResult::TimedOut, operation,
                                                 QStringLiteral("no answer (%1)").arg(QString::fromLatin1(hstrerror(herrno))));
        return answer;
    }
    // The length is clamped, so a reply reported longer than the buffer is parsed only as far as
    // it was stored.
    if (!parseMessage(buffer.left(std::min(length, int(buffer.size()))), type, &answer))
        answer.result = OperationResult::failure(OperationResult::ProtocolError, operation,
                                                 QStringLiteral("malformed answer"));
    return answer;
}

QList<DnsResolver::Srv> DnsResolver::ordered(QList<Srv> records)
{
    // A lone "." means the service is explicitly not offered. Among several records, "." targets
    // and port 0 entries are simply dropped below.
    if (records.size() == 1 && records.first().target == QLatin1String("."))
        return {};
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const Srv &s) { return s.target == QLatin1String(".") || s.port == 0; }),
                  records.end());
    std::stable_sort(records.begin(), records.end(),
                     [](const Srv &a, const Srv &b) { return a.priority < b.priority; });
    QList<Srv> result;
    while (!records.isEmpty()) {
        // The list is sorted by priority, so each pass takes one whole priority group from the
        // front.
        const quint16 priority = records.first().priority;
        QList<Srv> group;
        while (!records.isEmpty() && records.first().priority == priority)
            group.append(records.takeFirst());
        while (!group.isEmpty()) {
            quint32 total = 0;
            for (const Srv &s : group)
                total += s.weight;
            // When every weight in the group is 0, pick stays 0 and the group comes out in its
            // sorted order.
            int pick = 0;
            if (total > 0) {
                // Weight 0 records keep a small chance, as RFC 2782 asks.
                quint32 r = QRandomGenerator::global()->bounded(total + 1);
                // The first record whose running sum reaches r is taken. With weights 0 and 10, r
                // = 0 picks the weight-0 record, a 1 in 11 chance.
                quint32 running = 0;
                for (pick = 0; pick < group.size(); ++pick) {
                    running += group.at(pick).weight;
                    if (running >= r)
                        break;
                }
                pick = std::min(pick, int(group.size()) - 1);
            }
            result.append(group.takeAt(pick));
        }
    }
    return result;
}

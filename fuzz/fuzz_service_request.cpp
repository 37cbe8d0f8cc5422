// The service's request handling apart from the network: query parsing
// and dispatch on path, query and Authorization header, against a store in
// memory, and the client address read from X-Forwarded-For (a proxy's
// header, so outside input too). Fields are separated by NUL bytes.
#include "FuzzSupport.h"
#include "service/CodeSender.h"
#include "service/MasterKey.h"
#include "service/RequestQuery.h"
#include "service/ServiceConfig.h"
#include "service/ServiceReply.h"
#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

#include <cstdio>
#include <cstdlib>

static ServiceServer *server;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    qputenv("QT_LOGGING_RULES", "*=false");
    auto *store = new ServiceStore;
    QString problem;
    if (!store->open(QStringLiteral("sqlite::memory:"), QStringLiteral("fuzz"), &problem) || !store->migrate(&problem)) {
        fprintf(stderr, "store: %s\n", qPrintable(problem));
        abort();
    }
    ServiceConfig config;
    auto *sender = new CodeSender(config);
    server = new ServiceServer(config, MasterKey::fromBytes(QByteArray(MasterKey::Size, 'k')), store, sender);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> f = fuzzFields(data, size, 4);
    // Both loopback peers are trusted, so the header is read hop by hop.
    static const QList<QHostAddress> proxies{QHostAddress::LocalHost, QHostAddress::LocalHostIPv6};
    (void)ServiceServer::clientAddress(QHostAddress::LocalHost, f[3], proxies);
    (void)ServiceServer::clientAddress(QHostAddress::LocalHostIPv6, f[3], proxies);
    RequestQuery query;
    query.parse(f[1]);
    QByteArray decoded;
    RequestQuery::percentDecode(f[1], &decoded);
    (void)server->dispatch(f[0], f[1], f[2]);
    return 0;
}

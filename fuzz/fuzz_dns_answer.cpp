// Reading SRV, MX and A records out of a DNS response message.
#include "FuzzSupport.h"
#include "accounts/DiscoveredServer.h"
#include "accounts/DnsResolver.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray message = fuzzBytes(data, size);
    for (const DnsResolver::Type type : {DnsResolver::TypeA, DnsResolver::TypeMx, DnsResolver::TypeSrv}) {
        DnsResolver::Answer answer;
        if (DnsResolver::parseMessage(message, type, &answer))
            DnsResolver::ordered(answer.srv);
    }
    return 0;
}

// The reader of providers' mail configuration documents, fetched from the
// network when an account is set up from its address.
#include "FuzzSupport.h"
#include "accounts/AutoconfigDocument.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AutoconfigDocument::Servers servers;
    if (AutoconfigDocument::parse(fuzzBytes(data, size), QStringLiteral("user@example.org"), &servers)) {
        // Whatever is accepted names a connection that can be made.
        if (!DiscoveredServer::isHostName(servers.incoming.host) || servers.incoming.port == 0
            || !DiscoveredServer::isHostName(servers.outgoing.host) || servers.outgoing.port == 0)
            abort();
    }
    return 0;
}

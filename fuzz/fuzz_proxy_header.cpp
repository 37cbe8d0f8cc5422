// The PROXY protocol header reader on arbitrary bytes: a trusted proxy's
// bytes, but a proxy can be buggy and its client's bytes follow at once.
#include "FuzzSupport.h"
#include "service/ProxyHeader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const ProxyHeader header = ProxyHeader::parse(bytes);
    if (header.status == ProxyHeader::Complete) {
        // A header never claims bytes it was not given, and reads the same
        // from exactly its own bytes.
        if (header.consumed <= 0 || header.consumed > bytes.size() || header.consumed > ProxyHeader::MaxV2Length)
            abort();
        const ProxyHeader again = ProxyHeader::parse(bytes.left(header.consumed));
        if (again.status != ProxyHeader::Complete || again.consumed != header.consumed || again.source != header.source
            || again.sourcePort != header.sourcePort)
            abort();
    }
    // Waiting for more is bounded: a reader would otherwise buffer forever.
    if (header.status == ProxyHeader::Incomplete && bytes.size() >= ProxyHeader::MaxV2Length)
        abort();
    return 0;
}

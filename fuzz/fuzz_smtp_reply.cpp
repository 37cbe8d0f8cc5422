// The SMTP client's reply reader on a stream of server bytes.
#include "FuzzSupport.h"
#include "compose/SmtpClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer = fuzzBytes(data, size);
    QStringList lines;
    int code = 0;
    while (SmtpClient::takeReply(buffer, &lines, &code)) {
        // A reply is never empty and always shortens the stream.
        if (lines.isEmpty() || code < 0 || code > 999)
            abort();
    }
    return 0;
}

// The POP3 engine's readers: UIDL and LIST listings and multi-line bodies, the
// latter fed in pieces as the network would.
#include "FuzzSupport.h"
#include "component/Pop3Session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    for (const Pop3Session::UidEntry &entry : Pop3Session::parseUidl(input)) {
        if (entry.number < 1 || entry.uid.isEmpty())
            abort();
    }
    const QHash<int, qint64> sizes = Pop3Session::parseList(input);
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        if (it.key() < 1 || it.value() < 0)
            abort();
    }

    // Bodies one after another, the stream arriving in chunks whose size
    // the first byte picks.
    const qsizetype step = size ? qsizetype(data[0] % 16) + 1 : 1;
    QByteArray buffer;
    qsizetype pos = 0;
    qsizetype from = 0;
    for (qsizetype at = 0; at < input.size(); at += step) {
        buffer.append(input.mid(at, step));
        QByteArray body;
        while (Pop3Session::takeMultiLine(buffer, &pos, from, &body)) {
            if (pos > buffer.size() || body.size() > buffer.size())
                abort();
            from = pos;
        }
        from = qMax(pos, buffer.size() - 3);
    }
    return 0;
}

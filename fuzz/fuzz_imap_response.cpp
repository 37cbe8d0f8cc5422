// The IMAP response parser on arbitrary server bytes, fed in chunks whose
// size the first byte picks, with a small literal limit so the limit's
// paths are reached: it must give responses or one error, never read past
// its buffer or hold more than it was fed. The last value of each response
// (where VANISHED keeps its uid set) goes through the uid-set reader too.
#include "FuzzSupport.h"
#include "imap/ImapResponseParser.h"
#include "imap/ImapUidSet.h"

#include <cstdlib>

namespace {

void walk(const ImapValue &v, int depth)
{
    if (depth > ImapResponseParser::MaxDepth + 1)
        abort();
    for (const ImapValue &i : v.items)
        walk(i, depth + 1);
    (void)v.find("UID");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const qsizetype step = size ? qsizetype(data[0] % 32) + 1 : 1;
    ImapResponseParser parser(4096);
    qint64 fed = 0;
    for (qsizetype at = 0; at < input.size(); at += step) {
        const QByteArray chunk = input.mid(at, step);
        parser.feed(chunk);
        fed += chunk.size();
        ImapResponse r;
        for (;;) {
            const ImapResponseParser::Result got = parser.next(&r);
            if (got == ImapResponseParser::Result::Error) {
                if (parser.error().isEmpty())
                    abort();
                return 0;
            }
            if (got == ImapResponseParser::Result::NeedMore)
                break;
            for (const ImapValue &v : r.values)
                walk(v, 1);
            (void)r.keyword();
            (void)r.number();
            // A VANISHED set, or any last atom read as one, stays ranges.
            if (!r.values.isEmpty()) {
                ImapUidSet set;
                if (set.parse(r.values.last().text) == set.isEmpty())
                    abort();
                (void)set.contains(ImapUidSet::MaxUid);
            }
        }
        if (parser.pending() > fed)
            abort();
    }
    return 0;
}

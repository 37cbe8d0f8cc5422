/*
 * Reads and writes IMAP UID sets as closed ranges. parse turns "3:5,9" into the pairs 3–5 and 9–9,
 * contains scans those pairs, and format builds the text back from a plain list of UIDs. Ranges
 * are never merged, so overlaps stay and only lengthen the scan.
 */
#include "imap/ImapUidSet.h"

#include <algorithm>

namespace {

bool readUid(const QByteArray &text, qint64 *uid)
{
    if (text == "*") {
        *uid = ImapUidSet::MaxUid;
        return true;
    }
    // Ten digits is the most a 32-bit UID needs, so toLongLong cannot overflow before the range
    // check below.
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *uid = text.toLongLong();
    return *uid >= 1 && *uid <= ImapUidSet::MaxUid;
}

} // namespace

bool ImapUidSet::parse(const QByteArray &text)
{
    m_ranges.clear();
    if (text.isEmpty())
        return false;
    for (const QByteArray &part : text.split(',')) {
        const qsizetype colon = part.indexOf(':');
        qint64 from = 0;
        qint64 to = 0;
        // A part without a colon is one UID read into both ends; "*" alone gives MaxUid:MaxUid.
        const bool ok = colon < 0 ? readUid(part, &from) && readUid(part, &to)
                                  : readUid(part.left(colon), &from) && readUid(part.mid(colon + 1), &to);
        if (!ok) {
            m_ranges.clear();
            return false;
        }
        // "7:3" is the same set as "3:7".
        m_ranges.append({qMin(from, to), qMax(from, to)});
    }
    return true;
}

QByteArray ImapUidSet::format(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end());
    QByteArray out;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        // The run grows while the next UID is the same or one more, so repeats fold in: 5,3,4,4,9
        // sorts to 3,4,4,5,9 and comes out as "3:5,9".
        while (j + 1 < uids.size() && uids.at(j + 1) <= uids.at(j) + 1)
            ++j;
        if (!out.isEmpty())
            out.append(',');
        out.append(QByteArray::number(uids.at(i)));
        if (uids.at(j) != uids.at(i))
            out.append(':').append(QByteArray::number(uids.at(j)));
        i = j + 1;
    }
    return out;
}

bool ImapUidSet::contains(qint64 uid) const
{
    return std::any_of(m_ranges.cbegin(), m_ranges.cend(),
                       [uid](const QPair<qint64, qint64> &r) { return uid >= r.first && uid <= r.second; });
}

void ImapUidSet::unite(const ImapUidSet &other)
{
    // Overlapping ranges are appended as they are; contains still answers correctly.
    m_ranges.append(other.m_ranges);
}

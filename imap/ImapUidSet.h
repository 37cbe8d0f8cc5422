#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// A set of UIDs in IMAP's sequence-set form ("1:4,7,9:12"), kept as ranges:
// a server's "1:4294967295" is two numbers here, never four billion.
class ImapUidSet
{
public:
    // UIDs are 32-bit and never 0.
    static constexpr qint64 MaxUid = 4294967295LL;

    ImapUidSet() = default;

    // Reads a set as a server writes it (VANISHED, COPYUID); "*" stands for
    // MaxUid. False, and the set left empty, on anything else.
    bool parse(const QByteArray &text);
    // The shortest form of `uids` (any order, repeats allowed).
    static QByteArray format(QList<qint64> uids);

    bool contains(qint64 uid) const;
    bool isEmpty() const { return m_ranges.isEmpty(); }
    void unite(const ImapUidSet &other);

private:
    QList<QPair<qint64, qint64>> m_ranges;
};

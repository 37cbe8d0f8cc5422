#pragma once

#include "imap/ImapResponse.h"

#include <QByteArray>
#include <QString>

// Splits the bytes an IMAP server sends into complete responses. It never
// reads a socket: the session (and the tests and the fuzzer) feed it bytes
// and take responses out.
//
// Literals ({n} and ~{n}) are read by their announced size, so a literal
// holding CR LF, parentheses or quotes is just bytes. Hostile input ends in
// Error with a reason, never in unbounded memory or recursion:
//   - a literal announced above the literal limit is refused as soon as its
//     announcement is read, before any of its bytes are buffered;
//   - the bytes of one response outside its literals are bounded
//     (MaxLineBytes), so an endless line or a flood of tiny literals stops;
//   - lists nest at most MaxDepth deep; an unbalanced ")" is refused.
// After an Error the parser stays failed; the connection is not in step.
class ImapResponseParser
{
public:
    // A message fetched whole is one literal: far above what mail servers
    // take (tens of MiB), low enough that an announced 2 GiB is refused.
    static constexpr qint64 DefaultMaxLiteralBytes = 256LL * 1024 * 1024;
    // A SEARCH or FETCH answer for tens of thousands of messages fits in a
    // few hundred KiB; the session asks in chunks well below this.
    static constexpr qint64 MaxLineBytes = 4LL * 1024 * 1024;
    // Real responses nest three or four deep (BODYSTRUCTURE of multiparts
    // somewhat more); recursion stays far from the stack's end.
    static constexpr int MaxDepth = 32;

    enum class Result { NeedMore, Response, Error };

    explicit ImapResponseParser(qint64 maxLiteralBytes = DefaultMaxLiteralBytes);

    void feed(const QByteArray &bytes);
    // Takes the next complete response into `response`.
    Result next(ImapResponse *response);
    // Why the last next() gave Error.
    QString error() const { return m_error; }
    bool failed() const { return !m_error.isEmpty(); }
    // Bytes fed and not yet taken as a response.
    qint64 pending() const { return m_buffer.size() - m_start; }

private:
    enum class Step { Done, Incomplete, Fail };
    Step parse(ImapResponse *response, qsizetype *end);
    Step parseValues(qsizetype *p, QList<ImapValue> *out, int depth, bool inList, qint64 *literalBytes);
    Step parseStatus(qsizetype p, ImapResponse *response, qsizetype *end);
    Step fail(const QString &why);

    QByteArray m_buffer;
    qsizetype m_start = 0;
    // Nothing is tried again before the buffer reaches this size: a large
    // literal arriving in many reads is not parsed again for each.
    qsizetype m_needUntil = 0;
    qint64 m_maxLiteralBytes;
    QString m_error;
};

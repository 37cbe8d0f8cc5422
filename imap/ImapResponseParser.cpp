/*
 * Incremental IMAP response parser: feed() appends bytes to one buffer and next() extracts one
 * response starting at m_start. parse() reads the tag, hands status responses to parseStatus() and
 * data to the recursive parseValues(). When bytes are missing, m_needUntil records the buffer size
 * the next attempt needs, so next() does not parse again before they arrive. An error is kept and
 * every later next() returns Error.
 */
#include "imap/ImapResponseParser.h"

namespace {

bool isAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Excludes control bytes, space, DEL and ( ) { " % ]; '[' is an atom byte. parseValues()
    // accepts '%' and ']' in atoms on its own.
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != '%' && c != ']';
}

} // namespace

ImapResponseParser::ImapResponseParser(qint64 maxLiteralBytes)
    : m_maxLiteralBytes(maxLiteralBytes)
{
}

void ImapResponseParser::feed(const QByteArray &bytes)
{
    // Compacts only once the consumed prefix is at least half the buffer. Example: size 100,
    // m_start 60, m_needUntil 150 gives a 40-byte buffer, m_start 0 and m_needUntil 90.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_needUntil = qMax<qsizetype>(0, m_needUntil - m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

ImapResponseParser::Step ImapResponseParser::fail(const QString &why)
{
    m_error = why;
    return Step::Fail;
}

ImapResponseParser::Result ImapResponseParser::next(ImapResponse *response)
{
    if (failed())
        return Result::Error;
    // Either a previous attempt asked for more bytes than are here, or everything fed has been
    // consumed.
    if (m_buffer.size() < m_needUntil || m_start >= m_buffer.size())
        return Result::NeedMore;
    *response = ImapResponse();
    qsizetype end = 0;
    switch (parse(response, &end)) {
    // Only a complete response moves m_start; an incomplete one is parsed again from the same
    // start once more bytes arrive.
    case Step::Done:
        m_start = end;
        m_needUntil = 0;
        return Result::Response;
    case Step::Incomplete:
        return Result::NeedMore;
    case Step::Fail:
        break;
    }
    return Result::Error;
}

ImapResponseParser::Step ImapResponseParser::parse(ImapResponse *response, qsizetype *end)
{
    const QByteArray &b = m_buffer;
    qsizetype p = m_start;
    const qsizetype space = b.indexOf(' ', p);
    const qsizetype firstEol = b.indexOf('\n', p);
    // The tag ends at the first space; no space before the line end means no tag.
    if (space < 0 || (firstEol >= 0 && firstEol < space)) {
        // "+" alone on its line is a valid continuation; anything else
        // without a space is not a response.
        if (firstEol >= 0 && b.at(p) == '+') {
            response->type = ImapResponse::Type::Continuation;
            *end = firstEol + 1;
            return Step::Done;
        }
        if (firstEol >= 0)
            return fail(QStringLiteral("malformed response line"));
        if (b.size() - m_start > MaxLineBytes)
            return fail(QStringLiteral("response line longer than %1 bytes").arg(MaxLineBytes));
        // size + 1: the next attempt waits for at least one more byte.
        m_needUntil = b.size() + 1;
        return Step::Incomplete;
    }
    const QByteArray tag = b.mid(p, space - p);
    p = space + 1;
    if (tag == "+") {
        response->type = ImapResponse::Type::Continuation;
        const qsizetype eol = b.indexOf('\n', p);
        if (eol < 0) {
            if (b.size() - m_start > MaxLineBytes)
                return fail(QStringLiteral("continuation line longer than %1 bytes").arg(MaxLineBytes));
            m_needUntil = b.size() + 1;
            return Step::Incomplete;
        }
        response->text = b.mid(p, eol - p).trimmed();
        *end = eol + 1;
        return Step::Done;
    }
    if (tag == "*") {
        response->type = ImapResponse::Type::Untagged;
    } else {
        for (char c : tag) {
            // A tag is made of atom bytes and may not contain '+', which would read as a
            // continuation.
            if (!isAtomChar(c) || c == '+')
                return fail(QStringLiteral("malformed tag"));
        }
        response->type = ImapResponse::Type::Tagged;
        response->tag = tag;
    }
    // A status response's text is free text, never tokenised.
    const qsizetype wordEnd = [&] {
        qsizetype e = p;
        while (e < b.size() && isAtomChar(b.at(e)))
            ++e;
        return e;
    }();
    // A word that reaches the end of the buffer might still continue, so its kind cannot be
    // decided yet.
    if (wordEnd >= b.size()) {
        if (b.size() - m_start > MaxLineBytes)
            return fail(QStringLiteral("response line longer than %1 bytes").arg(MaxLineBytes));
        m_needUntil = b.size() + 1;
        return Step::Incomplete;
    }
    {
        const QByteArray word = b.mid(p, wordEnd - p).toUpper();
        // Matched in upper case, so "ok" and "Ok" are status responses too.
        if (word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH") {
            response->status = word;
            return parseStatus(wordEnd, response, end);
        }
    }
    if (response->type == ImapResponse::Type::Tagged)
        return fail(QStringLiteral("tagged response without a status"));
    qint64 literalBytes = 0;
    // literalBytes counts the bytes of literals, so MaxLineBytes limits only the text outside them
    // while literals are bounded by m_maxLiteralBytes.
    const Step step = parseValues(&p, &response->values, 0, false, &literalBytes);
    // Checked while still incomplete as well, so a sender that never ends the line cannot grow the
    // buffer past the limit.
    if (step == Step::Incomplete && !failed() && b.size() - m_start - literalBytes > MaxLineBytes)
        return fail(QStringLiteral("response longer than %1 bytes outside its literals").arg(MaxLineBytes));
    if (step != Step::Done)
        return step;
    if (p - m_start - literalBytes > MaxLineBytes)
        return fail(QStringLiteral("response longer than %1 bytes outside its literals").arg(MaxLineBytes));
    *end = p;
    return Step::Done;
}

ImapResponseParser::Step ImapResponseParser::parseStatus(qsizetype p, ImapResponse *response, qsizetype *end)
{
    const QByteArray &b = m_buffer;
    const qsizetype eol = b.indexOf('\n', p);
    if (eol < 0) {
        if (b.size() - m_start > MaxLineBytes)
            return fail(QStringLiteral("status line longer than %1 bytes").arg(MaxLineBytes));
        m_needUntil = b.size() + 1;
        return Step::Incomplete;
    }
    if (eol - m_start > MaxLineBytes)
        return fail(QStringLiteral("status line longer than %1 bytes").arg(MaxLineBytes));
    // The text runs to the LF, without a trailing CR. Example: "* OK [UIDVALIDITY 1234] Ready"
    // gives code "UIDVALIDITY 1234" and text "Ready".
    QByteArray rest = b.mid(p, eol - p);
    if (rest.endsWith('\r'))
        rest.chop(1);
    rest = rest.trimmed();
    if (rest.startsWith('[')) {
        // The first "]" closes the code; nothing nested inside the brackets is considered.
        const qsizetype close = rest.indexOf(']');
        if (close < 0)
            return fail(QStringLiteral("response code without \"]\""));
        response->code = rest.mid(1, close - 1);
        rest = rest.mid(close + 1).trimmed();
    }
    response->text = rest;
    *end = eol + 1;
    return Step::Done;
}

ImapResponseParser::Step ImapResponseParser::parseValues(qsizetype *pp, QList<ImapValue> *out, int depth, bool inList,
                                                         qint64 *literalBytes)
{
    if (depth > MaxDepth)
        return fail(QStringLiteral("lists nested deeper than %1").arg(MaxDepth));
    const QByteArray &b = m_buffer;
    qsizetype p = *pp;
    // A value cut off at the end of the buffer always needs the whole response parsed again, so
    // one more byte is the least worth waiting for.
    const auto incomplete = [&] {
        m_needUntil = b.size() + 1;
        return Step::Incomplete;
    };
    for (;;) {
        if (p >= b.size())
            return incomplete();
        const char c = b.at(p);
        if (c == ' ') {
            ++p;
            continue;
        }
        // Only the top level may end at the line end, which also ends the response. A CR must be
        // followed by LF.
        if (c == '\r' || c == '\n') {
            if (inList)
                return fail(QStringLiteral("line ends inside a list"));
            if (c == '\r') {
                if (p + 1 >= b.size())
                    return incomplete();
                if (b.at(p + 1) != '\n')
                    return fail(QStringLiteral("bare CR in a response"));
                ++p;
            }
            *pp = p + 1;
            return Step::Done;
        }
        if (c == ')') {
            if (!inList)
                return fail(QStringLiteral("unbalanced \")\""));
            *pp = p + 1;
            return Step::Done;
        }
        if (c == '(') {
            ImapValue list;
            list.kind = ImapValue::Kind::List;
            ++p;
            // The nested call consumes up to and including the list's ")", sharing literalBytes
            // with the top level.
            const Step step = parseValues(&p, &list.items, depth + 1, true, literalBytes);
            if (step != Step::Done)
                return step;
            out->append(std::move(list));
            continue;
        }
        if (c == '"') {
            ImapValue value;
            value.kind = ImapValue::Kind::String;
            ++p;
            for (;;) {
                if (p >= b.size())
                    return incomplete();
                const char q = b.at(p);
                if (q == '"')
                    break;
                if (q == '\r' || q == '\n')
                    return fail(QStringLiteral("line ends inside a quoted string"));
                if (q == '\\') {
                    if (p + 1 >= b.size())
                        return incomplete();
                    ++p;
                }
                value.text.append(b.at(p));
                ++p;
            }
            ++p;
            out->append(std::move(value));
            continue;
        }
        // Accepts {n} and ~{n}, with an optional '+' before the brace, then an optional CR and a
        // required LF, followed by exactly n bytes. Example: "{5}\r\nhello" gives the string
        // "hello" and adds 5 to literalBytes.
        if (c == '{' || (c == '~' && p + 1 < b.size() && b.at(p + 1) == '{')) {
            qsizetype q = p + (c == '~' ? 2 : 1);
            qint64 size = 0;
            qsizetype digits = 0;
            while (q < b.size() && b.at(q) >= '0' && b.at(q) <= '9') {
                // Checked before it grows: a 30-digit size must not overflow.
                size = size * 10 + (b.at(q) - '0');
                ++digits;
                ++q;
                if (size > m_maxLiteralBytes)
                    return fail(QStringLiteral("literal of more than %1 bytes announced").arg(m_maxLiteralBytes));
            }
            if (q >= b.size())
                return incomplete();
            if (digits == 0)
                return fail(QStringLiteral("literal without a size"));
            if (b.at(q) == '+')
                ++q;
            if (q >= b.size())
                return incomplete();
            if (b.at(q) != '}')
                return fail(QStringLiteral("malformed literal size"));
            ++q;
            if (q < b.size() && b.at(q) == '\r')
                ++q;
            if (q >= b.size())
                return incomplete();
            if (b.at(q) != '\n')
                return fail(QStringLiteral("literal size not followed by a line end"));
            ++q;
            if (b.size() - q < size) {
                // m_needUntil is set to the end of the literal, so next() waits until all its
                // bytes have arrived instead of parsing again after each chunk.
                m_needUntil = q + size;
                return Step::Incomplete;
            }
            ImapValue value;
            value.kind = ImapValue::Kind::String;
            value.text = b.mid(q, size);
            *literalBytes += size;
            p = q + size;
            out->append(std::move(value));
            continue;
        }
        if (!isAtomChar(c) && c != '%' && c != ']')
            return fail(QStringLiteral("unexpected byte 0x%1 in a response").arg(int(static_cast<unsigned char>(c)), 2, 16,
                                                                                QLatin1Char('0')));
        // An atom; a section such as BODY[HEADER.FIELDS (DATE FROM)] keeps
        // its brackets, spaces and parentheses.
        ImapValue value;
        const qsizetype from = p;
        // Inside brackets any byte but a line end belongs to the atom; a "]" at depth 0 ends it.
        int bracket = 0;
        while (p < b.size()) {
            const char a = b.at(p);
            if (a == '[') {
                ++bracket;
            } else if (a == ']') {
                if (bracket == 0)
                    break;
                --bracket;
            } else if (bracket == 0 && !isAtomChar(a) && a != '%') {
                break;
            } else if (bracket > 0 && (a == '\r' || a == '\n')) {
                return fail(QStringLiteral("line ends inside a section"));
            }
            ++p;
        }
        // An atom reaching the buffer end might continue, so it is not taken yet.
        if (p >= b.size())
            return incomplete();
        if (p == from) {
            // A stray "]" outside any section.
            return fail(QStringLiteral("unexpected \"]\" in a response"));
        }
        value.text = b.mid(from, p - from);
        // Only an unquoted NIL, matched without letter case, becomes Nil; a quoted "NIL" stays a
        // String.
        if (value.text.compare("NIL", Qt::CaseInsensitive) == 0) {
            value.kind = ImapValue::Kind::Nil;
            value.text.clear();
        }
        out->append(std::move(value));
    }
}

/*
 * Decodes and encodes mail header text: RFC 2047 encoded words, display names, address lists and
 * MIME parameters. decodeText is the core reader. It walks the unfolded text with nextWord,
 * collects the bytes of adjacent same-charset words into one run, and converts that run once
 * through MailCharset. decodePhrase and parseAddressList strip quoting and comments and then call
 * it. parameter rebuilds RFC 2231 values, percent-decoding extended pieces, and also ends in
 * MailCharset or decodeText. On the writing side, oneLine and needsWords decide whether text stays
 * plain ASCII. Otherwise encodedWords cuts it into folded words no longer than the line limits
 * allow.
 */
#include "component/MailHeaderCodec.h"

#include "component/MailCharset.h"

#include <QMap>

namespace {

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Used on addresses, where a fold may fall inside the address; every blank goes, not only the
// fold's.
QByteArray withoutWhite(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text)
        if (!isWhite(c))
            out += c;
    return out;
}

// Only the line breaks are deleted. The blank that starts each continuation line stays, so "a\r\n
// b" becomes "a b". Lone CR or LF are removed as well.
QByteArray unfold(QByteArray raw)
{
    raw.replace("\r\n", "");
    raw.replace('\n', "");
    raw.replace('\r', "");
    return raw;
}

// -1 marks a character that is not a hex digit; both cases of A to F are accepted.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "_" stands for a space and "=XY" for the byte with hex value XY. An "=" not followed by two hex
// digits is kept as it is, so "=C3=A9_x" gives the bytes C3 A9 20 78, while "a=G1" stays "a=G1".
QByteArray decodeQ(const QByteArray &payload)
{
    QByteArray out;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        const char c = payload.at(i);
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < payload.size() && hexValue(payload.at(i + 1)) >= 0
                   && hexValue(payload.at(i + 2)) >= 0) {
            out += char(hexValue(payload.at(i + 1)) * 16 + hexValue(payload.at(i + 2)));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// start stays -1 when no word was found. bytes is the payload after undoing B or Q, not yet
// converted from charset.
struct EncodedWord
{
    qsizetype start = -1;
    qsizetype end = -1;   // one past "?="
    QByteArray charset;
    QByteArray bytes;
};

// Finds the next well-formed encoded word at or after `from`.
EncodedWord nextWord(const QByteArray &text, qsizetype from)
{
    EncodedWord word;
    qsizetype pos = from;
    // A word has the form "=?charset?X?payload?=". q1 ends the charset, and the character two
    // places after it must be "?", so the encoding is exactly one character.
    while ((pos = text.indexOf("=?", pos)) >= 0) {
        const qsizetype q1 = text.indexOf('?', pos + 2);
        if (q1 < 0)
            return word;
        const qsizetype q2 = q1 + 2;
        if (q2 >= text.size() || text.at(q2) != '?') {
            // A rejected candidate is skipped by only two bytes, so an "=?" inside it can still
            // start a word.
            pos += 2;
            continue;
        }
        // Clearing bit 0x20 upper-cases an ASCII letter, so "b" and "q" pass like "B" and "Q".
        const char encoding = char(text.at(q1 + 1) & ~0x20);
        const qsizetype close = text.indexOf("?=", q2 + 1);
        // No "?=" after this one means none after any later "=?" either;
        // searching on would make a crafted header cost its length squared.
        if (close < 0)
            return word;
        QByteArray charset = text.mid(pos + 2, q1 - pos - 2);
        if ((encoding != 'B' && encoding != 'Q') || charset.isEmpty()) {
            pos += 2;
            continue;
        }
        const QByteArray payload = text.mid(q2 + 1, close - q2 - 1);
        // A blank or "?" in the charset, or a blank in the payload, means the "=?" and the "?="
        // belong to different pieces of text, so the candidate is dropped.
        bool clean = true;
        for (const char c : charset)
            clean = clean && !isWhite(c) && c != '?';
        for (const char c : payload)
            clean = clean && !isWhite(c);
        if (!clean) {
            pos += 2;
            continue;
        }
        // For example, "utf-8*en" is cut to "utf-8".
        const qsizetype star = charset.indexOf('*');   // RFC 2231 language tag
        if (star >= 0)
            charset.truncate(star);
        word.start = pos;
        word.end = close + 2;
        word.charset = charset.toLower();
        // For example, "=?UTF-8?q?a_b?=" at position 0 gives charset "utf-8", bytes "a b" and end
        // 15.
        word.bytes = encoding == 'B' ? QByteArray::fromBase64(payload) : decodeQ(payload);
        return word;
    }
    return word;
}

// Space and "." pass as well, so a name of several words is not quoted for its spaces;
// encodePhrase rejects "." on its own. The u < 128 test stops char(u), which keeps only the low
// byte, from turning a wider character into one of these symbols.
bool isAtext(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return QByteArray("!#$%&'*+-/=?^_`{|}~ .").contains(char(u)) && u < 128;
}

// Words are needed for any control or non-ASCII character (127 included), for text holding "=?",
// which a reader would take for the start of an encoded word, and for text longer than 900
// characters.
bool needsWords(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 126 || c.unicode() < 32)
            return true;
    return text.contains(QLatin1String("=?")) || text.size() > 900;
}

// CR LF becomes a single space, not two.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Only letters, digits and "!*+-/" go through literally. That set is allowed in a phrase too, so
// the same payload serves both encodePhrase and encodeText. Space becomes "_". Every other byte,
// "_", "=" and "?" included, becomes "=" with two upper-case hex digits, which decodeQ reads back.
QByteArray qEncoded(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!'
            || b == '*' || b == '+' || b == '-' || b == '/') {
            out += char(b);
        } else if (b == ' ') {
            out += '_';
        } else {
            out += '=';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

QByteArray encodedWords(const QString &text, const QByteArray &charset, char encoding, int column)
{
    const QByteArray prefix = "=?" + charset + '?' + (encoding == 'Q' ? 'Q' : 'B') + '?';
    constexpr int MaxWord = 75;  // RFC 2047's limit for one encoded word
    constexpr int MaxLine = 76;
    auto payloadOf = [&](const QByteArray &bytes) {
        return encoding == 'Q' ? qEncoded(bytes) : bytes.toBase64();
    };

    QList<QByteArray> words;
    QByteArray pending;
    // The first word shares its line with the column characters before it, so it loses whatever
    // would run past MaxLine. For example, column 9 gives 75 - (9 + 75 - 76) = 67, and 9 + 67 =
    // 76. Later words start after "\r\n " at column 1 and get the full 75. The floor of prefix
    // size plus 10 keeps room for some payload when column is large.
    int budget = qMax(MaxWord - qMax(0, column + MaxWord - MaxLine), int(prefix.size()) + 10);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is taken as one character. Each character is encoded on its own, so its
        // bytes never end up split between two words.
        qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QByteArray bytes = MailCharset::encode(text.mid(i, len), charset);
        i += len - 1;
        const QByteArray candidate = pending + bytes;
        // The payload is recomputed for the whole candidate because base64 length depends on the
        // total byte count. A word is closed only when pending is non-empty, so a single character
        // that alone exceeds the budget still gets a word of its own.
        if (!pending.isEmpty() && prefix.size() + payloadOf(candidate).size() + 2 > budget) {
            words << prefix + payloadOf(pending) + "?=";
            pending = bytes;
            budget = MaxWord;
        } else {
            pending = candidate;
        }
    }
    // An empty text still yields one empty word.
    if (!pending.isEmpty() || words.isEmpty())
        words << prefix + payloadOf(pending) + "?=";
    return words.join("\r\n ");
}

} // namespace

// Plain stretches and encoded words alternate. Consecutive words of one charset append their bytes
// to a single run that is converted once, so a character split across words comes out whole. A
// change of charset, or any plain text, flushes the run first. Plain stretches go through
// decodeUnlabelled.
QString MailHeaderCodec::decodeText(const QByteArray &raw)
{
    const QByteArray text = unfold(raw);
    QString out;
    QByteArray runCharset;
    QByteArray runBytes;
    auto flushRun = [&] {
        if (!runBytes.isEmpty())
            out += MailCharset::decode(runBytes, runCharset);
        runBytes.clear();
        runCharset.clear();
    };

    qsizetype pos = 0;
    bool lastWasWord = false;
    while (pos < text.size()) {
        const EncodedWord word = nextWord(text, pos);
        const QByteArray between = text.mid(pos, (word.start < 0 ? text.size() : word.start) - pos);
        bool onlyWhite = true;
        for (const char c : between)
            onlyWhite = onlyWhite && isWhite(c);
        // White space between two encoded words is not part of the text.
        if (!(lastWasWord && onlyWhite && word.start >= 0) && !between.isEmpty()) {
            flushRun();
            out += MailCharset::decodeUnlabelled(between);
        }
        if (word.start < 0)
            break;
        if (!runBytes.isEmpty() && runCharset != word.charset)
            flushRun();
        runCharset = word.charset;
        runBytes += word.bytes;
        lastWasWord = true;
        pos = word.end;
    }
    flushRun();
    return out;
}

// Quote marks only toggle the quoted state, and a backslash escapes the next character only inside
// quotes; outside quotes it is kept. The quoted content also goes through decodeText, so a quoted
// "\"Doe, \\\"J\\\"\"" gives Doe, "J" and encoded words inside quotes are decoded.
QString MailHeaderCodec::decodePhrase(const QByteArray &raw)
{
    const QByteArray text = unfold(raw).trimmed();
    QByteArray plain;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted && c == '\\' && i + 1 < text.size()) {
            plain += text.at(++i);
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            plain += c;
        }
    }
    return decodeText(plain).trimmed();
}

// A first pass splits the text into entries, tracking quotes, bracket depth and comment depth. A
// second pass takes the name and address out of each entry.
QList<MailHeaderCodec::Mailbox> MailHeaderCodec::parseAddressList(const QByteArray &raw)
{
    const QByteArray text = unfold(raw);
    QList<QByteArray> entries;
    QByteArray current;
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    bool currentHasAt = false;  // kept, not searched: a crafted list is long
    auto append = [&](char c) {
        current += c;
        currentHasAt = currentHasAt || c == '@';
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Inside quotes every character is kept, quote marks and escapes included, for
        // decodePhrase to undo. A backslash also shields a following quote from ending the quoted
        // text.
        if (quoted) {
            append(c);
            if (c == '\\' && i + 1 < text.size())
                append(text.at(++i));
            else if (c == '"')
                quoted = false;
            continue;
        }
        // Inside comments, quotes and angle brackets have no effect. Parentheses and brackets are
        // still appended below, for the second pass to find.
        if (c == '"' && comment == 0)
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (c == '<' && comment == 0)
            ++angle;
        else if (c == '>' && comment == 0 && angle > 0)
            --angle;
        // ";" also ends a group, so "Team: a@b, c@d;" yields " a@b", " c@d" and an empty entry
        // that is skipped later.
        if (angle == 0 && comment == 0 && (c == ',' || c == ';')) {
            entries << current;
            current.clear();
            currentHasAt = false;
            continue;
        }
        // "Group name:" starts a group; its members follow as entries.
        if (angle == 0 && comment == 0 && c == ':' && !currentHasAt) {
            current.clear();
            continue;
        }
        append(c);
    }
    entries << current;

    QList<Mailbox> result;
    for (const QByteArray &entryRaw : std::as_const(entries)) {
        const QByteArray entry = entryRaw.trimmed();
        // Empty entries, from ",," or a group's closing ";", are skipped.
        if (entry.isEmpty())
            continue;
        Mailbox box;
        // The last "<" outside quotes opens the address.
        qsizetype open = -1;
        bool inQuote = false;
        // A backslash inside quotes skips the next character, so an escaped quote does not end the
        // quoted text.
        for (qsizetype i = 0; i < entry.size(); ++i) {
            if (entry.at(i) == '\\' && inQuote) {
                ++i;
                continue;
            }
            if (entry.at(i) == '"')
                inQuote = !inQuote;
            else if (entry.at(i) == '<' && !inQuote)
                open = i;
        }
        if (open >= 0) {
            const qsizetype close = entry.indexOf('>', open);
            // The address runs to the next ">" or, lacking one, to the end of the entry. Its
            // blanks are removed, which closes up folds. Everything before the "<" becomes the
            // display name.
            box.address = QString::fromUtf8(withoutWhite(entry.mid(open + 1, close < 0 ? -1 : close - open - 1)));
            box.name = decodePhrase(entry.left(open));
            box.bracketed = true;
            box.blankBeforeBracket = open > 0 && isWhite(entry.at(open - 1));
        } else {
            // "addr (Name)": the comment is the only name there is.
            QByteArray address;
            QByteArray commentText;
            int depth = 0;
            // The outermost parentheses are dropped and nested ones kept, so "a@b (x (y))" gives
            // the name "x (y)" and, once blanks are removed, the address "a@b".
            for (const char c : entry) {
                if (c == '(') {
                    if (depth++ > 0)
                        commentText += c;
                } else if (c == ')' && depth > 0) {
                    if (--depth > 0)
                        commentText += c;
                } else if (depth > 0) {
                    commentText += c;
                } else {
                    address += c;
                }
            }
            // Without an "@", the text is not an address to close up, so its blanks are only
            // collapsed.
            box.address = address.contains('@') ? QString::fromUtf8(withoutWhite(address))
                                                 : QString::fromUtf8(address).simplified();
            box.name = decodePhrase(commentText);
        }
        // An entry such as "()", with neither address nor name, is dropped.
        if (!box.address.isEmpty() || !box.name.isEmpty())
            result << box;
    }
    return result;
}

// The value is split at ";" outside quotes. Each later piece is matched against name in three
// forms: "name=v", "name*=charset'lang'pct", and the numbered sections "name*N" and "name*N*".
// Sections take precedence over the extended form, and the extended form over the plain one.
// Matching is case-insensitive.
QString MailHeaderCodec::parameter(const QByteArray &raw, const QByteArray &name)
{
    const QByteArray text = unfold(raw);
    const QByteArray wanted = name.toLower();

    // Split at ";" outside quotes; the first piece is the value itself.
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // An escaped character is copied with its backslash, so an escaped quote does not toggle
        // quoting and an escaped ";" does not split. Escapes are undone per value below.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces << current;
            current.clear();
            continue;
        }
        current += c;
    }
    pieces << current;

    QByteArray plainValue;
    bool havePlain = false;
    QByteArray extendedValue;
    bool haveExtended = false;
    QMap<int, QPair<bool, QByteArray>> sections;   // number -> (extended, value)
    for (qsizetype p = 1; p < pieces.size(); ++p) {
        const QByteArray piece = pieces.at(p).trimmed();
        const qsizetype eq = piece.indexOf('=');
        // eq <= 0 skips pieces without "=" or with an empty name.
        if (eq <= 0)
            continue;
        const QByteArray key = piece.left(eq).trimmed().toLower();
        QByteArray value = piece.mid(eq + 1).trimmed();
        // Unquoting drops a backslash before any character except the closing quote.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            QByteArray unquoted;
            for (qsizetype i = 1; i < value.size() - 1; ++i) {
                if (value.at(i) == '\\' && i + 1 < value.size() - 1)
                    ++i;
                unquoted += value.at(i);
            }
            value = unquoted;
        }
        // A repeated key replaces the earlier value; for sections, QMap::insert does the same.
        if (key == wanted) {
            plainValue = value;
            havePlain = true;
        } else if (key == wanted + '*') {
            extendedValue = value;
            haveExtended = true;
        } else if (key.startsWith(wanted + '*')) {
            QByteArray rest = key.mid(wanted.size() + 1);
            const bool extended = rest.endsWith('*');
            if (extended)
                rest.chop(1);
            bool isNumber = false;
            const int number = rest.toInt(&isNumber);
            // Section numbers are kept between 0 and 999.
            if (isNumber && number >= 0 && number < 1000)
                sections.insert(number, {extended, value});
        }
    }

    auto percentDecoded = [](const QByteArray &value) { return QByteArray::fromPercentEncoding(value); };
    // For example, "utf-8''a%20b" returns "utf-8" and leaves "a%20b". Without two apostrophes it
    // returns an empty charset and leaves the value unchanged.
    auto splitCharset = [](QByteArray *value) {
        // charset'language'text
        const qsizetype first = value->indexOf('\'');
        const qsizetype second = first < 0 ? -1 : value->indexOf('\'', first + 1);
        if (second < 0)
            return QByteArray();
        const QByteArray charset = value->left(first);
        *value = value->mid(second + 1);
        return charset;
    };

    // QMap keeps the sections in numeric order, so "filename*1=b; filename*0=a" gives "ab". The
    // charset is read only from the lowest-numbered section, and only when that one is extended.
    // Plain sections are appended without percent-decoding.
    if (!sections.isEmpty()) {
        QByteArray bytes;
        QByteArray charset;
        bool first = true;
        for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
            QByteArray value = it.value().second;
            if (it.value().first) {
                if (first)
                    charset = splitCharset(&value);
                bytes += percentDecoded(value);
            } else {
                bytes += value;
            }
            first = false;
        }
        // Without a charset, the joined bytes are read as header text, so encoded words in them
        // are decoded and 8-bit bytes are guessed.
        return charset.isEmpty() ? decodeText(bytes) : MailCharset::decode(bytes, charset);
    }
    if (haveExtended) {
        QByteArray value = extendedValue;
        const QByteArray charset = splitCharset(&value);
        // An extended value without a charset part is decoded with an empty label.
        return MailCharset::decode(percentDecoded(value), charset);
    }
    if (havePlain)
        return decodeText(plainValue);
    return QString();
}

QByteArray MailHeaderCodec::encodeText(const QString &text, const QByteArray &charset, char encoding, int column)
{
    const QString line = oneLine(text);
    // Plain printable ASCII survives toLatin1 unchanged.
    if (!needsWords(line))
        return line.toLatin1();
    return encodedWords(line, charset, encoding, column);
}

QByteArray MailHeaderCodec::encodePhrase(const QString &text, const QByteArray &charset, char encoding, int column)
{
    const QString line = oneLine(text).trimmed();
    if (needsWords(line))
        return encodedWords(line, charset, encoding, column);
    // A phrase stays bare only when every character is atext or space and none is ".". So "John
    // Doe" stays as it is, while "J. Doe" and "Doe, John" get quotes.
    bool atoms = true;
    for (const QChar c : line)
        atoms = atoms && isAtext(c) && c != QLatin1Char('.');
    if (atoms)
        return line.toLatin1();
    // Inside quotes only '"' and '\\' need a backslash. needsWords has already ruled out anything
    // above 126, so char(c.unicode()) loses nothing.
    QByteArray quoted = "\"";
    for (const QChar c : line) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += '\\';
        quoted += char(c.unicode());
    }
    return quoted + '"';
}

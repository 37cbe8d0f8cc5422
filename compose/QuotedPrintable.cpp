#include "compose/QuotedPrintable.h"

namespace {

// Digit value of an escape character, or -1 when the character cannot be one.
// Upper-case digits run from "0" to "F"; the seven characters between "9" and
// "A" count as 0, as they always have here. Lower-case digits are accepted
// too: some senders write them, and reading them as hex loses nothing.
int escapeDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u > u'9' && u < u'A')
        return 0;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString QuotedPrintable::encode(const QByteArray &input)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(input.size() * 3);
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == ' ') {
            out += QLatin1Char(' ');
        } else if (byte < 33 || byte > 126 || byte == '=') {
            out += QLatin1Char('=');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0f]);
        } else {
            out += QLatin1Char(static_cast<char>(byte));
        }
    }
    return out;
}

QByteArray QuotedPrintable::decode(const QString &input)
{
    QByteArray out;
    out.reserve(input.size());
    const qsizetype n = input.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = input.at(i);
        if (c == QLatin1Char('=') && i + 2 < n) {
            const int high = escapeDigit(input.at(i + 1));
            const int low = escapeDigit(input.at(i + 2));
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // A broken escape (a non-digit after "=", or "=" among the last two
        // characters) is kept as it stands rather than swallowing text.
        out += c.unicode() > 255 ? '\0' : static_cast<char>(c.unicode());
    }
    return out;
}

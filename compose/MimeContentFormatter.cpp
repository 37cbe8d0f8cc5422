/*
 * Copies the text one character at a time while counting the characters on the current line. It
 * inserts a hard or soft break whenever the next character would pass the limit.
 */
#include "compose/MimeContentFormatter.h"

MimeContentFormatter::MimeContentFormatter(int lineLength, QObject *parent)
    : QObject(parent), m_lineLength(lineLength)
{
}

MimeContentFormatter::~MimeContentFormatter() = default;

QString MimeContentFormatter::format(const QString &text, bool quotedPrintableMode) const
{
    static const QString lineBreak = QStringLiteral("\r\n");
    static const QString softBreak = QStringLiteral("=\r\n");

    QString out;
    out.reserve(text.size() + text.size() / qMax(1, m_lineLength) * 3 + 3);
    int chars = 0;
    for (const QChar c : text) {
        ++chars;
        if (!quotedPrintableMode) {
            // In base64 mode with lineLength 76, the 77th character gets a CR LF before it and
            // becomes character 1 of the next line.
            if (chars > m_lineLength) {
                out += lineBreak;
                chars = 1;
            }
        } else {
            // A line feed already in the text ends the line and resets the count without a soft
            // break.
            if (c == QLatin1Char('\n')) {
                out += c;
                chars = 0;
                continue;
            }
            // An "=" starts a three-character escape: break early enough
            // that the escape stays on one line.
            if (chars > m_lineLength - 1
                || (c == QLatin1Char('=') && chars > m_lineLength - 3)) {
                // With 76, a line holds at most 75 characters before its "=". An "=" reaching
                // column 74 moves to the next line, so "=XX" is never split.
                out += softBreak;
                chars = 1;
            }
        }
        out += c;
    }
    return out;
}

/*
 * Turns one message into mbox bytes and appends them to the device. write() joins the separator
 * line, the quoted message and an empty line, and reports failure when the device takes fewer
 * bytes than it was given.
 */
#include "retrieval/MboxWriter.h"

#include <QLocale>

MboxWriter::MboxWriter(QIODevice *device)
    : m_device(device)
{
}

QByteArray MboxWriter::separator(const QString &envelopeSender, const QDateTime &received)
{
    QByteArray sender = envelopeSender.trimmed().toUtf8();
    // The separator is split at blanks by readers; anything else would
    // shift the date.
    bool bare = !sender.isEmpty() && sender.contains('@');
    // A sender such as "a b@c" fails on the blank, and one without "@" fails outright; both are
    // written as MAILER-DAEMON.
    for (const char c : sender)
        bare = bare && uchar(c) > 0x20 && uchar(c) < 0x7f;
    // An invalid time falls back to the epoch, giving "Thu Jan 1 00:00:00 1970", and the C locale
    // keeps day and month names in English whatever the user's locale.
    const QDateTime when = (received.isValid() ? received : QDateTime::fromSecsSinceEpoch(0)).toUTC();
    return "From " + (bare ? sender : QByteArray("MAILER-DAEMON")) + ' '
        + QLocale::c().toString(when, QStringLiteral("ddd MMM d hh:mm:ss yyyy")).toLatin1();
}

QByteArray MboxWriter::quoted(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 50);
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        const bool hasEnd = end >= 0;
        if (!hasEnd)
            end = message.size();
        qsizetype lineEnd = end;
        if (hasEnd && lineEnd > start && message.at(lineEnd - 1) == '\r')
            --lineEnd;
        // Leading ">" are skipped before testing for "From ", so ">>From x\r\n" comes out as
        // ">>>From x\n". A "\r" is dropped only before "\n", and a last line without a line end
        // still gets "\n".
        qsizetype depth = start;
        while (depth < lineEnd && message.at(depth) == '>')
            ++depth;
        if (lineEnd - depth >= 5 && qstrncmp(message.constData() + depth, "From ", 5) == 0)
            out += '>';
        out.append(message.constData() + start, lineEnd - start);
        out += '\n';
        start = end + 1;
    }
    return out;
}

bool MboxWriter::write(const QByteArray &message, const QString &envelopeSender, const QDateTime &received)
{
    const QByteArray bytes = separator(envelopeSender, received) + '\n' + quoted(message) + '\n';
    return m_device->write(bytes) == bytes.size();
}

/*
 * Splits an mbox byte stream into messages, one per next() call, reading the device line by line
 * with a cap on line length. A message ends at a "From " line that starts a line and follows an
 * empty line; that separator is held in m_pending for the next call. Lines are unquoted by the
 * style detect() settled on and given CR LF ends. A message over MaxMessageBytes is dropped but
 * still read through. detect() only scans and rewinds on a seekable device that next() has not yet
 * started on.
 */
#include "retrieval/MboxReader.h"

namespace {

bool isSeparator(const QByteArray &line)
{
    return line.startsWith("From ");
}

bool isEmptyLine(const QByteArray &line)
{
    return line == "\n" || line == "\r\n";
}

// Appends a line (or the piece of one) with its line end as CR LF.
void appendCrlf(QByteArray *out, const QByteArray &line)
{
    // A line already ending in CR LF, or a piece cut by the line cap that has no line end, is
    // appended unchanged.
    if (line.endsWith('\n') && !line.endsWith("\r\n")) {
        out->append(line.constData(), line.size() - 1);
        out->append("\r\n", 2);
    } else {
        out->append(line);
    }
}

} // namespace

MboxReader::MboxReader(QIODevice *device)
    : m_device(device)
{
}

bool MboxReader::looksLikeMbox(const QByteArray &head)
{
    return isSeparator(head);
}

QByteArray MboxReader::unquote(const QByteArray &line, Quoting quoting)
{
    qsizetype depth = 0;
    while (depth < line.size() && line.at(depth) == '>')
        ++depth;
    // With Mboxrd every quoted depth loses one '>', so ">>From x" becomes ">From x". With Mboxo
    // only ">From " loses its '>', and ">>From " stays as it is.
    if (depth == 0 || line.mid(depth, 5) != "From ")
        return line;
    if (quoting == Quoting::Mboxo && depth != 1)
        return line;
    return line.mid(1);
}

QByteArray MboxReader::readLine()
{
    return m_device->readLine(MaxLineBytes);
}

MboxReader::Quoting MboxReader::detect()
{
    // On a sequential device the bytes cannot be read twice, and once next() has started the
    // position is in use, so the current style is kept.
    if (m_device->isSequential() || m_started)
        return m_quoting;
    m_quoting = Quoting::Mboxo;
    bool atStart = true;
    while (!m_device->atEnd()) {
        const QByteArray line = readLine();
        if (line.isEmpty())
            break;
        // Only a true line start counts, not a piece continuing a line cut by MaxLineBytes. The
        // first line with two or more '>' before "From " settles on Mboxrd.
        if (atStart && line.startsWith(">>")) {
            qsizetype depth = 0;
            while (depth < line.size() && line.at(depth) == '>')
                ++depth;
            if (line.mid(depth, 5) == "From ") {
                m_quoting = Quoting::Mboxrd;
                break;
            }
        }
        atStart = line.endsWith('\n');
    }
    m_device->seek(0);
    return m_quoting;
}

bool MboxReader::next(QByteArray *message, bool *tooLarge)
{
    message->clear();
    if (tooLarge)
        *tooLarge = false;
    if (!m_started) {
        m_started = true;
        m_pending = readLine();
        if (!isSeparator(m_pending)) {
            // An empty file is an mbox without messages.
            m_notMbox = !m_pending.isEmpty();
            m_pending.clear();
        }
    }
    if (m_pending.isEmpty())
        return false;
    // The rest of an overlong separator line is the file's, not the mail's.
    bool atStart = m_pending.endsWith('\n');
    m_pending.clear();
    while (!atStart && !m_device->atEnd()) {
        const QByteArray rest = readLine();
        if (rest.isEmpty())
            break;
        atStart = rest.endsWith('\n');
    }

    bool previousEmpty = false;
    bool over = false;
    while (!m_device->atEnd()) {
        QByteArray line = readLine();
        if (line.isEmpty())
            break;
        const bool lineStart = atStart;
        atStart = line.endsWith('\n');
        // Requiring an empty line before it keeps an unquoted body line that starts with "From "
        // inside the message.
        if (lineStart && previousEmpty && isSeparator(line)) {
            m_pending = line;
            break;
        }
        if (lineStart) {
            previousEmpty = isEmptyLine(line);
            // Unquoting applies only at line starts, so the tail of a line split by the cap is
            // never altered.
            line = unquote(line, m_quoting);
        } else {
            previousEmpty = false;
        }
        // Once over the cap, the rest of the message is still read up to the next separator, so
        // the following call starts at the right place.
        if (over)
            continue;
        appendCrlf(message, line);
        if (message->size() > MaxMessageBytes) {
            over = true;
            message->clear();
            message->squeeze();
        }
    }
    // The index advances for oversized messages too, so message numbers stay aligned with their
    // position in the file.
    ++m_index;
    // The empty line before the next separator (and the one writers leave
    // at the end of the file) is the file's.
    if (!over && previousEmpty)
        message->chop(2);
    if (tooLarge)
        *tooLarge = over;
    return true;
}

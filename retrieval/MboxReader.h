#pragma once

#include <QByteArray>
#include <QIODevice>

// Reads the messages of an mbox file one at a time, never the whole file
// at once (years of mail are gigabytes).
//
// A message starts at a "From " line at the start of the file or after an
// empty line; that line and the empty line before the next one belong to
// the file, not to the message. Both quoting styles are read: mboxo writers
// turn a body line "From " into ">From " (and leave ">From " alone, so such
// lines are ambiguous), mboxrd writers add one ">" to every line matching
// ">*From ". detect() tells them apart by a line ">>From " or deeper, which
// only mboxrd writes for ordinary text; the quoting is then undone
// accordingly. Messages come back with CR LF line ends, as a server sends
// them.
class MboxReader
{
public:
    enum class Quoting { Mboxo, Mboxrd };
    // A message larger than this is skipped and counted as broken: no
    // sender's mail is that large, and keeping it would tie up memory.
    static constexpr qint64 MaxMessageBytes = 100LL * 1024 * 1024;
    // A line longer than this is read in pieces; only the start of a line
    // decides whether it is a separator.
    static constexpr qint64 MaxLineBytes = 64 * 1024;

    // `device` is open for reading and outlives the reader.
    explicit MboxReader(QIODevice *device);

    // Whether the bytes start the way an mbox file does.
    static bool looksLikeMbox(const QByteArray &head);
    // Scans the whole device for the quoting style and rewinds it; a
    // sequential device is read as mboxrd would be only when told so.
    Quoting detect();
    void setQuoting(Quoting quoting) { m_quoting = quoting; }
    Quoting quoting() const { return m_quoting; }

    // The next message, its quoting undone. False at the end. A message
    // over MaxMessageBytes comes back empty with `tooLarge` set.
    bool next(QByteArray *message, bool *tooLarge = nullptr);
    // 1-based number of the message last returned.
    int index() const { return m_index; }
    // Bytes read so far, for progress.
    qint64 position() const { return m_device->pos(); }
    // The device did not start like an mbox file.
    bool notMbox() const { return m_notMbox; }

    // The line with one level of quoting undone, per `quoting`.
    static QByteArray unquote(const QByteArray &line, Quoting quoting);

private:
    QByteArray readLine();

    QIODevice *m_device;
    Quoting m_quoting = Quoting::Mboxo;
    QByteArray m_pending; // a separator line read ahead
    bool m_started = false;
    bool m_notMbox = false;
    int m_index = 0;
};

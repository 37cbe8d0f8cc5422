#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

// Writes messages into an mbox file in the mboxrd style: every line
// matching ">*From " gets one more ">", so a reader can undo it exactly
// (MboxReader). Lines end in LF, as mbox files do; each message is
// followed by an empty line.
class MboxWriter
{
public:
    // `device` is open for writing and outlives the writer.
    explicit MboxWriter(QIODevice *device);

    // False when the device refused the bytes.
    bool write(const QByteArray &message, const QString &envelopeSender, const QDateTime &received);

    // "From SENDER DATE" (asctime form, UTC); MAILER-DAEMON when the sender
    // is not a bare address.
    static QByteArray separator(const QString &envelopeSender, const QDateTime &received);
    // The message with LF line ends and mboxrd quoting, ending in a line end.
    static QByteArray quoted(const QByteArray &message);

private:
    QIODevice *m_device;
};

// The mbox reader on arbitrary files, with its quoting detected as for an
// import; each message it gives, written again by the mbox writer, must
// read back the same.
#include "FuzzSupport.h"
#include "retrieval/MboxReader.h"
#include "retrieval/MboxWriter.h"

#include <QBuffer>

#include <cstdlib>

namespace {

QList<QByteArray> readAll(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    MboxReader reader(&buffer);
    reader.detect();
    QList<QByteArray> messages;
    QByteArray message;
    bool tooLarge = false;
    while (reader.next(&message, &tooLarge)) {
        // Every LF may gain a CR; nothing else grows.
        if (tooLarge || message.size() > 2 * bytes.size())
            abort();
        messages << message;
    }
    return messages;
}

// Whether every CR of the message starts a CR LF: the writer keeps line
// ends as LF, so a lone CR before one is not kept, by design.
bool plainLineEnds(const QByteArray &message)
{
    for (qsizetype i = 0; i < message.size(); ++i)
        if (message.at(i) == '\r' && (i + 1 == message.size() || message.at(i + 1) != '\n'))
            return false;
    return message.indexOf("\r\r\n") < 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const QByteArray &message : readAll(fuzzBytes(data, size))) {
        if (!plainLineEnds(message))
            continue;
        QByteArray file;
        QBuffer out(&file);
        out.open(QIODevice::WriteOnly);
        MboxWriter(&out).write(message, QStringLiteral("a@b"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        out.close();
        const QList<QByteArray> again = readAll(file);
        const QByteArray expected = message.isEmpty() || message.endsWith("\r\n") ? message : message + "\r\n";
        if (again.size() != 1 || again.first() != expected)
            abort();
    }
    return 0;
}

// A received message decoded down to its record and saved attachments, in
// a throw-away folder: nothing may be written outside it.
#include "FuzzSupport.h"
#include "component/ComponentMessage.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

static QTemporaryDir *folder;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString root = folder->filePath(QStringLiteral("Download"));
    const QByteArray bytes = fuzzBytes(data, size);
    // Both workers decode; the first byte picks one.
    const ReceiveWorkerKind kind = size && (data[0] & 1) ? ReceiveWorkerKind::ThreadReceive : ReceiveWorkerKind::ThreadSSL;
    ComponentMessage message;
    message.ParseMessage(bytes);
    ReceivedMailRecord record;
    record.mailid = QStringLiteral("fuzz-1");
    ReceivedMessageDecoder::decodeReceivedMessage(message, QString::fromUtf8(bytes), record, kind, root);
    QCoreApplication::removePostedEvents(nullptr);

    const QStringList left = QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (left.size() > 1 || (left.size() == 1 && left.first() != QLatin1String("Download"))) {
        fprintf(stderr, "attachment saved outside its folder: %s\n", qPrintable(left.join(QLatin1Char(' '))));
        abort();
    }
    QDir(root).removeRecursively();
    return 0;
}

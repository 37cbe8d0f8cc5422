// The encrypted-mail reader on arbitrary text and addresses.
#include "FuzzSupport.h"
#include "secure/MailEncryption.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> f = fuzzFields(data, size, 4);
    (void)MailEncryption::decryptMailBody(QString::fromLatin1(f[3]), QString::fromUtf8(f[0]),
                                          QString::fromUtf8(f[1]), QString::fromUtf8(f[2]));
    // The notice it may post stays queued; drop it with the input.
    QCoreApplication::removePostedEvents(nullptr);
    return 0;
}

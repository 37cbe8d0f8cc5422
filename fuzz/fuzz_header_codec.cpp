// Header text readers: unstructured text, phrases, address lists and
// parameters, each on the same raw value; what is read must write back.
#include "FuzzSupport.h"
#include "component/MailHeaderCodec.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = fuzzBytes(data, size);
    const QString text = MailHeaderCodec::decodeText(raw);
    const QString phrase = MailHeaderCodec::decodePhrase(raw);
    for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(raw))
        (void)MailHeaderCodec::encodePhrase(box.name, "utf-8", 'Q');
    (void)MailHeaderCodec::parameter(raw, "name");
    (void)MailHeaderCodec::parameter(raw, "filename");
    (void)MailHeaderCodec::encodeText(text, "utf-8", 'B', int(size % 80));
    (void)MailHeaderCodec::encodePhrase(phrase, "gb2312", 'Q', int(size % 80));
    return 0;
}

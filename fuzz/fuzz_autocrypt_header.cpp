// The Autocrypt header reader on arbitrary header blocks.
#include "FuzzSupport.h"
#include "mailcrypto/AutocryptHeader.h"
#include "mailcrypto/MimeEntity.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const MimeEntity entity = MimeEntity::split(bytes);
    (void)MimeEntity::addressOf(entity.header("From"));
    for (const QByteArray &value : entity.headers("Autocrypt")) {
        AutocryptHeader header;
        // Folding adds blanks: a value near the limit may not fit again.
        if (AutocryptHeader::parse(value, &header) && value.size() < AutocryptHeader::MaxValueBytes / 2) {
            // What it accepted must format and read back the same.
            AutocryptHeader again;
            const QByteArray line = AutocryptHeader::format(header.address, header.keyData.toBase64());
            if (!AutocryptHeader::parse(MimeEntity::split(line + "\r\n\r\n").header("Autocrypt"), &again)
                || again.keyData != header.keyData)
                __builtin_trap();
        }
    }
    AutocryptHeader whole;
    (void)AutocryptHeader::parse(bytes, &whole);
    return 0;
}

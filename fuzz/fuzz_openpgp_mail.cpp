// Received OpenPGP mail on arbitrary bytes: the multipart split, the
// armor and packet reading and the decrypt-and-verify of librnp, with a
// key of the fuzzer's own.
#include "FuzzSupport.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OpenPgpMailReader.h"

namespace {

OpenPgpEngine::GeneratedKey key;
const QByteArray Passphrase = "fuzz";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    if (!OpenPgpEngine::generate(QStringLiteral("<fuzz@test.local>"), Passphrase, &key))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    OpenPgpMailReader reader(key.secretKey, Passphrase, nullptr);
    (void)reader.read(bytes);
    // The OpenPGP message alone, as the engine takes it.
    OpenPgpEngine::Opened opened;
    (void)OpenPgpEngine::decryptAndVerify(bytes, key.secretKey, Passphrase, {key.publicKey}, &opened);
    return 0;
}

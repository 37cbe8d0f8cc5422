// The key directory answers the client reads from the secure mail service.
#include "FuzzSupport.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "secure/KeyDirectoryAnswer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray key;
    QString fingerprint;
    QString problem;
    if (KeyDirectoryAnswer::readLookup(bytes, QStringLiteral("alice@test.local"), &key, &fingerprint, &problem)) {
        // What it took must be one public key for the address asked for.
        if (OpenPgpEngine::hasSecret(key) || OpenPgpEngine::fingerprintOf(key) != fingerprint
            || !OpenPgpEngine::keyNamesAddress(key, QStringLiteral("alice@test.local")))
            __builtin_trap();
    }
    QByteArray backup;
    if (KeyDirectoryAnswer::readBackup(bytes, &backup, &problem) && backup.size() > KeyDirectoryAnswer::MaxBackupBytes + 3)
        __builtin_trap();
    return 0;
}

/*
 * Wraps the RNP library for key making, key reading and export, passphrase encryption of backups,
 * and encrypting, decrypting, signing and verifying mail. Each public call builds its own
 * in-memory keyring (Ffi), imports the key data it was given, and locates keys by the fingerprints
 * the import reports. It then runs one RNP operation, and the holders Key, Input and Output free
 * their handles on return, so no key survives between calls. Passphrases reach RNP through the
 * keyring's provider callback. Outcomes come back as an OperationResult, an empty value or a
 * signature state.
 */
#include "mailcrypto/OpenPgpEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstring>
#include <memory>

namespace {

// One keyring in memory, destroyed with its handles at the end of a call.
struct Ffi
{
    // Null when creation failed; the calls below check it, directly or through import, before
    // using it.
    rnp_ffi_t ffi = nullptr;
    // Kept here so the provider callback can read it for as long as the keyring lives.
    QByteArray passphrase;

    Ffi()
    {
        if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS)
            ffi = nullptr;
    }
    ~Ffi()
    {
        if (ffi)
            rnp_ffi_destroy(ffi);
    }
    Ffi(const Ffi &) = delete;
    Ffi &operator=(const Ffi &) = delete;

    void usePassphrase(const QByteArray &value)
    {
        passphrase = value;
        // Registers this object as the callback context, so the Ffi must outlive every operation
        // that may ask for a passphrase. Each call keeps it on its own stack for that reason.
        rnp_ffi_set_pass_provider(ffi, &Ffi::providePassphrase, this);
    }

    static bool providePassphrase(rnp_ffi_t, void *context, rnp_key_handle_t, const char *, char buf[], size_t len)
    {
        const QByteArray &value = static_cast<Ffi *>(context)->passphrase;
        // With no passphrase, or one that would not fit into len bytes with its terminating NUL,
        // the callback answers false rather than passing on a truncated passphrase.
        if (value.isEmpty() || size_t(value.size()) >= len)
            return false;
        std::memcpy(buf, value.constData(), size_t(value.size()));
        buf[value.size()] = '\0';
        return true;
    }

    // Imports every key of `data`; returns the fingerprints of the primary
    // keys it brought, in order.
    QStringList import(const QByteArray &data)
    {
        QStringList primaries;
        // Blank data imports nothing and gives an empty list, which callers read as no key.
        if (!ffi || data.trimmed().isEmpty())
            return primaries;
        rnp_input_t input = nullptr;
        if (rnp_input_from_memory(&input, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                                  false) != RNP_SUCCESS)
            return primaries;
        char *results = nullptr;
        // Public and secret keys are both imported in one pass.
        const rnp_result_t imported = rnp_import_keys(
            ffi, input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_BASE64, &results);
        rnp_input_destroy(input);
        if (imported != RNP_SUCCESS || !results)
            return primaries;
        // The import report is JSON with a "keys" array. Each entry's fingerprint is upper-cased
        // before it is located.
        const QJsonArray keys = QJsonDocument::fromJson(QByteArray(results)).object().value(QLatin1String("keys")).toArray();
        rnp_buffer_destroy(results);
        for (const QJsonValue &entry : keys) {
            const QString fpr = entry.toObject().value(QLatin1String("fingerprint")).toString().toUpper();
            rnp_key_handle_t key = nullptr;
            // An entry that cannot be located again is skipped.
            if (rnp_locate_key(ffi, "fingerprint", fpr.toLatin1().constData(), &key) != RNP_SUCCESS || !key)
                continue;
            bool primary = false;
            rnp_key_is_primary(key, &primary);
            rnp_key_handle_destroy(key);
            // Subkeys are left out, and a primary listed twice is kept once. Most callers go on
            // with the first entry of this list.
            if (primary && !primaries.contains(fpr))
                primaries << fpr;
        }
        return primaries;
    }
};

struct Key
{
    // Stays null when no key has that fingerprint, and the callers check it before use.
    rnp_key_handle_t handle = nullptr;
    Key(rnp_ffi_t ffi, const QString &fingerprint)
    {
        if (rnp_locate_key(ffi, "fingerprint", fingerprint.toLatin1().constData(), &handle) != RNP_SUCCESS)
            handle = nullptr;
    }
    ~Key()
    {
        if (handle)
            rnp_key_handle_destroy(handle);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

struct Output
{
    rnp_output_t handle = nullptr;
    // The output grows as RNP writes. bytes copies the buffer out, so the result outlives the
    // Output.
    Output() { rnp_output_to_memory(&handle, 0); }
    ~Output()
    {
        if (handle)
            rnp_output_destroy(handle);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    QByteArray bytes() const
    {
        uint8_t *buf = nullptr;
        size_t len = 0;
        // A missing handle or buffer gives an empty array.
        if (!handle || rnp_output_memory_get_buf(handle, &buf, &len, false) != RNP_SUCCESS || !buf)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(buf), qsizetype(len));
    }
};

struct Input
{
    rnp_input_t handle = nullptr;
    // The false argument means the bytes are not copied, so data must outlive the Input; each call
    // keeps both on its stack.
    explicit Input(const QByteArray &data)
    {
        if (rnp_input_from_memory(&handle, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                                  false) != RNP_SUCCESS)
            handle = nullptr;
    }
    ~Input()
    {
        if (handle)
            rnp_input_destroy(handle);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
};

// Turns an RNP-allocated string into a QString and frees it; null gives an empty string.
QString takeString(char *value)
{
    if (!value)
        return QString();
    const QString out = QString::fromUtf8(value);
    rnp_buffer_destroy(value);
    return out;
}

QString reason(rnp_result_t code)
{
    // RNP's text for a result code, used as the reason in failures.
    return QString::fromLatin1(rnp_result_to_string(code));
}

// Any failure gives an empty array, which callers take as the export having failed.
QByteArray exportKey(rnp_key_handle_t key, uint32_t flags)
{
    Output out;
    if (!out.handle || rnp_key_export(key, out.handle, flags) != RNP_SUCCESS)
        return QByteArray();
    return out.bytes();
}

QStringList userIds(rnp_key_handle_t key)
{
    QStringList ids;
    size_t count = 0;
    // A user id that cannot be read is skipped, so the list may be shorter than the count.
    rnp_key_get_uid_count(key, &count);
    for (size_t i = 0; i < count; ++i) {
        char *uid = nullptr;
        if (rnp_key_get_uid_at(key, i, &uid) == RNP_SUCCESS)
            ids << takeString(uid);
    }
    return ids;
}

// The user id of `key` that names `address`, as "<address>" or bare.
QString userIdFor(rnp_key_handle_t key, const QString &address)
{
    // Example: for "A@B", the user id "Name <a@b>" matches by its "<...>" ending and is returned
    // as written. A user id holding the address anywhere else does not match.
    const QString wanted = address.trimmed().toLower();
    for (const QString &uid : userIds(key)) {
        const QString lower = uid.toLower();
        if (lower == wanted || lower.endsWith(QLatin1Char('<') + wanted + QLatin1Char('>')))
            return uid;
    }
    return QString();
}

// Fills the state, key id and fingerprint of one signature; the key id can be set even when no key
// is found.
void readSignature(rnp_op_verify_signature_t sig, OpenPgpEngine::SignatureState *state, QString *fingerprint,
                   QString *keyId)
{
    // RNP_ERROR_KEY_NOT_FOUND means no key in this keyring made the signature; every other failure
    // counts as bad.
    const rnp_result_t status = rnp_op_verify_signature_get_status(sig);
    if (status == RNP_SUCCESS)
        *state = OpenPgpEngine::GoodSignature;
    else if (status == RNP_ERROR_KEY_NOT_FOUND)
        *state = OpenPgpEngine::UnknownSigner;
    else
        *state = OpenPgpEngine::BadSignature;
    rnp_signature_handle_t handle = nullptr;
    if (rnp_op_verify_signature_get_handle(sig, &handle) == RNP_SUCCESS && handle) {
        char *id = nullptr;
        // The key id comes from the signature itself, so it is known even when the signer's key is
        // not.
        if (rnp_signature_get_keyid(handle, &id) == RNP_SUCCESS)
            *keyId = takeString(id);
        rnp_signature_handle_destroy(handle);
    }
    rnp_key_handle_t key = nullptr;
    if (rnp_op_verify_signature_get_key(sig, &key) == RNP_SUCCESS && key) {
        // A signature made by a subkey names the primary key's owner.
        char *fpr = nullptr;
        // Starts true so that, if the primary check fails, the key's own fingerprint is taken.
        bool primary = true;
        rnp_key_is_primary(key, &primary);
        if ((primary ? rnp_key_get_fprint(key, &fpr) : rnp_key_get_primary_fprint(key, &fpr)) == RNP_SUCCESS)
            *fingerprint = takeString(fpr);
        rnp_key_handle_destroy(key);
    }
    // An unknown signer keeps only its key id, never a fingerprint.
    if (*state == OpenPgpEngine::UnknownSigner)
        fingerprint->clear();
}

// The first signature decides: mail carries one signer.
void readSignatures(rnp_op_verify_t op, OpenPgpEngine::SignatureState *state, QString *fingerprint, QString *keyId)
{
    size_t count = 0;
    // The count starts at 0, so an unreadable count also leaves Unsigned.
    rnp_op_verify_get_signature_count(op, &count);
    *state = OpenPgpEngine::Unsigned;
    if (count == 0)
        return;
    rnp_op_verify_signature_t sig = nullptr;
    // A signature that is counted but cannot be fetched is treated as bad, not as missing.
    if (rnp_op_verify_get_signature_at(op, 0, &sig) != RNP_SUCCESS || !sig) {
        *state = OpenPgpEngine::BadSignature;
        return;
    }
    readSignature(sig, state, fingerprint, keyId);
}

} // namespace

OperationResult OpenPgpEngine::generate(const QString &userId, const QByteArray &passphrase, GeneratedKey *out)
{
    const QString operation = QStringLiteral("make an OpenPGP key for %1").arg(userId);
    Ffi ffi;
    if (!ffi.ffi)
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("no keyring"));
    rnp_key_handle_t key = nullptr;
    // An empty passphrase is passed as null, leaving the new key unprotected.
    const rnp_result_t made =
        rnp_generate_key_25519(ffi.ffi, userId.toUtf8().constData(),
                               passphrase.isEmpty() ? nullptr : passphrase.constData(), &key);
    if (made != RNP_SUCCESS || !key)
        return OperationResult::failure(OperationResult::StorageFailed, operation, reason(made));
    char *fpr = nullptr;
    rnp_key_get_fprint(key, &fpr);
    out->fingerprint = takeString(fpr);
    // Both exports are armored and carry the subkeys. Either one coming back empty fails the call,
    // after out has been partly filled.
    out->secretKey = exportKey(key, RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
    out->publicKey = exportKey(key, RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    rnp_key_handle_destroy(key);
    if (out->secretKey.isEmpty() || out->publicKey.isEmpty())
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("export failed"));
    return OperationResult::success();
}

QString OpenPgpEngine::fingerprintOf(const QByteArray &keyData)
{
    Ffi ffi;
    // The first primary key of the data; empty when nothing imports.
    return ffi.import(keyData).value(0);
}

QByteArray OpenPgpEngine::armored(const QByteArray &keyData, bool secret)
{
    Ffi ffi;
    const QString fpr = ffi.import(keyData).value(0);
    if (fpr.isEmpty())
        return QByteArray();
    Key key(ffi.ffi, fpr);
    if (!key.handle)
        return QByteArray();
    bool hasSecret = false;
    rnp_key_have_secret(key.handle, &hasSecret);
    // The secret part is exported only when asked for and present. A request for the secret of a
    // public-only key therefore yields its public armor, not nothing.
    const uint32_t part = secret && hasSecret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC;
    return exportKey(key.handle, RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SUBKEYS | part);
}

QByteArray OpenPgpEngine::publicKeyOf(const QByteArray &keyData)
{
    return armored(keyData, false);
}

QByteArray OpenPgpEngine::binaryPublicKey(const QByteArray &keyData)
{
    Ffi ffi;
    const QString fpr = ffi.import(keyData).value(0);
    if (fpr.isEmpty())
        return QByteArray();
    Key key(ffi.ffi, fpr);
    // Without the armored flag the export is binary packets, not text.
    return key.handle ? exportKey(key.handle, RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS) : QByteArray();
}

QByteArray OpenPgpEngine::autocryptKeyData(const QByteArray &keyData, const QString &address)
{
    Ffi ffi;
    const QString fpr = ffi.import(keyData).value(0);
    if (fpr.isEmpty())
        return QByteArray();
    Key key(ffi.ffi, fpr);
    // Only a key with a user id naming address is exported; otherwise the result is empty.
    const QString uid = key.handle ? userIdFor(key.handle, address) : QString();
    if (uid.isEmpty())
        return QByteArray();
    Output out;
    // A null subkey leaves the choice of encryption subkey to RNP. Only the matching user id is
    // passed.
    if (!out.handle
        || rnp_key_export_autocrypt(key.handle, nullptr, uid.toUtf8().constData(), out.handle, RNP_KEY_EXPORT_BASE64)
            != RNP_SUCCESS)
        return QByteArray();
    QByteArray b64 = out.bytes();
    // Line breaks are stripped so the result is one base64 run, which AutocryptHeader::format
    // folds itself.
    b64.replace('\n', QByteArray()).replace('\r', QByteArray());
    return b64;
}

bool OpenPgpEngine::keyNamesAddress(const QByteArray &keyData, const QString &address)
{
    Ffi ffi;
    const QString fpr = ffi.import(keyData).value(0);
    if (fpr.isEmpty())
        return false;
    Key key(ffi.ffi, fpr);
    if (!key.handle || userIdFor(key.handle, address).isEmpty())
        return false;
    size_t subkeys = 0;
    rnp_key_get_subkey_count(key.handle, &subkeys);
    bool canEncrypt = false;
    // The primary key is checked first, then the loop stops at the first subkey that can encrypt.
    // A key that names the address but cannot encrypt gives false.
    rnp_key_allows_usage(key.handle, "encrypt", &canEncrypt);
    for (size_t i = 0; i < subkeys && !canEncrypt; ++i) {
        rnp_key_handle_t sub = nullptr;
        if (rnp_key_get_subkey_at(key.handle, i, &sub) == RNP_SUCCESS && sub) {
            rnp_key_allows_usage(sub, "encrypt", &canEncrypt);
            rnp_key_handle_destroy(sub);
        }
    }
    return canEncrypt;
}

QStringList OpenPgpEngine::addressesOf(const QByteArray &keyData)
{
    Ffi ffi;
    const QString fpr = ffi.import(keyData).value(0);
    QStringList out;
    if (fpr.isEmpty())
        return out;
    Key key(ffi.ffi, fpr);
    if (!key.handle)
        return out;
    for (const QString &uid : userIds(key.handle)) {
        const qsizetype lt = uid.lastIndexOf(QLatin1Char('<'));
        const qsizetype gt = uid.lastIndexOf(QLatin1Char('>'));
        // The last "<...>" of a user id is its address, or else the whole user id. Only values
        // with "@" count, each once, in user id order.
        const QString address = (lt >= 0 && gt > lt ? uid.mid(lt + 1, gt - lt - 1) : uid).trimmed().toLower();
        if (address.contains(QLatin1Char('@')) && !out.contains(address))
            out << address;
    }
    return out;
}

bool OpenPgpEngine::hasSecret(const QByteArray &keyData)
{
    // Counted over the whole keyring: a secret subkey, or one whose primary
    // key is missing, counts too.
    Ffi ffi;
    ffi.import(keyData);
    size_t secretCount = 0;
    // False also when the keyring could not be made or the count cannot be read.
    return ffi.ffi && rnp_get_secret_key_count(ffi.ffi, &secretCount) == RNP_SUCCESS && secretCount > 0;
}

QStringList OpenPgpEngine::primaryFingerprints(const QByteArray &keyData)
{
    Ffi ffi;
    // Every primary fingerprint the data brought, in import order; empty when none.
    return ffi.import(keyData);
}

QByteArray OpenPgpEngine::encryptWithPassphrase(const QByteArray &plain, const QByteArray &passphrase)
{
    // An empty passphrase gives empty output rather than unprotected data.
    if (passphrase.isEmpty())
        return QByteArray();
    Ffi ffi;
    Input input(plain);
    Output output;
    rnp_op_encrypt_t op = nullptr;
    if (!ffi.ffi || !input.handle || !output.handle
        || rnp_op_encrypt_create(&op, ffi.ffi, input.handle, output.handle) != RNP_SUCCESS)
        return QByteArray();
    // The guard destroys the operation on every early return.
    std::unique_ptr<rnp_op_encrypt_st, decltype(&rnp_op_encrypt_destroy)> guard(op, &rnp_op_encrypt_destroy);
    // Iterations measured on this machine (0): the passphrase is the only
    // guard of a backup that leaves the device.
    if (rnp_op_encrypt_add_password(op, passphrase.constData(), "SHA256", 0, "AES256") != RNP_SUCCESS)
        return QByteArray();
    rnp_op_encrypt_set_armor(op, false);
    rnp_op_encrypt_set_cipher(op, "AES256");
    rnp_op_encrypt_set_aead(op, "None");
    if (rnp_op_encrypt_execute(op) != RNP_SUCCESS)
        return QByteArray();
    // The operation is destroyed and the output finished before its bytes are read.
    guard.reset();
    rnp_output_finish(output.handle);
    return output.bytes();
}

OperationResult OpenPgpEngine::decryptWithPassphrase(const QByteArray &message, const QByteArray &passphrase,
                                                     QByteArray *plain)
{
    const QString operation = QStringLiteral("OpenPGP decrypt with a passphrase");
    // Cleared first, so every failure leaves plain empty.
    plain->clear();
    Ffi ffi;
    if (!ffi.ffi)
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("no keyring"));
    // The passphrase is given to the provider before execute, which may ask for it.
    ffi.usePassphrase(passphrase);
    Input input(message);
    Output output;
    rnp_op_verify_t op = nullptr;
    if (!input.handle || !output.handle || rnp_op_verify_create(&op, ffi.ffi, input.handle, output.handle) != RNP_SUCCESS)
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no operation"));
    std::unique_ptr<rnp_op_verify_st, decltype(&rnp_op_verify_destroy)> guard(op, &rnp_op_verify_destroy);
    const rnp_result_t done = rnp_op_verify_execute(op);
    char *mode = nullptr;
    char *cipher = nullptr;
    bool valid = false;
    rnp_op_verify_get_protection_info(op, &mode, &cipher, &valid);
    const QString protection = takeString(mode);
    // Taken only so the buffer is freed.
    takeString(cipher);
    // A wrong passphrase, or a decryption that fails, is reported as LoginFailed; any other error
    // is InvalidInput.
    if (done != RNP_SUCCESS)
        return OperationResult::failure(done == RNP_ERROR_BAD_PASSWORD || done == RNP_ERROR_DECRYPT_FAILED
                                            ? OperationResult::LoginFailed
                                            : OperationResult::InvalidInput,
                                        operation, reason(done));
    // A message without encryption, or without an integrity check, is refused. A plain or
    // alterable message never passes as a passphrase-protected one.
    if (protection.isEmpty() || protection == QLatin1String("none") || !valid)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("not an integrity-protected encrypted message"));
    // The bytes are read only after the operation is destroyed.
    guard.reset();
    *plain = output.bytes();
    return OperationResult::success();
}

QByteArray OpenPgpEngine::reprotected(const QByteArray &secretKey, const QByteArray &oldPassphrase,
                                      const QByteArray &newPassphrase)
{
    // An empty new passphrase is refused, so this call never leaves a key unprotected.
    if (newPassphrase.isEmpty())
        return QByteArray();
    Ffi ffi;
    const QString fpr = ffi.import(secretKey).value(0);
    if (fpr.isEmpty())
        return QByteArray();
    Key key(ffi.ffi, fpr);
    if (!key.handle)
        return QByteArray();
    auto change = [&](rnp_key_handle_t handle) {
        bool isProtected = false;
        rnp_key_is_protected(handle, &isProtected);
        // An unprotected part needs no old passphrase. A protected part that oldPassphrase does
        // not open fails the whole call.
        if (isProtected && rnp_key_unprotect(handle, oldPassphrase.constData()) != RNP_SUCCESS)
            return false;
        // Null cipher, mode and hash and 0 iterations leave those choices to RNP.
        return rnp_key_protect(handle, newPassphrase.constData(), nullptr, nullptr, nullptr, 0) == RNP_SUCCESS;
    };
    if (!change(key.handle))
        return QByteArray();
    size_t subkeys = 0;
    rnp_key_get_subkey_count(key.handle, &subkeys);
    for (size_t i = 0; i < subkeys; ++i) {
        rnp_key_handle_t sub = nullptr;
        // A subkey that cannot be fetched fails the call, so no export mixes old and new
        // protection.
        if (rnp_key_get_subkey_at(key.handle, i, &sub) != RNP_SUCCESS || !sub)
            return QByteArray();
        const bool ok = change(sub);
        rnp_key_handle_destroy(sub);
        if (!ok)
            return QByteArray();
    }
    // The export holds the primary key and every subkey under the new passphrase; secretKey itself
    // is untouched.
    return exportKey(key.handle, RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
}

OperationResult OpenPgpEngine::encryptAndSign(const QByteArray &plain, const QList<QByteArray> &recipientKeys,
                                              const QByteArray &signerSecretKey, const QByteArray &passphrase,
                                              QByteArray *armoredOut)
{
    const QString operation = QStringLiteral("OpenPGP encrypt");
    Ffi ffi;
    if (!ffi.ffi)
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("no keyring"));
    // The signer's passphrase is answered through the provider when the signing key has to be
    // unlocked.
    ffi.usePassphrase(passphrase);
    // The first primary key of signerSecretKey is the signer.
    const QString signer = ffi.import(signerSecretKey).value(0);
    if (signer.isEmpty())
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no signing key"));
    QStringList recipients;
    for (const QByteArray &keyData : recipientKeys) {
        // Each recipient's data must yield a primary key. The first that does not ends the call,
        // so a message is never encrypted to fewer recipients than asked.
        const QString fpr = ffi.import(keyData).value(0);
        if (fpr.isEmpty())
            return OperationResult::failure(OperationResult::InvalidInput, operation,
                                            QStringLiteral("a recipient key does not read"));
        recipients << fpr;
    }
    Input input(plain);
    Output output;
    rnp_op_encrypt_t op = nullptr;
    if (!input.handle || !output.handle || rnp_op_encrypt_create(&op, ffi.ffi, input.handle, output.handle) != RNP_SUCCESS)
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("no operation"));
    std::unique_ptr<rnp_op_encrypt_st, decltype(&rnp_op_encrypt_destroy)> guard(op, &rnp_op_encrypt_destroy);
    for (const QString &fpr : recipients) {
        Key key(ffi.ffi, fpr);
        // A key that cannot be located or added is reported with its fingerprint and RNP's reason.
        const rnp_result_t added = key.handle ? rnp_op_encrypt_add_recipient(op, key.handle) : rnp_result_t(RNP_ERROR_KEY_NOT_FOUND);
        if (added != RNP_SUCCESS)
            return OperationResult::failure(OperationResult::InvalidInput, operation,
                                            QStringLiteral("key %1 cannot encrypt (%2)").arg(fpr, reason(added)));
    }
    Key signingKey(ffi.ffi, signer);
    const rnp_result_t signing =
        signingKey.handle ? rnp_op_encrypt_add_signature(op, signingKey.handle, nullptr) : rnp_result_t(RNP_ERROR_KEY_NOT_FOUND);
    if (signing != RNP_SUCCESS)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("cannot sign (%1)").arg(reason(signing)));
    rnp_op_encrypt_set_armor(op, true);
    rnp_op_encrypt_set_cipher(op, "AES256");
    rnp_op_encrypt_set_hash(op, "SHA256");
    // Integrity protection that every reader knows (MDC), not the newer
    // AEAD packets older peers refuse.
    rnp_op_encrypt_set_aead(op, "None");
    const rnp_result_t done = rnp_op_encrypt_execute(op);
    // A bad passphrase at this point belongs to the signer and is reported as LoginFailed.
    if (done != RNP_SUCCESS)
        return OperationResult::failure(done == RNP_ERROR_BAD_PASSWORD ? OperationResult::LoginFailed
                                                                         : OperationResult::InvalidInput,
                                        operation, reason(done));
    guard.reset();
    // armoredOut is filled only here, after the operation is destroyed and the output finished. On
    // any failure it is left as it was.
    rnp_output_finish(output.handle);
    *armoredOut = output.bytes();
    return OperationResult::success();
}

OperationResult OpenPgpEngine::decryptAndVerify(const QByteArray &message, const QByteArray &secretKey,
                                                const QByteArray &passphrase, const QList<QByteArray> &signerKeys,
                                                Opened *out)
{
    const QString operation = QStringLiteral("OpenPGP decrypt");
    *out = Opened();
    Ffi ffi;
    if (!ffi.ffi)
        return OperationResult::failure(OperationResult::StorageFailed, operation, QStringLiteral("no keyring"));
    ffi.usePassphrase(passphrase);
    // Import results are not checked; anything missing shows only in the outcome of execute.
    ffi.import(secretKey);
    for (const QByteArray &keyData : signerKeys)
        ffi.import(keyData);
    Input input(message);
    Output output;
    rnp_op_verify_t op = nullptr;
    if (!input.handle || !output.handle || rnp_op_verify_create(&op, ffi.ffi, input.handle, output.handle) != RNP_SUCCESS)
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no operation"));
    std::unique_ptr<rnp_op_verify_st, decltype(&rnp_op_verify_destroy)> guard(op, &rnp_op_verify_destroy);
    // The signature is judged here, not by whether the text comes out.
    rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
    const rnp_result_t done = rnp_op_verify_execute(op);

    char *mode = nullptr;
    char *cipher = nullptr;
    bool valid = false;
    rnp_op_verify_get_protection_info(op, &mode, &cipher, &valid);
    const QString protection = takeString(mode);
    takeString(cipher);
    // Any protection mode but "none" marks the message encrypted. The signature is read whatever
    // execute returned.
    out->encrypted = !protection.isEmpty() && protection != QLatin1String("none");
    readSignatures(op, &out->signature, &out->signerFingerprint, &out->signerKeyId);

    // A signature failure alone is accepted only for a signed message that is not encrypted.
    // Example: execute ends in RNP_ERROR_KEY_NOT_FOUND, the message is not encrypted and the state
    // is UnknownSigner; the call succeeds with the text. The same code on an encrypted message
    // fails as NotFound.
    const bool signatureOnly = done == RNP_ERROR_SIGNATURE_INVALID || done == RNP_ERROR_SIGNATURE_EXPIRED
        || done == RNP_ERROR_KEY_NOT_FOUND;
    if (done != RNP_SUCCESS && !(signatureOnly && !out->encrypted && out->signature != Unsigned)) {
        *out = Opened();
        // Missing keys, for decrypting or for the signature, map to NotFound and other errors to
        // InvalidInput; out is reset either way.
        const OperationResult::Code code = done == RNP_ERROR_NO_SUITABLE_KEY || done == RNP_ERROR_KEY_NOT_FOUND
            ? OperationResult::NotFound
            : OperationResult::InvalidInput;
        return OperationResult::failure(code, operation, reason(done));
    }
    // Encrypted text without an integrity check could have been changed
    // by anyone on the way.
    if (out->encrypted && !valid) {
        *out = Opened();
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("no integrity protection"));
    }
    guard.reset();
    // plain is filled only on success, after the operation is destroyed.
    out->plain = output.bytes();
    return OperationResult::success();
}

OpenPgpEngine::SignatureState OpenPgpEngine::verifyDetached(const QByteArray &signedBytes, const QByteArray &signature,
                                                            const QList<QByteArray> &signerKeys, QString *fingerprint,
                                                            QString *keyId)
{
    Ffi ffi;
    // Any setup failure is reported as a bad signature, never as unsigned.
    if (!ffi.ffi)
        return BadSignature;
    for (const QByteArray &keyData : signerKeys)
        ffi.import(keyData);
    Input data(signedBytes);
    Input sig(signature);
    rnp_op_verify_t op = nullptr;
    if (!data.handle || !sig.handle || rnp_op_verify_detached_create(&op, ffi.ffi, data.handle, sig.handle) != RNP_SUCCESS)
        return BadSignature;
    std::unique_ptr<rnp_op_verify_st, decltype(&rnp_op_verify_destroy)> guard(op, &rnp_op_verify_destroy);
    // The execute result is not used; the verdict comes from the signature list alone.
    rnp_op_verify_execute(op);
    SignatureState state = Unsigned;
    QString fpr;
    QString id;
    readSignatures(op, &state, &fpr, &id);
    // fingerprint and keyId may be null when the caller does not want them.
    if (fingerprint)
        *fingerprint = fpr;
    if (keyId)
        *keyId = id;
    // Finding no signature in what was passed as one is BadSignature, not Unsigned.
    return state == Unsigned ? BadSignature : state;
}

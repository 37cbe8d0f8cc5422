/*
 * Turns a received raw mail into the message to show plus an OpenPgpMailOutcome. read() first
 * learns an Autocrypt key from the outer headers and then takes one of three paths. For PGP/MIME
 * signed mail it checks the detached signature over the first part. For PGP/MIME encrypted mail it
 * decrypts the second part, then checks an inner signed layer when the engine found no signature.
 * Any other mail is searched for an inline block. Both the signer keys and the verdict come from
 * the peer table, which may be null; every use checks for that. On any failure the raw mail stays
 * the message and the outcome records why.
 */
#include "mailcrypto/OpenPgpMailReader.h"

#include "mailcrypto/AutocryptHeader.h"
#include "mailcrypto/InlineOpenPgp.h"
#include "mailcrypto/MimeEntity.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/PeerKeyTable.h"

namespace {

// Headers that describe the outer wrapper, not the mail inside it.
const QList<QByteArray> WrapperHeaders{"content-type", "content-transfer-encoding", "mime-version",
                                       "content-disposition", "content-description"};

// The outer header block with the inner one over it: an inner header
// replaces every outer header of its name.
QByteArray merged(const QByteArray &outerBlock, const MimeEntity &inner)
{
    // The wrapper headers always go, since the inner entity's own content headers take their
    // place. Of the listed mail headers, only those the inner entity repeats are dropped, so an
    // outer Subject survives when the inner part has none, and unlisted headers such as Received
    // always stay.
    QList<QByteArray> replaced = WrapperHeaders;
    for (const QByteArray &name : {QByteArray("subject"), QByteArray("from"), QByteArray("to"), QByteArray("cc"),
                                   QByteArray("date"), QByteArray("reply-to"), QByteArray("message-id")}) {
        if (!inner.headers(name).isEmpty())
            replaced << name;
    }
    QByteArray outer = MimeEntity::withoutHeaders(outerBlock, replaced);
    QByteArray innerBlock = inner.headerBlock;
    // Each block must end in a line break so the last outer header and the first inner one do not
    // run together; the "\r\n" added after both is the blank line that ends the header section.
    if (!outer.isEmpty() && !outer.endsWith('\n'))
        outer += "\r\n";
    if (!innerBlock.isEmpty() && !innerBlock.endsWith('\n'))
        innerBlock += "\r\n";
    return outer + innerBlock + "\r\n" + inner.body;
}

QByteArray armoredPayload(const QByteArray &part)
{
    const MimeEntity entity = MimeEntity::split(part);
    // The encoding is compared trimmed and in lower case, so "Base64 " counts too; any other
    // encoding hands back the body as it stands.
    if (entity.header("Content-Transfer-Encoding").trimmed().toLower() == "base64")
        return QByteArray::fromBase64(entity.body);
    return entity.body;
}

// The charset a rewritten text part names: the part's own when it is a
// plain token, else UTF-8 (what OpenPGP text is in practice); US-ASCII
// armor says nothing of the text inside it.
QByteArray textCharset(const QByteArray &named, bool decrypted)
{
    // Allowed holds only lower-case letters, so "ISO-8859-1" falls back to "utf-8" while
    // "iso-8859-1" is kept. A decrypted text that claims US-ASCII also becomes UTF-8, while a
    // clear-signed one keeps its name.
    static const QByteArray Allowed = "abcdefghijklmnopqrstuvwxyz0123456789-_.:";
    if (named.isEmpty() || named.size() > 40 || (decrypted && (named == "us-ascii" || named == "ascii")))
        return "utf-8";
    for (char c : named) {
        if (!Allowed.contains(c))
            return "utf-8";
    }
    return named;
}

} // namespace

OpenPgpMailReader::OpenPgpMailReader(const QByteArray &secretKey, const QByteArray &passphrase, PeerKeyTable *peers)
    : m_secretKey(secretKey)
    , m_passphrase(passphrase)
    , m_peers(peers)
{
}

bool OpenPgpMailReader::isOpenPgpMail(const QByteArray &raw)
{
    const MimeEntity outer = MimeEntity::split(raw);
    const QByteArray type = outer.mediaType();
    const QByteArray protocol = MimeEntity::parameter(outer.header("Content-Type"), "protocol").toLower();
    // Media type and protocol must pair up; a multipart/signed with another protocol is not taken
    // as PGP/MIME here and goes down the inline path.
    return (type == "multipart/encrypted" && protocol == "application/pgp-encrypted")
        || (type == "multipart/signed" && protocol == "application/pgp-signature");
}

void OpenPgpMailReader::learnAutocrypt(const QByteArray &headerBlock)
{
    if (!m_peers)
        return;
    MimeEntity outer;
    outer.headerBlock = headerBlock;
    const QString sender = MimeEntity::addressOf(outer.header("From"));
    const QList<QByteArray> values = outer.headers("Autocrypt");
    // More than one for the sender is ambiguous: none is taken.
    AutocryptHeader found;
    // Only headers naming the From address count, so one for another address neither helps nor
    // blocks. Two for the sender give matching 2, and nothing is learned.
    int matching = 0;
    for (const QByteArray &value : values) {
        AutocryptHeader header;
        if (AutocryptHeader::parse(value, &header) && header.address == sender) {
            found = header;
            ++matching;
        }
    }
    if (matching == 1)
        m_peers->learn(sender, found.keyData, PeerKeyTable::FromMail);
}

QList<QByteArray> OpenPgpMailReader::signerKeys(const QString &sender) const
{
    QList<QByteArray> keys;
    // The pinned key comes first, then a changed key if the table holds one. With no table or no
    // known key the list is empty, so the engine can only report an unknown signer.
    if (!m_peers)
        return keys;
    const PeerKeyTable::Peer peer = m_peers->peer(sender);
    if (peer.isKnown())
        keys << peer.keyData;
    if (!peer.changedKeyData.isEmpty())
        keys << peer.changedKeyData;
    return keys;
}

void OpenPgpMailReader::judgeSignature(int state, const QString &fingerprint, const QString &keyId,
                                       const QString &sender, OpenPgpMailOutcome *outcome) const
{
    outcome->signer = sender;
    outcome->keyId = keyId;
    outcome->fingerprint = fingerprint;
    // The engine state arrives as an int and is cast back. The fingerprint and key id are kept for
    // every state; only an unsigned mail clears the signer.
    switch (OpenPgpEngine::SignatureState(state)) {
    case OpenPgpEngine::Unsigned:
        outcome->signature = OpenPgpMailOutcome::NotSigned;
        outcome->signer.clear();
        return;
    case OpenPgpEngine::BadSignature:
        outcome->signature = OpenPgpMailOutcome::BadSignature;
        return;
    case OpenPgpEngine::UnknownSigner:
        // A sender whose key is pinned did not sign this with it.
        outcome->signature = m_peers && m_peers->peer(sender).isKnown() ? OpenPgpMailOutcome::KeyChanged
                                                                        : OpenPgpMailOutcome::UnknownKey;
        return;
    case OpenPgpEngine::GoodSignature:
        break;
    }
    // signerKeys() also hands in the changed key, so a good signature can come from it. With
    // pinned fingerprint A and a good signature by B, B differs from A and the verdict is
    // KeyChanged; a good signature by A gives SignedBy.
    const PeerKeyTable::Peer peer = m_peers ? m_peers->peer(sender) : PeerKeyTable::Peer();
    // Good, but by a key other than the pinned one: the sender's key changed
    // (or someone else signs in their name); the user decides.
    outcome->signature = peer.fingerprint == fingerprint ? OpenPgpMailOutcome::SignedBy : OpenPgpMailOutcome::KeyChanged;
}

QByteArray OpenPgpMailReader::verifySigned(const QByteArray &raw, const QString &sender, OpenPgpMailOutcome *outcome,
                                           bool *ok)
{
    const MimeEntity entity = MimeEntity::split(raw);
    const QList<QByteArray> parts =
        MimeEntity::parts(entity.body, MimeEntity::parameter(entity.header("Content-Type"), "boundary"));
    *ok = parts.size() == 2;
    if (!*ok)
        return QByteArray();
    QString fingerprint;
    QString keyId;
    const OpenPgpEngine::SignatureState state = OpenPgpEngine::verifyDetached(
        MimeEntity::canonicalLineEnds(parts.at(0)), armoredPayload(parts.at(1)), signerKeys(sender), &fingerprint, &keyId);
    judgeSignature(state, fingerprint, keyId, sender, outcome);
    return parts.at(0);
}

void OpenPgpMailReader::readInline(const MimeEntity &outer, Result *result)
{
    const InlineOpenPgp::Found found = InlineOpenPgp::find(outer);
    // Without a block the result keeps the raw mail and openPgp stays false.
    if (found.kind == InlineOpenPgp::NoBlock)
        return;
    OpenPgpMailOutcome &outcome = result->outcome;
    outcome.openPgp = true;
    const QString sender = MimeEntity::addressOf(outer.header("From"));
    OpenPgpEngine::Opened opened;
    // A cleartext signature needs no secret key; handing in none keeps the
    // account's key out of what arbitrary text reaches.
    const bool clearSigned = found.kind == InlineOpenPgp::ClearSigned;
    const OperationResult done = OpenPgpEngine::decryptAndVerify(
        found.block, clearSigned ? QByteArray() : m_secretKey, m_passphrase, signerKeys(sender), &opened);
    // On failure the raw mail stays the message.
    if (!done) {
        outcome.opened = false;
        outcome.failure = done.message;
        return;
    }
    outcome.encrypted = opened.encrypted;
    judgeSignature(opened.signature, opened.signerFingerprint, opened.signerKeyId, sender, &outcome);
    // Only what the block holds is shown: text around it is nobody's word.
    const QByteArray text = InlineOpenPgp::replaced(outer, found, opened.plain, textCharset(found.charset, !clearSigned));
    // The signature verdict is already set by now, so a failed rewrite leaves it in place beside
    // opened = false.
    if (text.isEmpty()) {
        outcome.opened = false;
        outcome.failure = QStringLiteral("the text part could not be put together again");
        return;
    }
    result->message = text;
}

OpenPgpMailReader::Result OpenPgpMailReader::read(const QByteArray &raw)
{
    Result result;
    // Starting from the raw mail means every early return below shows the mail unchanged.
    result.message = raw;
    const MimeEntity outer = MimeEntity::split(raw);
    // Learning runs before the mail type is checked, so Autocrypt headers of plain mails, and of
    // mails that fail to open, are learned too.
    learnAutocrypt(outer.headerBlock);
    if (!isOpenPgpMail(raw)) {
        readInline(outer, &result);
        return result;
    }
    OpenPgpMailOutcome &outcome = result.outcome;
    outcome.openPgp = true;
    const QString sender = MimeEntity::addressOf(outer.header("From"));

    if (outer.mediaType() == "multipart/signed") {
        bool ok = false;
        const QByteArray inner = verifySigned(raw, sender, &outcome, &ok);
        if (!ok) {
            outcome.opened = false;
            outcome.failure = QStringLiteral("the signed mail has no two parts");
            return result;
        }
        result.message = merged(outer.headerBlock, MimeEntity::split(inner));
        return result;
    }

    // This is set before the structure is checked, so a malformed encrypted mail still counts as
    // encrypted.
    outcome.encrypted = true;
    const QList<QByteArray> parts =
        MimeEntity::parts(outer.body, MimeEntity::parameter(outer.header("Content-Type"), "boundary"));
    if (parts.size() != 2) {
        outcome.opened = false;
        outcome.failure = QStringLiteral("the encrypted mail has no two parts");
        return result;
    }
    OpenPgpEngine::Opened opened;
    const OperationResult decrypted =
        OpenPgpEngine::decryptAndVerify(armoredPayload(parts.at(1)), m_secretKey, m_passphrase, signerKeys(sender), &opened);
    if (!decrypted) {
        outcome.opened = false;
        outcome.failure = decrypted.message;
        return result;
    }
    judgeSignature(opened.signature, opened.signerFingerprint, opened.signerKeyId, sender, &outcome);
    MimeEntity inner = MimeEntity::split(opened.plain);
    // Signed first and encrypted then, as two layers.
    if (outcome.signature == OpenPgpMailOutcome::NotSigned && inner.mediaType() == "multipart/signed") {
        bool ok = false;
        // When the inner layer does not have two parts, verifySigned() leaves the outcome alone
        // and the whole decrypted entity is shown.
        const QByteArray signedPart = verifySigned(opened.plain, sender, &outcome, &ok);
        if (ok)
            inner = MimeEntity::split(signedPart);
    }
    // The outer headers wrap the decrypted entity, or the signed content inside it, so inner
    // headers replace outer ones of the same name.
    result.message = merged(outer.headerBlock, inner);
    return result;
}

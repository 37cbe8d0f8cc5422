/*
 * Builds the outgoing OpenPGP mail. encryptCopies first finds a key for every recipient, using the
 * account's own key for its own address and the pinned peer key otherwise, and stops before any
 * encryption when one is missing. It then builds the protected inner entity once and encrypts and
 * signs it once for To and Cc together and once for each Bcc address. Each result is wrapped by
 * encryptedMail with a fresh boundary. withHeaderLine and autocryptLine let a caller put the
 * account's Autocrypt header on top of a finished mail.
 */
#include "mailcrypto/OpenPgpMailWriter.h"

#include "mailcrypto/AutocryptHeader.h"
#include "mailcrypto/MimeEntity.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// Three random 32-bit words give 12 bytes and so 24 hex characters after the "----=_OpenPGP_"
// prefix; each copy gets its own boundary.
QByteArray newBoundary()
{
    QByteArray random(12, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return "----=_OpenPGP_" + random.toHex();
}

} // namespace

QByteArray OpenPgpMailWriter::withHeaderLine(const QByteArray &message, const QByteArray &line)
{
    // An empty line leaves the message as it is, so the empty result of autocryptLine can be
    // passed straight in.
    if (line.isEmpty())
        return message;
    return line + "\r\n" + message;
}

QByteArray OpenPgpMailWriter::autocryptLine(const OwnOpenPgpKey &own)
{
    // No Autocrypt data for the key means no header at all, rather than a header with an empty
    // keydata.
    const QByteArray keyData = OpenPgpEngine::autocryptKeyData(own.publicKey(), own.address());
    return keyData.isEmpty() ? QByteArray() : AutocryptHeader::format(own.address(), keyData);
}

QByteArray OpenPgpMailWriter::innerEntity(const QByteArray &composed)
{
    MimeEntity entity = MimeEntity::split(MimeEntity::canonicalLineEnds(composed));
    const QByteArray type = entity.header("Content-Type");
    // Only the type headers are dropped; Subject, From and the rest stay, so they travel encrypted
    // inside. A mail without a Content-Type is treated as text/plain.
    QByteArray block = MimeEntity::withoutHeaders(entity.headerBlock, {"content-type", "mime-version"});
    const QByteArray marked = "Content-Type: " + (type.isEmpty() ? QByteArray("text/plain") : type)
        + ";\r\n protected-headers=\"v1\"\r\n";
    return block + marked + "\r\n" + entity.body;
}

QByteArray OpenPgpMailWriter::encryptedMail(const QByteArray &composed, const QByteArray &armored,
                                            const QByteArray &boundary)
{
    const MimeEntity entity = MimeEntity::split(MimeEntity::canonicalLineEnds(composed));
    // Bcc is dropped so that no copy's outer header names a Bcc recipient, and Subject is dropped
    // because the hidden one replaces it.
    QByteArray out = MimeEntity::withoutHeaders(
        entity.headerBlock, {"content-type", "content-transfer-encoding", "mime-version", "subject", "bcc"});
    out += "Subject: " + QByteArray(HiddenSubject) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\r\n boundary=\"" + boundary
        + "\"\r\n\r\n";
    out += "This is an OpenPGP/MIME encrypted message (RFC 4880 and 3156)\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: application/pgp-encrypted\r\nContent-Description: PGP/MIME version identification\r\n\r\n";
    out += "Version: 1\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n";
    out += "Content-Description: OpenPGP encrypted message\r\n";
    out += "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n";
    QByteArray body = MimeEntity::canonicalLineEnds(armored);
    // The closing delimiter must start on its own line, so armored text without a final line end
    // gets one.
    if (!body.endsWith("\r\n"))
        body += "\r\n";
    out += body;
    out += "--" + boundary + "--\r\n";
    return out;
}

OperationResult OpenPgpMailWriter::encryptCopies(const QByteArray &composed, const QStringList &toAndCc,
                                                 const QStringList &bcc, const OwnOpenPgpKey &own,
                                                 const PeerKeyTable &peers, QList<Copy> *out)
{
    const QString operation = QStringLiteral("encrypt the mail with OpenPGP");
    out->clear();
    QStringList missing;
    QHash<QString, QByteArray> keys;
    // Keys are looked up by trimmed, lowercased address. The same normalisation is used again in
    // encryptFor, so "Bob@X " and "bob@x" share one entry.
    for (const QString &address : toAndCc + bcc) {
        const QString lower = address.trimmed().toLower();
        if (lower == own.address().toLower()) {
            keys.insert(lower, own.publicKey());
            continue;
        }
        const PeerKeyTable::Peer peer = peers.peer(lower);
        if (!peer.isKnown()) {
            // Each missing address is named once in the error, in the spelling the caller gave it.
            if (!missing.contains(address))
                missing << address;
            continue;
        }
        keys.insert(lower, peer.keyData);
    }
    if (!missing.isEmpty())
        return OperationResult::failure(OperationResult::NotFound, operation,
                                        QStringLiteral("no key for %1").arg(missing.join(QStringLiteral(", "))));
    const QByteArray inner = innerEntity(composed);
    auto encryptFor = [&](const QStringList &addresses) -> OperationResult {
        // The sender's own key always comes first, so the sender can read every copy it sends.
        // Every other lookup hits, because no address was missing.
        QList<QByteArray> recipientKeys{own.publicKey()};
        for (const QString &address : addresses)
            recipientKeys << keys.value(address.trimmed().toLower());
        QByteArray armored;
        const OperationResult encrypted =
            OpenPgpEngine::encryptAndSign(inner, recipientKeys, own.secretKey(), own.passphrase(), &armored);
        if (!encrypted)
            return encrypted;
        out->append({addresses, encryptedMail(composed, armored, newBoundary())});
        return OperationResult::success();
    };
    // With no To or Cc address there is no shared copy, only the per-Bcc ones.
    if (!toAndCc.isEmpty()) {
        const OperationResult done = encryptFor(toAndCc);
        if (!done)
            return done;
    }
    // A failure stops at once; copies already appended stay in out.
    for (const QString &address : bcc) {
        const OperationResult done = encryptFor({address});
        if (!done)
            return done;
    }
    return OperationResult::success();
}

#pragma once

#include "mailcrypto/OpenPgpMailOutcome.h"

#include <QByteArray>

class MimeEntity;
class PeerKeyTable;

// Opens received OpenPGP mail (RFC 3156 multipart/encrypted and
// multipart/signed, and armored blocks in a text/plain body) for one account and learns the sender's key from an
// Autocrypt header. The opened mail comes back as an ordinary message: the
// outer header block with the inner part's headers over it (the inner ones
// are signed and carry the real subject), then the inner body.
class OpenPgpMailReader
{
public:
    struct Result
    {
        QByteArray message; // the mail to decode; the received bytes when nothing was opened
        OpenPgpMailOutcome outcome;
    };

    // `peers` may be null (no key learning, every signer unknown).
    OpenPgpMailReader(const QByteArray &secretKey, const QByteArray &passphrase, PeerKeyTable *peers);

    Result read(const QByteArray &raw);
    // Learns the key of the sender's Autocrypt header, if it has exactly
    // one for the From address.
    void learnAutocrypt(const QByteArray &headerBlock);

    static bool isOpenPgpMail(const QByteArray &raw);

private:
    void judgeSignature(int state, const QString &fingerprint, const QString &keyId, const QString &sender,
                        OpenPgpMailOutcome *outcome) const;
    QList<QByteArray> signerKeys(const QString &sender) const;
    // OpenPGP inside a text/plain body: the block opened, the text shown
    // in its place; nothing when the mail holds no block.
    void readInline(const MimeEntity &outer, Result *result);
    QByteArray verifySigned(const QByteArray &raw, const QString &sender, OpenPgpMailOutcome *outcome, bool *ok);

    QByteArray m_secretKey;
    QByteArray m_passphrase;
    PeerKeyTable *m_peers;
};

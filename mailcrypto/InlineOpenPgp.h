#pragma once

#include "mailcrypto/MimeEntity.h"

#include <QByteArray>

// OpenPGP written into the text of a mail rather than into MIME parts:
// an armored message ("BEGIN PGP MESSAGE") or a cleartext signature
// ("BEGIN PGP SIGNED MESSAGE") in a text/plain body, as older clients and
// people pasting gpg output send it. Finds the block and takes the text
// part apart and puts it together again; opening the block is the
// reader's.
class InlineOpenPgp
{
public:
    enum Kind {
        NoBlock,
        Message,     // encrypted and/or signed, armored
        ClearSigned, // readable text with a signature under it
    };

    // Where a text/plain entity holding a block sits in a mail.
    struct Found
    {
        Kind kind = NoBlock;
        QByteArray block;      // from the BEGIN line to the end of the END line
        MimeEntity part;       // the text/plain entity (the mail itself when single-part)
        int partIndex = -1;    // its index among the top-level parts; -1: the mail itself
        QByteArray charset;    // of the text part, lower case; empty when not named
    };

    // The first armored block of `text` that begins at a line start and
    // ends with its END line.
    static Kind findBlock(const QByteArray &text, QByteArray *block);
    // The first text/plain entity of `mail` (the mail itself, or one of
    // its top-level parts of a multipart/mixed or /alternative) with a block.
    static Found find(const MimeEntity &mail);
    // `mail` with the entity `found` names replaced by `text`, sent as
    // 8-bit text in `charset`.
    static QByteArray replaced(const MimeEntity &mail, const Found &found, const QByteArray &text,
                               const QByteArray &charset);

    // The body of a leaf entity without its transfer encoding (base64,
    // quoted-printable; anything else as it stands).
    static QByteArray decodedBody(const MimeEntity &entity);
    static QByteArray quotedPrintableDecoded(const QByteArray &text);
};

#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

class OwnOpenPgpKey;
class PeerKeyTable;

// Turns a composed mail into RFC 3156 multipart/encrypted copies: the whole
// composed mail (its headers too, so the real subject travels inside) is
// signed and encrypted; the outer header keeps the addresses and says
// "..." for the subject.
class OpenPgpMailWriter
{
public:
    static constexpr const char *HiddenSubject = "...";

    struct Copy
    {
        QStringList recipients; // the envelope of this copy
        QByteArray text;
    };

    // One copy for every To and Cc recipient together, encrypted to them and
    // the sender, and one per Bcc recipient encrypted to that recipient and
    // the sender only, so no copy tells of a Bcc recipient. A recipient
    // without a pinned key stops it all: NotFound, naming each.
    static OperationResult encryptCopies(const QByteArray &composed, const QStringList &toAndCc,
                                         const QStringList &bcc, const OwnOpenPgpKey &own, const PeerKeyTable &peers,
                                         QList<Copy> *out);

    // The composed mail as the inner part: its headers marked as the
    // protected ones.
    static QByteArray innerEntity(const QByteArray &composed);
    // The outer mail around an armored OpenPGP message.
    static QByteArray encryptedMail(const QByteArray &composed, const QByteArray &armored, const QByteArray &boundary);
    // The message with one more header line (no line end of its own) on top.
    static QByteArray withHeaderLine(const QByteArray &message, const QByteArray &line);
    // The Autocrypt header line for the account's key; empty when it has none.
    static QByteArray autocryptLine(const OwnOpenPgpKey &own);
};

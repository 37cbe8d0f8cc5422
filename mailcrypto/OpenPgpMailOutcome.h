#pragma once

#include <QSqlDatabase>
#include <QString>

// What opening a received OpenPGP mail found, kept per mail in a table of
// the account database beside the mail's record.
struct OpenPgpMailOutcome
{
    static constexpr const char *TableName = "openPgpMailTable";

    enum Signature {
        NotSigned,
        SignedBy,     // a good signature by the sender's pinned key
        BadSignature, // the key is known and the signature does not hold
        UnknownKey,   // made by a key the account does not know
        KeyChanged,   // made by another key than the one pinned for the sender
    };

    bool openPgp = false;   // the mail was an OpenPGP mail at all
    bool encrypted = false;
    bool opened = true;     // false: it could not be decrypted
    Signature signature = NotSigned;
    QString signer;         // the sender's address the signature was checked for
    QString fingerprint;    // of the signing key when known
    QString keyId;          // what the signature names, also for an unknown key
    QString failure;        // why it could not be opened
    // A good signature by a key the user marked verified. Not stored: read
    // from the peer table, so a mark set later counts for older mail too.
    bool verified = false;

    static bool ensureTable(QSqlDatabase db);
    bool store(QSqlDatabase db, const QString &mailId) const;
    // openPgp is false when the mail has no row; `verified` as the
    // account's peer table says now.
    static OpenPgpMailOutcome read(QSqlDatabase db, const QString &mailId);
    static QString signatureName(Signature signature);
};

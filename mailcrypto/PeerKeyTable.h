#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// The OpenPGP keys of the account's peers, one pinned key per address, in
// a table of the account database. A key seen later for the same address
// never replaces the pinned one by itself: it is recorded as a change for
// the user to look at; only an explicit pin() (the user importing a key)
// swaps it. Each key keeps where it came from, and the pinned one a mark
// the user sets after comparing its fingerprint with the peer's.
class PeerKeyTable
{
public:
    static constexpr const char *TableName = "openPgpPeerTable";

    enum Learned {
        Rejected, // no usable key for that address
        Pinned,   // first key for the address, now pinned
        Same,     // the pinned key again
        Changed,  // another key: recorded beside the pinned one
    };

    // Where a key came from. The stored names are part of the table.
    enum Origin {
        UnknownOrigin, // rows written before origins were kept
        FromMail,      // a received mail's Autocrypt header
        FromDirectory, // the service's key directory
        Imported,      // the user imported it by hand
    };

    struct Peer
    {
        QString address;
        QString fingerprint;
        QByteArray keyData;
        Origin origin = UnknownOrigin;
        // The user compared the pinned key's fingerprint with the peer's.
        bool verified = false;
        // A different key seen for the address since it was pinned.
        QString changedFingerprint;
        QByteArray changedKeyData;
        Origin changedOrigin = UnknownOrigin;
        bool isKnown() const { return !fingerprint.isEmpty(); }
    };

    explicit PeerKeyTable(QSqlDatabase db);

    // Creates the table, or adds the columns an older one lacks.
    bool ensureTable() const;
    Peer peer(const QString &address) const;
    // A key met in mail (an Autocrypt header) or a look-up.
    Learned learn(const QString &address, const QByteArray &keyData, Origin origin);
    // The user's own choice: this key is the one for the address. Another
    // key than the pinned one starts unverified.
    bool pin(const QString &address, const QByteArray &keyData, Origin origin);
    // The user accepts the changed key recorded for `address`.
    bool acceptChanged(const QString &address);
    // Marks the pinned key verified, only while `fingerprint` is still the
    // pinned one (it may have been swapped while the user compared).
    bool setVerified(const QString &address, const QString &fingerprint, bool verified);
    // The key with `fingerprint` is the verified pinned key of `address`.
    bool isVerified(const QString &address, const QString &fingerprint) const;

    static QString originName(Origin origin);
    static Origin originFromName(const QString &name);

private:
    bool write(const Peer &peer);

    QSqlDatabase m_db;
    mutable bool m_ready = false;
};

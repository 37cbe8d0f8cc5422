#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// The OpenPGP keys of the account's peers, one pinned key per address, in
// a table of the account database. A key seen later for the same address
// never replaces the pinned one by itself: it is recorded as a change for
// the user to look at; only an explicit pin() (the user importing a key)
// swaps it.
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

    struct Peer
    {
        QString address;
        QString fingerprint;
        QByteArray keyData;
        // A different key seen for the address since it was pinned.
        QString changedFingerprint;
        QByteArray changedKeyData;
        bool isKnown() const { return !fingerprint.isEmpty(); }
    };

    explicit PeerKeyTable(QSqlDatabase db);

    bool ensureTable();
    Peer peer(const QString &address) const;
    // A key met in mail (an Autocrypt header) or a look-up.
    Learned learn(const QString &address, const QByteArray &keyData);
    // The user's own choice: this key is the one for the address.
    bool pin(const QString &address, const QByteArray &keyData);

private:
    bool write(const Peer &peer);

    QSqlDatabase m_db;
};

/*
 * Keeps one row of peer key data per trimmed, lowercased address, in a table that ensureTable
 * creates or widens once for each object. Every change goes through write, which replaces the
 * whole row. learn pins a first key or records a different one in the changed slot. pin and
 * acceptChanged install a key outright, and setVerified and isVerified tie the verified mark to
 * one fingerprint.
 */
#include "mailcrypto/PeerKeyTable.h"

#include "mailcrypto/OpenPgpEngine.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The index of each name is the Origin value it stands for, and these strings are stored in the
// table.
const char *const OriginNames[] = {"", "mail", "directory", "imported"};

// Columns added after the table first shipped, added to older tables in
// place so that pinned keys survive the upgrade.
const struct
{
    const char *name;
    const char *type;
} LaterColumns[] = {
    {"origin", "TEXT"},
    {"verified", "INTEGER NOT NULL DEFAULT 0"},
    {"changedorigin", "TEXT"},
};

QString normalized(const QString &address)
{
    return address.trimmed().toLower();
}

} // namespace

PeerKeyTable::PeerKeyTable(QSqlDatabase db)
    : m_db(db)
{
}

QString PeerKeyTable::originName(Origin origin)
{
    // UnknownOrigin is stored as an empty string.
    return QString::fromLatin1(OriginNames[origin]);
}

PeerKeyTable::Origin PeerKeyTable::originFromName(const QString &name)
{
    // The search starts at 1, so an empty or unrecognised stored name reads back as UnknownOrigin.
    for (int i = 1; i < int(sizeof OriginNames / sizeof *OriginNames); ++i) {
        if (name == QLatin1String(OriginNames[i]))
            return Origin(i);
    }
    return UnknownOrigin;
}

bool PeerKeyTable::ensureTable() const
{
    // The result is cached in a mutable flag, so a const lookup can still create the table once.
    if (m_ready)
        return true;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (address TEXT PRIMARY KEY, fingerprint TEXT, "
                                   "keydata BLOB, changedfingerprint TEXT, changedkeydata BLOB, origin TEXT, "
                                   "verified INTEGER NOT NULL DEFAULT 0, changedorigin TEXT)")
                        .arg(QLatin1String(TableName))))
        return false;
    QSet<QString> present;
    // In SQLite's table_info, column 1 holds the column name; names are compared in lower case.
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(TableName))))
        return false;
    while (query.next())
        present.insert(query.value(1).toString().toLower());
    for (const auto &column : LaterColumns) {
        if (present.contains(QLatin1String(column.name)))
            continue;
        // The added columns take no value from existing rows, and "verified" takes its default of
        // 0, so pinned keys keep working.
        if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(QLatin1String(TableName), QLatin1String(column.name), QLatin1String(column.type))))
            return false;
    }
    // Only full success sets the flag, so a failed attempt is retried on the next call.
    m_ready = true;
    return true;
}

PeerKeyTable::Peer PeerKeyTable::peer(const QString &address) const
{
    Peer out;
    out.address = normalized(address);
    // When the table cannot be made, the result is the same unknown peer as for an address without
    // a row.
    if (!ensureTable())
        return out;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT fingerprint, keydata, changedfingerprint, changedkeydata, origin, verified, "
                                 "changedorigin FROM %1 WHERE address = ?")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(out.address);
    if (query.exec() && query.next()) {
        out.fingerprint = query.value(0).toString();
        out.keyData = query.value(1).toByteArray();
        out.changedFingerprint = query.value(2).toString();
        out.changedKeyData = query.value(3).toByteArray();
        out.origin = originFromName(query.value(4).toString());
        out.verified = query.value(5).toInt() != 0;
        out.changedOrigin = originFromName(query.value(6).toString());
    }
    return out;
}

bool PeerKeyTable::write(const Peer &peer)
{
    if (!ensureTable())
        return false;
    QSqlQuery query(m_db);
    // The address is the primary key, so this replaces the whole row. Any field the caller left
    // empty is stored empty.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (address, fingerprint, keydata, changedfingerprint, "
                                 "changedkeydata, origin, verified, changedorigin) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(peer.address);
    query.addBindValue(peer.fingerprint);
    query.addBindValue(peer.keyData);
    query.addBindValue(peer.changedFingerprint);
    query.addBindValue(peer.changedKeyData);
    query.addBindValue(originName(peer.origin));
    query.addBindValue(peer.verified ? 1 : 0);
    query.addBindValue(originName(peer.changedOrigin));
    return query.exec();
}

PeerKeyTable::Learned PeerKeyTable::learn(const QString &address, const QByteArray &keyData, Origin origin)
{
    const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
    // A key without a fingerprint, or one that does not name the address, is never stored.
    if (fpr.isEmpty() || !OpenPgpEngine::keyNamesAddress(keyData, address))
        return Rejected;
    Peer current = peer(address);
    const QByteArray armored = OpenPgpEngine::publicKeyOf(keyData);
    // A first key is pinned unverified, with its public half stored.
    if (!current.isKnown()) {
        current.fingerprint = fpr;
        current.keyData = armored;
        current.origin = origin;
        current.verified = false;
        return write(current) ? Pinned : Rejected;
    }
    // Seeing the pinned key again writes nothing, so a change recorded earlier stays.
    if (current.fingerprint == fpr)
        return Same;
    // A newer different key overwrites the one recorded before. The pinned key and its mark are
    // left untouched.
    current.changedFingerprint = fpr;
    current.changedKeyData = armored;
    current.changedOrigin = origin;
    return write(current) ? Changed : Rejected;
}

bool PeerKeyTable::pin(const QString &address, const QByteArray &keyData, Origin origin)
{
    const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
    if (fpr.isEmpty() || !OpenPgpEngine::keyNamesAddress(keyData, address))
        return false;
    const Peer current = peer(address);
    // The row starts empty, so pinning also drops any recorded change.
    Peer pinned;
    pinned.address = normalized(address);
    pinned.fingerprint = fpr;
    pinned.keyData = OpenPgpEngine::publicKeyOf(keyData);
    pinned.origin = origin;
    // The mark belongs to the key the user compared, never to its successor.
    pinned.verified = current.fingerprint == fpr && current.verified;
    return write(pinned);
}

bool PeerKeyTable::acceptChanged(const QString &address)
{
    const Peer current = peer(address);
    if (current.changedKeyData.isEmpty())
        return false;
    // The changed key becomes the pinned one with its recorded origin. Its fingerprint differs
    // from the old one, so it starts unverified.
    return pin(address, current.changedKeyData, current.changedOrigin);
}

bool PeerKeyTable::setVerified(const QString &address, const QString &fingerprint, bool verified)
{
    Peer current = peer(address);
    // This refuses when the key was swapped since the user compared, or when the peer is unknown.
    if (!current.isKnown() || fingerprint.isEmpty() || current.fingerprint != fingerprint)
        return false;
    current.verified = verified;
    return write(current);
}

bool PeerKeyTable::isVerified(const QString &address, const QString &fingerprint) const
{
    // Without this check, an empty fingerprint would match the empty fingerprint of an unknown
    // peer.
    if (fingerprint.isEmpty())
        return false;
    const Peer current = peer(address);
    return current.verified && current.fingerprint == fingerprint;
}

#include "mailcrypto/PeerKeyTable.h"

#include "mailcrypto/OpenPgpEngine.h"

#include <QSqlQuery>
#include <QVariant>

PeerKeyTable::PeerKeyTable(QSqlDatabase db)
    : m_db(db)
{
}

bool PeerKeyTable::ensureTable()
{
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (address TEXT PRIMARY KEY, fingerprint TEXT, "
                                     "keydata BLOB, changedfingerprint TEXT, changedkeydata BLOB)")
                          .arg(QLatin1String(TableName)));
}

PeerKeyTable::Peer PeerKeyTable::peer(const QString &address) const
{
    Peer out;
    out.address = address.trimmed().toLower();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT fingerprint, keydata, changedfingerprint, changedkeydata FROM %1 "
                                 "WHERE address = ?")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(out.address);
    if (query.exec() && query.next()) {
        out.fingerprint = query.value(0).toString();
        out.keyData = query.value(1).toByteArray();
        out.changedFingerprint = query.value(2).toString();
        out.changedKeyData = query.value(3).toByteArray();
    }
    return out;
}

bool PeerKeyTable::write(const Peer &peer)
{
    if (!ensureTable())
        return false;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (address, fingerprint, keydata, changedfingerprint, "
                                 "changedkeydata) VALUES (?, ?, ?, ?, ?)")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(peer.address);
    query.addBindValue(peer.fingerprint);
    query.addBindValue(peer.keyData);
    query.addBindValue(peer.changedFingerprint);
    query.addBindValue(peer.changedKeyData);
    return query.exec();
}

PeerKeyTable::Learned PeerKeyTable::learn(const QString &address, const QByteArray &keyData)
{
    const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
    if (fpr.isEmpty() || !OpenPgpEngine::keyNamesAddress(keyData, address))
        return Rejected;
    Peer current = peer(address);
    const QByteArray armored = OpenPgpEngine::publicKeyOf(keyData);
    if (!current.isKnown()) {
        current.fingerprint = fpr;
        current.keyData = armored;
        return write(current) ? Pinned : Rejected;
    }
    if (current.fingerprint == fpr)
        return Same;
    current.changedFingerprint = fpr;
    current.changedKeyData = armored;
    return write(current) ? Changed : Rejected;
}

bool PeerKeyTable::pin(const QString &address, const QByteArray &keyData)
{
    const QString fpr = OpenPgpEngine::fingerprintOf(keyData);
    if (fpr.isEmpty() || !OpenPgpEngine::keyNamesAddress(keyData, address))
        return false;
    Peer pinned;
    pinned.address = address.trimmed().toLower();
    pinned.fingerprint = fpr;
    pinned.keyData = OpenPgpEngine::publicKeyOf(keyData);
    return write(pinned);
}

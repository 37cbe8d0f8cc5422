/*
 * Keeps one OpenPgpMailOutcome row per mail id in an SQL table. store() creates the table when
 * needed and overwrites any earlier row for the same id. read() turns a missing row into the
 * default outcome and works out `verified` again from the peer table on each call.
 */
#include "mailcrypto/OpenPgpMailOutcome.h"

#include "mailcrypto/PeerKeyTable.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// Indexed by the Signature enum value, so this order must follow the enum's; the database holds
// these names, not the numbers.
const char *const Names[] = {"none", "good", "bad", "unknown-key", "key-changed"};

} // namespace

QString OpenPgpMailOutcome::signatureName(Signature signature)
{
    return QString::fromLatin1(Names[signature]);
}

bool OpenPgpMailOutcome::ensureTable(QSqlDatabase db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY, encrypted INTEGER, "
                                     "opened INTEGER, signature TEXT, signer TEXT, fingerprint TEXT, keyid TEXT, "
                                     "failure TEXT)")
                          .arg(QLatin1String(TableName)));
}

bool OpenPgpMailOutcome::store(QSqlDatabase db, const QString &mailId) const
{
    if (!ensureTable(db))
        return false;
    QSqlQuery query(db);
    // The mail id is the primary key, so storing the same mail again replaces its row instead of
    // adding a second one.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (mailid, encrypted, opened, signature, signer, "
                                 "fingerprint, keyid, failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(mailId);
    query.addBindValue(encrypted ? 1 : 0);
    query.addBindValue(opened ? 1 : 0);
    query.addBindValue(signatureName(signature));
    query.addBindValue(signer);
    query.addBindValue(fingerprint);
    query.addBindValue(keyId);
    query.addBindValue(failure);
    return query.exec();
}

OpenPgpMailOutcome OpenPgpMailOutcome::read(QSqlDatabase db, const QString &mailId)
{
    OpenPgpMailOutcome out;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT encrypted, opened, signature, signer, fingerprint, keyid, failure FROM %1 "
                                 "WHERE mailid = ?")
                      .arg(QLatin1String(TableName)));
    query.addBindValue(mailId);
    // A failed query, as on a database where the table was never created, is treated like a
    // missing row.
    if (!query.exec() || !query.next())
        return out;
    out.openPgp = true;
    out.encrypted = query.value(0).toInt() != 0;
    out.opened = query.value(1).toInt() != 0;
    const QString name = query.value(2).toString();
    // A stored name that matches none of the names leaves the signature at NotSigned.
    for (int i = 0; i < int(sizeof Names / sizeof *Names); ++i) {
        if (name == QLatin1String(Names[i]))
            out.signature = Signature(i);
    }
    out.signer = query.value(3).toString();
    out.fingerprint = query.value(4).toString();
    out.keyId = query.value(5).toString();
    out.failure = query.value(6).toString();
    // Only a SignedBy outcome can be verified; every other state stays false whatever the peer
    // table says.
    out.verified = out.signature == SignedBy && PeerKeyTable(db).isVerified(out.signer, out.fingerprint);
    return out;
}

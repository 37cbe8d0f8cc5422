#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

// Everything the service remembers, in one SQL store: SQLite by default,
// PostgreSQL when several instances share the state. One object per thread,
// each with its own connection and its prepared statements. Every change
// that two instances could race on is one atomic statement (an upsert with
// RETURNING, or a DELETE ... RETURNING), so limits hold across instances.
class ServiceMetrics;

class ServiceStore
{
public:
    enum Kind { Sqlite, Postgres };
    enum CodeCheck { CodeRight, CodeWrong, NoCode };

    static constexpr int SchemaVersion = 4;

    ServiceStore() = default;
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    // `url`: sqlite:PATH or postgresql://user:password@host:port/db[?host=/dir]
    bool open(const QString &url, const QString &connectionName, QString *problem);
    // Brings the schema to SchemaVersion; safe when instances start together.
    bool migrate(QString *problem);
    Kind kind() const { return m_kind; }

    // Failures and reconnections are counted there (may be null).
    void setMetrics(ServiceMetrics *metrics) { m_metrics = metrics; }
    // True once a failure showed the connection gone, or writing refused
    // (a PostgreSQL standby after a failover): what ran on it did not
    // commit, and the connection must be opened again before the next use.
    bool isLost() const { return m_lost; }
    // Opens a lost connection again, trying for at most `maxWaitMs`; true
    // when the store can be used.
    bool ensureOpen(int maxWaitMs);
    // The store answers, takes writes and has this program's schema; the
    // reason in `problem` otherwise.
    bool isReady(QString *problem);
    QString kindName() const { return m_kind == Sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"); }
    QSqlDatabase database() const { return m_db; }

    // Runs a cached prepared statement with positional values; false on a
    // database failure (logged, values not).
    bool run(const QString &sql, const QVariantList &values, QSqlQuery **query = nullptr);
    // The first column of the first row, finishing the statement.
    QVariant scalar(const QString &sql, const QVariantList &values, bool *ok = nullptr);

    // Users
    bool userExists(const QString &address, bool *ok = nullptr);
    // Adds the user with this key pair unless present.
    bool addUser(const QString &address, const QString &publicKey, const QByteArray &sealedPrivateKey, qint64 now);
    bool setBinding(const QString &address, const QString &target);
    QString binding(const QString &address, bool *ok = nullptr);
    bool countMailSend(const QString &address);

    // Device tokens, by the SHA-256 of the token. A device's id is the
    // first DeviceIdLength characters of that hash: it names the device in
    // lists without being usable as a token.
    static constexpr int DeviceIdLength = 16;
    bool addToken(const QString &tokenHash, const QString &address, qint64 now);
    // The token's user; empty when unknown, or when it was last used before
    // `idleSince` (it is deleted then and `expired` set). Use is recorded at
    // most hourly, so a request rarely writes.
    QString tokenUser(const QString &tokenHash, qint64 now, qint64 idleSince, bool *expired, bool *ok);
    // What tokenUser() decides for a token row read elsewhere (`user` empty:
    // no such token), with the same expiry and use record.
    QString acceptToken(const QString &tokenHash, const QString &user, qint64 lastUsed, qint64 now, qint64 idleSince,
                        bool *expired, bool *ok);

    // The token's row together with what the most frequent calls read, in
    // one statement and so in one read transaction. `user` is left empty
    // for an unknown token; false only on a store failure.
    struct TokenRow {
        QString user;
        qint64 lastUsed = 0;
    };
    // `found` tells whether the token's user has a record (userRecord()).
    bool tokenUserRecord(const QString &tokenHash, TokenRow *token, QString *publicKey, QByteArray *sealedPrivateKey,
                         QString *binding, bool *found);
    // The token user's locked mail ids, as lockList() gives them.
    bool tokenLockList(const QString &tokenHash, TokenRow *token, QStringList *ids);
    // Rows: deviceId, createdAt, lastUsedAt, current ("1" for `currentHash`).
    bool deviceList(const QString &address, const QString &currentHash, QJsonArray *list);
    // Tokens deleted (0: not the user's), -1 on failure.
    int revokeDevice(const QString &address, const QString &deviceId);
    bool revokeToken(const QString &tokenHash);

    // Locks
    // All or none; `overQuota` set (and nothing changed) when the user
    // would keep more than `maxLocks`.
    bool lockMails(const QString &address, const QStringList &ids, int maxLocks, bool *overQuota);
    bool unlockMails(const QString &address, const QStringList &ids);

    // Security code (its slow hash) and the proofs that allow a new one.
    QString safeCodeHash(const QString &address, bool *ok = nullptr);
    // Sets the code only while the user has none; false when one was there.
    bool setFirstSafeCode(const QString &address, const QString &hash, bool *ok);
    bool setSafeCode(const QString &address, const QString &hash);
    // Replaces the hash only while it is still `old` (a migration racing
    // a user's new code loses).
    bool replaceSafeCode(const QString &address, const QString &old, const QString &hash);
    // (address, hash) of every user with a security code.
    bool safeCodes(QList<QPair<QString, QString>> *rows);
    // Tells, without using it up, whether a live proof is there.
    bool hasProof(const QString &address, qint64 now, bool *ok);
    bool grantProof(const QString &address, qint64 expiresAt);
    // Uses up a live proof; false when there was none.
    bool consumeProof(const QString &address, qint64 now, bool *ok);

    // A right security code entered on one device (token): it lets that
    // device, and no other, unlock mail for a while.
    bool grantCodeUse(const QString &tokenHash, const QString &address, qint64 now);
    // A grant of this token for this user made at `since` or later.
    bool hasCodeUse(const QString &tokenHash, const QString &address, qint64 since, bool *ok);

    // The user's lock key pair (locked mail is sealed to its public half);
    // false with `ok` set when the user has none yet.
    bool lockKey(const QString &address, QByteArray *publicKey, QByteArray *sealedPrivateKey, bool *ok);
    // Keeps the first pair stored for the user (instances racing to make
    // one agree on the winner).
    bool addLockKey(const QString &address, const QByteArray &publicKey, const QByteArray &sealedPrivateKey);

    // Verification codes. A new code joins the live ones of its (purpose,
    // user, target) instead of replacing them, so a request by someone else
    // never voids the code the owner holds.
    bool storeCode(const QString &purpose, const QString &address, const QString &target, const QString &codeMac,
                   qint64 expiresAt, qint64 now);
    // A right code is used up with the other codes of its target; a wrong
    // one counts against every live code of the target, and after
    // maxFailures wrong tries they are void.
    CodeCheck checkCode(const QString &purpose, const QString &address, const QString &target, const QString &codeMac,
                        qint64 now, int maxFailures, bool *ok);

    // Contacts
    bool friendList(const QString &address, QJsonArray *list);
    // The new row's id; 0 when the user already keeps `maxContacts`; -1 on
    // failure.
    qint64 addFriend(const QString &address, const QString &mail, const QString &nick, const QString &important,
                     int maxContacts);
    // Rows changed (0: not the user's, or no such row), -1 on failure.
    int updateFriend(const QString &address, qint64 id, const QString &mail, const QString &nick,
                     const QString &important);
    int deleteFriends(const QString &address, const QList<qint64> &ids);

    // OpenPGP key directory: each user's current public key (armored) and
    // one passphrase-encrypted backup of a secret key, each replaced by the
    // next write.
    bool publishOpenPgpKey(const QString &address, const QString &fingerprint, const QString &armoredKey, qint64 now);
    // False with `ok` set when the user published none.
    bool openPgpKey(const QString &address, QString *fingerprint, QString *armoredKey, bool *ok);
    bool storeKeyBackup(const QString &address, const QByteArray &backup, qint64 now);
    bool keyBackup(const QString &address, QByteArray *backup, bool *ok);

private:
    bool exec(const QString &sql, QString *problem);
    bool openConnection(QString *problem);
    // After a failed statement: is the connection itself gone?
    void noteFailure(const QSqlError &error);
    void dropStatements();
    bool beginTransaction();
    bool commitTransaction();

    QSqlDatabase m_db;
    QString m_connectionName;
    Kind m_kind = Sqlite;
    QHash<QString, QSqlQuery *> m_statements;
    ServiceMetrics *m_metrics = nullptr;
    bool m_lost = false;
};

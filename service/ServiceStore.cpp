/*
 * Keeps the service's data in SQLite or PostgreSQL through one Qt SQL connection per object,
 * registered under the caller's name. open() picks the driver from the URL, migrate() brings the
 * schema up to SchemaVersion, and the per-purpose methods then read and write users, tokens,
 * locks, codes, proofs, friends and OpenPGP keys. Their statements go through run(), which
 * prepares each distinct SQL text once and keeps it in m_statements for the connection's life. On
 * PostgreSQL, a failure that points to a lost or read-only server sets m_lost, and ensureOpen()
 * then drops the cached statements and reconnects until a writable server answers. Methods with a
 * `bool *ok` report store failures apart from an empty answer, and multi-row writes run in one
 * transaction that is rolled back on any failed step.
 */
#include "service/ServiceStore.h"
#include "app/LogCategories.h"
#include "service/ServiceMetrics.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QSqlDriver>
#include <QThread>
#include <QFile>
#include <QJsonObject>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Version 1: the whole service. Later versions append their own steps.
QStringList schemaV1(ServiceStore::Kind kind)
{
    // SQLite and PostgreSQL spell an auto-numbered key differently; only the friends table uses
    // it, through %1.
    const QString id = kind == ServiceStore::Sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                    : QStringLiteral("BIGSERIAL PRIMARY KEY");
    // migrate() runs each string as one statement, in this order, inside its transaction; the last
    // index serves friendList(), which reads one user's rows in id order.
    return {
        QStringLiteral("CREATE TABLE users (address TEXT PRIMARY KEY, public_key TEXT NOT NULL, "
                       "private_key TEXT NOT NULL, binding TEXT, safe_code TEXT, "
                       "mails_sent BIGINT NOT NULL DEFAULT 0, created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, address TEXT NOT NULL, "
                       "created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE locks (address TEXT NOT NULL, mail_id TEXT NOT NULL, "
                       "PRIMARY KEY (address, mail_id))"),
        QStringLiteral("CREATE TABLE proofs (address TEXT PRIMARY KEY, expires_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE codes (purpose TEXT NOT NULL, address TEXT NOT NULL, target TEXT NOT NULL, "
                       "code_mac TEXT NOT NULL, expires_at BIGINT NOT NULL, failures INTEGER NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (purpose, address, target))"),
        QStringLiteral("CREATE TABLE rate_limits (limit_key TEXT PRIMARY KEY, window_start BIGINT NOT NULL, "
                       "hits INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE friends (id %1, address TEXT NOT NULL, friend_mail TEXT NOT NULL, "
                       "nick TEXT NOT NULL, important TEXT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE INDEX friends_by_address ON friends (address, id)"),
    };
}

// Version 2: several live codes per target, token use times for expiry.
// Codes live minutes, so the few live at an upgrade are carried over as
// they stand.
QStringList schemaV2()
{
    // The primary key gains code_mac, so the table is rebuilt: make codes_v2, copy every row, drop
    // the old table and rename. last_used_at is then set to created_at for existing tokens: left
    // at its default of 0, each would fall below acceptToken()'s idle bound and be revoked on its
    // next use.
    return {
        QStringLiteral("CREATE TABLE codes_v2 (purpose TEXT NOT NULL, address TEXT NOT NULL, target TEXT NOT NULL, "
                       "code_mac TEXT NOT NULL, expires_at BIGINT NOT NULL, failures INTEGER NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (purpose, address, target, code_mac))"),
        QStringLiteral("INSERT INTO codes_v2 (purpose, address, target, code_mac, expires_at, failures) "
                       "SELECT purpose, address, target, code_mac, expires_at, failures FROM codes"),
        QStringLiteral("DROP TABLE codes"),
        QStringLiteral("ALTER TABLE codes_v2 RENAME TO codes"),
        QStringLiteral("ALTER TABLE tokens ADD COLUMN last_used_at BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("UPDATE tokens SET last_used_at = created_at"),
        QStringLiteral("CREATE INDEX tokens_by_address ON tokens (address)"),
    };
}

// Version 3: the right security codes entered per device token; the
// users' lock key pairs.
QStringList schemaV3()
{
    // code_uses holds one row per device token, the last grant winning (see grantCodeUse());
    // lock_keys holds one pair per user, both halves as base64 text.
    return {
        QStringLiteral("CREATE TABLE code_uses (token_hash TEXT PRIMARY KEY, address TEXT NOT NULL, "
                       "granted_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE lock_keys (address TEXT PRIMARY KEY, public_key TEXT NOT NULL, "
                       "private_key TEXT NOT NULL)"),
    };
}

// Version 4: the OpenPGP key directory and the secret key backups.
QStringList schemaV4()
{
    // One published key and one backup per address; the upserts below replace them whole.
    return {
        QStringLiteral("CREATE TABLE openpgp_keys (address TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, "
                       "key_data TEXT NOT NULL, updated_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE openpgp_backups (address TEXT PRIMARY KEY, backup TEXT NOT NULL, "
                       "updated_at BIGINT NOT NULL)"),
    };
}

// Seconds between two records of a token's use.
constexpr qint64 TokenUseResolution = 3600;

} // namespace

// The cached statements go first, then the connection. The member handle is reset so that no copy
// of the connection is still held when removeDatabase() drops it by name, which Qt needs to remove
// it without an in-use warning.
ServiceStore::~ServiceStore()
{
    dropStatements();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool ServiceStore::open(const QString &url, const QString &connectionName, QString *problem)
{
    m_connectionName = connectionName;
    // A "sqlite:" URL carries the file path after its seven-character prefix:
    // "sqlite:/srv/mail.db" gives "/srv/mail.db", and "sqlite::memory:" gives an in-memory store.
    // Any other URL is taken for PostgreSQL.
    if (url.startsWith(QLatin1String("sqlite:"))) {
        m_kind = Sqlite;
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        const QString path = url.mid(7);
        // Keys, token hashes and code hashes are the users' alone. SQLite
        // gives its -wal and -shm files the mode of the database file.
        // An in-memory store has no file to make.
        const QByteArray name = QFile::encodeName(path);
        if (path != QLatin1String(":memory:")) {
            // Never open and close a file another connection of this process
            // may hold: close() drops all of the process's POSIX locks on it,
            // and other processes on the same store then read and write
            // past them. Only a file that did not exist is made here.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // A new file is made with mode 0600 from the start; an existing one is only set to
            // 0600, without being opened.
            if (fd >= 0)
                ::close(fd);
            else
                ::chmod(name.constData(), 0600);
            // Side files left by an earlier run are narrowed too; ones not there yet are made
            // later by SQLite.
            for (const char *suffix : {"-wal", "-shm"}) {
                const QByteArray side = name + suffix;
                if (::access(side.constData(), F_OK) == 0)
                    ::chmod(side.constData(), 0600);
            }
        }
        m_db.setDatabaseName(path);
        // Writers of other threads and instances wait instead of failing.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    } else {
        m_kind = Postgres;
        const QUrl u(url);
        if (!u.isValid() || u.path().size() < 2) {
            *problem = QStringLiteral("Store/Url is not a PostgreSQL URL with a database name");
            return false;
        }
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        const QUrlQuery query(u);
        // A host query item (a socket directory) wins over the URL's host. QUrl gives a port of -1
        // when none came, so the driver's default port then stays.
        const QString socketDir = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        m_db.setHostName(socketDir.isEmpty() ? u.host() : socketDir);
        if (u.port() > 0)
            m_db.setPort(u.port());
        m_db.setUserName(u.userName(QUrl::FullyDecoded));
        m_db.setPassword(u.password(QUrl::FullyDecoded));
        m_db.setDatabaseName(u.path(QUrl::FullyDecoded).mid(1));
        // With several hosts in the URL, only a primary will do: a standby
        // would refuse every write.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10;target_session_attrs=read-write"));
    }
    // addDatabase() gives an invalid handle when the driver plugin cannot be loaded; kindName()
    // names the kind set above.
    if (!m_db.isValid()) {
        *problem = QStringLiteral("the Qt SQL driver for %1 is missing").arg(kindName());
        return false;
    }
    return openConnection(problem);
}

bool ServiceStore::openConnection(QString *problem)
{
    if (!m_db.open()) {
        *problem = QStringLiteral("cannot open the %1 store: %2").arg(kindName(), m_db.lastError().text());
        return false;
    }
    if (m_kind == Sqlite) {
        // WAL lets readers of other threads go on while one writes.
        if (!exec(QStringLiteral("PRAGMA journal_mode=WAL"), problem)
            || !exec(QStringLiteral("PRAGMA synchronous=NORMAL"), problem))
            return false;
    }
    return true;
}

// The cached statements belong to the current connection. They are deleted before it closes or is
// reopened, and run() prepares them again on demand.
void ServiceStore::dropStatements()
{
    qDeleteAll(m_statements);
    m_statements.clear();
}

// Counts every failure, but marks the connection lost only on PostgreSQL and only once: while
// m_lost is set, later failures add nothing until ensureOpen() clears it.
void ServiceStore::noteFailure(const QSqlError &error)
{
    if (m_metrics)
        m_metrics->storeError();
    if (m_lost || m_kind != Postgres)
        return;
    // 25006: read-only transaction (the server became a standby); class 08:
    // connection exceptions; 57P01..57P03: the server shuts down or is not
    // ready yet.
    const QString state = error.nativeErrorCode();
    if (state == QLatin1String("25006") || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"))
        || error.type() == QSqlError::ConnectionError) {
        m_lost = true;
    } else if (state.isEmpty()) {
        // The driver reports a dropped connection without a state: ask.
        QSqlQuery probe(m_db);
        // The probe runs outside the statement cache. If even SELECT 1 fails, the connection is
        // taken as gone; otherwise the error was the statement's own.
        m_lost = !probe.exec(QStringLiteral("SELECT 1"));
    }
    if (m_lost)
        qCWarning(lcService).noquote() << "store: the PostgreSQL connection is lost or read-only; it is opened again";
}

// A failure here also goes through noteFailure(), so a dead connection is found at a transaction's
// first step.
bool ServiceStore::beginTransaction()
{
    if (m_db.transaction())
        return true;
    noteFailure(m_db.lastError());
    return false;
}

bool ServiceStore::commitTransaction()
{
    if (m_db.commit())
        return true;
    // A commit whose answer was lost may still have taken effect: the
    // client repeats only writes that are safe to repeat.
    noteFailure(m_db.lastError());
    // The rollback ends whatever transaction state is left, so the connection can take the next
    // request's statements.
    m_db.rollback();
    return false;
}

// Returns at once while the connection is sound; m_lost is only ever set for PostgreSQL. Otherwise
// it closes and reopens, then asks the server whether it takes writes, so a standby is never
// accepted. With maxWaitMs 0 there is exactly one try: the remaining time, 0, is under the pause,
// so the loop breaks. With 1000 there are up to six tries, 200 ms apart, and fewer when connecting
// itself takes time.
bool ServiceStore::ensureOpen(int maxWaitMs)
{
    if (!m_lost)
        return true;
    // Between tries: short enough that a promoted standby is found within a
    // request's patience, long enough not to hammer a recovering server.
    constexpr int RetryPauseMs = 200;
    const QDeadlineTimer deadline(maxWaitMs);
    do {
        dropStatements();
        m_db.close();
        QString problem;
        if (openConnection(&problem)) {
            QSqlQuery probe(m_db);
            if (probe.exec(QStringLiteral("SHOW transaction_read_only")) && probe.next()
                && probe.value(0).toString() == QLatin1String("off")) {
                m_lost = false;
                if (m_metrics)
                    m_metrics->storeReconnect();
                qCInfo(lcService).noquote() << "store: connection opened again";
                return true;
            }
        }
        // No try would fit after a full pause, so the loop stops instead of sleeping past the
        // deadline.
        if (deadline.remainingTime() < RetryPauseMs)
            break;
        QThread::msleep(RetryPauseMs);
    } while (!deadline.hasExpired());
    return false;
}

// Checks what /readyz needs: a connection, the schema_version this program expects and, on
// PostgreSQL, a server that takes writes.
bool ServiceStore::isReady(QString *problem)
{
    if (!ensureOpen(0)) {
        *problem = QStringLiteral("the store cannot be reached");
        return false;
    }
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("SELECT MAX(version) FROM schema_version"), {}, &q)) {
        *problem = QStringLiteral("the store does not answer");
        return false;
    }
    // MAX over no rows gives NULL, which reads as 0, so an unmigrated store fails the version
    // check.
    const int version = q->next() ? q->value(0).toInt() : 0;
    q->finish();
    if (version != SchemaVersion) {
        *problem = QStringLiteral("the store's schema is not this program's");
        return false;
    }
    if (m_kind == Postgres) {
        QSqlQuery readOnly(m_db);
        if (!readOnly.exec(QStringLiteral("SHOW transaction_read_only")) || !readOnly.next()
            || readOnly.value(0).toString() != QLatin1String("off")) {
            noteFailure(readOnly.lastError());
            // Set even when the query worked and answered "on", a case noteFailure() would not
            // take as lost. The next ensureOpen() then looks for a writable server.
            m_lost = true;
            *problem = QStringLiteral("the store takes no writes");
            return false;
        }
    }
    return true;
}

bool ServiceStore::exec(const QString &sql, QString *problem)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql)) {
        *problem = QStringLiteral("%1 store: %2").arg(kindName(), q.lastError().text());
        return false;
    }
    return true;
}

bool ServiceStore::migrate(QString *problem)
{
    // One migrator at a time: instances that start together wait here, and
    // the loser finds the schema done.
    const QString begin = m_kind == Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a second migrator waits on the busy
    // timeout before it reads schema_version. On PostgreSQL the transaction-scoped advisory lock
    // below plays that part, and COMMIT or ROLLBACK releases it.
    if (!exec(begin, problem))
        return false;
    // Ends the transaction and returns false, so each failing step is one line. Its own error is
    // dropped to keep the first one in `problem`.
    auto rollback = [&] {
        QString ignored;
        exec(QStringLiteral("ROLLBACK"), &ignored);
        return false;
    };
    // SET LOCAL lasts only for this transaction. It keeps notices below warning level out of the
    // log, such as the one CREATE TABLE IF NOT EXISTS gives for an existing table.
    if (m_kind == Postgres
        && (!exec(QStringLiteral("SET LOCAL client_min_messages = warning"), problem)
            || !exec(QStringLiteral("SELECT pg_advisory_xact_lock(74110923)"), problem)))
        return rollback();
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), problem))
        return rollback();
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        *problem = q.lastError().text();
        return rollback();
    }
    const int version = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    // A newer schema is left untouched, because this program does not know its later steps.
    if (version > SchemaVersion) {
        *problem = QStringLiteral("the store has schema version %1, newer than this program's %2")
                       .arg(version)
                       .arg(SchemaVersion);
        return rollback();
    }
    // The steps run from the version found onward: an empty store (0) runs all four lists, and a
    // store at version 2 runs only those of versions 3 and 4.
    if (version < 1) {
        for (const QString &statement : schemaV1(m_kind)) {
            if (!exec(statement, problem))
                return rollback();
        }
    }
    if (version < 2) {
        for (const QString &statement : schemaV2()) {
            if (!exec(statement, problem))
                return rollback();
        }
    }
    if (version < 3) {
        for (const QString &statement : schemaV3()) {
            if (!exec(statement, problem))
                return rollback();
        }
    }
    if (version < 4) {
        for (const QString &statement : schemaV4()) {
            if (!exec(statement, problem))
                return rollback();
        }
    }
    // schema_version keeps a single row, replaced rather than appended; a store already at
    // SchemaVersion writes nothing.
    if (version < SchemaVersion) {
        if (!exec(QStringLiteral("DELETE FROM schema_version"), problem)
            || !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(SchemaVersion), problem))
            return rollback();
    }
    // A failed COMMIT is rolled back and reported with its error.
    return exec(QStringLiteral("COMMIT"), problem) || rollback();
}

// Prepares each distinct SQL text once on this connection and reuses it, so the texts must not
// carry values; those are bound by position from `values`. When `query` is given, the caller gets
// the shared statement and must call finish() after reading it; otherwise it is finished here. A
// statement that cannot be prepared is not cached, so it is prepared again on its next use.
bool ServiceStore::run(const QString &sql, const QVariantList &values, QSqlQuery **query)
{
    QSqlQuery *q = m_statements.value(sql);
    if (!q) {
        q = new QSqlQuery(m_db);
        // Rows are read once, front to back: no cache of earlier rows.
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            qCWarning(lcService).noquote() << "store: cannot prepare a statement:" << q->lastError().text();
            noteFailure(q->lastError());
            delete q;
            return false;
        }
        m_statements.insert(sql, q);
    }
    // Each value is bound to the ? mark at its index, on every use of the statement.
    for (int i = 0; i < values.size(); ++i)
        q->bindValue(i, values.at(i));
    if (!q->exec()) {
        qCWarning(lcService).noquote() << "store: statement failed:" << q->lastError().text();
        noteFailure(q->lastError());
        // finish() leaves the cached statement ready for its next use.
        q->finish();
        return false;
    }
    if (query)
        *query = q;
    else
        q->finish();
    return true;
}

// A missing row and a failure both give a null QVariant; `ok`, when given, tells them apart. Only
// the first column of the first row is read.
QVariant ServiceStore::scalar(const QString &sql, const QVariantList &values, bool *ok)
{
    QSqlQuery *q = nullptr;
    const bool ran = run(sql, values, &q);
    if (ok)
        *ok = ran;
    if (!ran)
        return {};
    QVariant value;
    if (q->next())
        value = q->value(0);
    q->finish();
    return value;
}

bool ServiceStore::userExists(const QString &address, bool *ok)
{
    // SELECT 1 gives a non-null value for a match, so null means no such user or a failure (see
    // `ok`).
    return !scalar(QStringLiteral("SELECT 1 FROM users WHERE address = ?"), {address}, ok).isNull();
}

bool ServiceStore::addUser(const QString &address, const QString &publicKey, const QByteArray &sealedPrivateKey,
                           qint64 now)
{
    // An existing address keeps its row and keys, and the call still returns true. The sealed key
    // is stored as base64 text, which tokenUserRecord() decodes.
    return run(QStringLiteral("INSERT INTO users (address, public_key, private_key, created_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT (address) DO NOTHING"),
               {address, publicKey, QString::fromLatin1(sealedPrivateKey.toBase64()), now});
}

bool ServiceStore::setBinding(const QString &address, const QString &target)
{
    // An unknown address changes no row and is not reported as a failure.
    return run(QStringLiteral("UPDATE users SET binding = ? WHERE address = ?"), {target, address});
}

QString ServiceStore::binding(const QString &address, bool *ok)
{
    // A user without a binding and an unknown address both give an empty string.
    return scalar(QStringLiteral("SELECT binding FROM users WHERE address = ?"), {address}, ok).toString();
}

bool ServiceStore::countMailSend(const QString &address)
{
    return run(QStringLiteral("UPDATE users SET mails_sent = mails_sent + 1 WHERE address = ?"), {address});
}

bool ServiceStore::addToken(const QString &tokenHash, const QString &address, qint64 now)
{
    // Both times start at now, so a new token is not idle.
    return run(QStringLiteral("INSERT INTO tokens (token_hash, address, created_at, last_used_at) VALUES (?, ?, ?, ?)"),
               {tokenHash, address, now, now});
}

// `ok` false means a store failure. Otherwise an empty result means there is no such token or,
// with `expired` set, one idle since before idleSince, which is then deleted.
QString ServiceStore::tokenUser(const QString &tokenHash, qint64 now, qint64 idleSince, bool *expired, bool *ok)
{
    *expired = false;
    QSqlQuery *q = nullptr;
    *ok = run(QStringLiteral("SELECT address, last_used_at FROM tokens WHERE token_hash = ?"), {tokenHash}, &q);
    if (!*ok)
        return {};
    QString user;
    qint64 lastUsed = 0;
    if (q->next()) {
        user = q->value(0).toString();
        lastUsed = q->value(1).toLongLong();
    }
    q->finish();
    // The row is finished first, because acceptToken() may run further statements on the same
    // connection.
    return acceptToken(tokenHash, user, lastUsed, now, idleSince, expired, ok);
}

// Shared by tokenUser() and by callers that read the token's row together with other data
// (TokenRow). An empty user means no token row: nothing is returned and `ok` stays true. Example,
// with TokenUseResolution 3600: lastUsed = now - 3000 is accepted with no write; now - 4000 is
// accepted and last_used_at is set to now; below idleSince the token is revoked.
QString ServiceStore::acceptToken(const QString &tokenHash, const QString &user, qint64 lastUsed, qint64 now,
                                  qint64 idleSince, bool *expired, bool *ok)
{
    *expired = false;
    *ok = true;
    if (user.isEmpty())
        return {};
    if (lastUsed < idleSince) {
        *expired = true;
        *ok = revokeToken(tokenHash);
        return {};
    }
    // last_used_at is written at most about once an hour per token, which spares a write on nearly
    // every request. The stored time can lag the real last use by up to an hour, so idle expiry
    // can come up to that much sooner.
    if (lastUsed < now - TokenUseResolution)
        *ok = run(QStringLiteral("UPDATE tokens SET last_used_at = ? WHERE token_hash = ?"), {now, tokenHash});
    // A failed update returns no user, with `ok` false.
    return *ok ? user : QString();
}

// Reads the token and its user in one statement. The LEFT JOIN keeps the token row when no user
// row matches: `token` is then filled and `found` is false. With no token row, `token` is left as
// it was.
bool ServiceStore::tokenUserRecord(const QString &tokenHash, TokenRow *token, QString *publicKey,
                                   QByteArray *sealedPrivateKey, QString *binding, bool *found)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("SELECT t.address, t.last_used_at, u.address, u.public_key, u.private_key, u.binding "
                            "FROM tokens t LEFT JOIN users u ON u.address = t.address WHERE t.token_hash = ?"),
             {tokenHash}, &q))
        return false;
    *found = false;
    if (q->next()) {
        token->user = q->value(0).toString();
        token->lastUsed = q->value(1).toLongLong();
        *found = !q->value(2).isNull();
        if (*found) {
            *publicKey = q->value(3).toString();
            *sealedPrivateKey = QByteArray::fromBase64(q->value(4).toString().toLatin1());
            *binding = q->value(5).toString();
        }
    }
    q->finish();
    return true;
}

// Ids are appended to `ids` without clearing it. `token` is filled only when the token exists.
bool ServiceStore::tokenLockList(const QString &tokenHash, TokenRow *token, QStringList *ids)
{
    QSqlQuery *q = nullptr;
    // The token's row first, then one row per lock carrying only its id: a
    // join would repeat the address on every row, and each is made a string.
    if (!run(QStringLiteral("SELECT address, last_used_at, NULL FROM tokens WHERE token_hash = ? "
                            "UNION ALL SELECT NULL, NULL, mail_id FROM locks "
                            "WHERE address = (SELECT address FROM tokens WHERE token_hash = ?) "
                            "ORDER BY 3 NULLS FIRST"),
             {tokenHash, tokenHash}, &q))
        return false;
    // NULLS FIRST puts the token's row, whose third column is NULL, before every lock row. For a
    // token that does not exist, the subquery gives NULL, so no lock rows match either.
    while (q->next()) {
        const QVariant id = q->value(2);
        if (!id.isNull()) {
            ids->append(id.toString());
        } else {
            token->user = q->value(0).toString();
            token->lastUsed = q->value(1).toLongLong();
        }
    }
    q->finish();
    return true;
}

// deviceId is the first DeviceIdLength characters of the token hash, never the whole hash. Numbers
// go out as strings, and current is "1" for the token given in currentHash.
bool ServiceStore::deviceList(const QString &address, const QString &currentHash, QJsonArray *list)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("SELECT token_hash, created_at, last_used_at FROM tokens WHERE address = ? "
                            "ORDER BY created_at, token_hash"),
             {address}, &q))
        return false;
    while (q->next()) {
        const QString hash = q->value(0).toString();
        QJsonObject row;
        row.insert(QStringLiteral("deviceId"), hash.left(DeviceIdLength));
        row.insert(QStringLiteral("createdAt"), QString::number(q->value(1).toLongLong()));
        row.insert(QStringLiteral("lastUsedAt"), QString::number(q->value(2).toLongLong()));
        row.insert(QStringLiteral("current"), hash == currentHash ? QStringLiteral("1") : QStringLiteral("0"));
        list->append(row);
    }
    q->finish();
    return true;
}

// Deletes each token of this address whose hash begins with deviceId; tokens of other addresses
// are never matched. Returns how many went: 0 for none, -1 on a store failure.
int ServiceStore::revokeDevice(const QString &address, const QString &deviceId)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("DELETE FROM tokens WHERE address = ? AND substr(token_hash, 1, %1) = ?").arg(DeviceIdLength),
             {address, deviceId}, &q))
        return -1;
    const int rows = q->numRowsAffected();
    q->finish();
    return rows;
}

bool ServiceStore::revokeToken(const QString &tokenHash)
{
    return run(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"), {tokenHash});
}

// The inserts and the count form one transaction. Returns false, with overQuota false, on a store
// failure. When the new total is over maxLocks it returns true with overQuota true and keeps
// nothing; otherwise it returns true once committed. Example: 998 locks held and five ids, two of
// them already locked, with maxLocks 1000: the count is 1001, so all five are rolled back.
bool ServiceStore::lockMails(const QString &address, const QStringList &ids, int maxLocks, bool *overQuota)
{
    *overQuota = false;
    if (!beginTransaction())
        return false;
    for (const QString &id : ids) {
        if (!run(QStringLiteral("INSERT INTO locks (address, mail_id) VALUES (?, ?) ON CONFLICT DO NOTHING"),
                 {address, id})) {
            m_db.rollback();
            return false;
        }
    }
    // Counted after the inserts, so ids locked before do not count twice.
    bool ok = false;
    const qint64 count =
        scalar(QStringLiteral("SELECT COUNT(*) FROM locks WHERE address = ?"), {address}, &ok).toLongLong();
    if (!ok || count > maxLocks) {
        *overQuota = ok;
        m_db.rollback();
        return ok;
    }
    return commitTransaction();
}

// An id that is not locked deletes nothing and is not an error; any failed delete undoes the ones
// before it.
bool ServiceStore::unlockMails(const QString &address, const QStringList &ids)
{
    if (!beginTransaction())
        return false;
    for (const QString &id : ids) {
        if (!run(QStringLiteral("DELETE FROM locks WHERE address = ? AND mail_id = ?"), {address, id})) {
            m_db.rollback();
            return false;
        }
    }
    return commitTransaction();
}

// Empty when the user has no security code yet or does not exist; the value is the hash as the
// caller stored it.
QString ServiceStore::safeCodeHash(const QString &address, bool *ok)
{
    return scalar(QStringLiteral("SELECT safe_code FROM users WHERE address = ?"), {address}, ok).toString();
}

// Sets the code only where none is set, so of two concurrent first settings only one changes the
// row. Returns whether this call did, with `ok` apart for failures.
bool ServiceStore::setFirstSafeCode(const QString &address, const QString &hash, bool *ok)
{
    QSqlQuery *q = nullptr;
    *ok = run(QStringLiteral("UPDATE users SET safe_code = ? WHERE address = ? AND safe_code IS NULL"), {hash, address},
              &q);
    if (!*ok)
        return false;
    const bool changed = q->numRowsAffected() > 0;
    q->finish();
    return changed;
}

bool ServiceStore::setSafeCode(const QString &address, const QString &hash)
{
    return run(QStringLiteral("UPDATE users SET safe_code = ? WHERE address = ?"), {hash, address});
}

// A compare-and-set on the stored hash: when `old` no longer matches, no row changes and the call
// still returns true.
bool ServiceStore::replaceSafeCode(const QString &address, const QString &old, const QString &hash)
{
    return run(QStringLiteral("UPDATE users SET safe_code = ? WHERE address = ? AND safe_code = ?"), {hash, address, old});
}

// Each user with a code is appended as an (address, hash) pair.
bool ServiceStore::safeCodes(QList<QPair<QString, QString>> *rows)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("SELECT address, safe_code FROM users WHERE safe_code IS NOT NULL"), {}, &q))
        return false;
    while (q->next())
        rows->append({q->value(0).toString(), q->value(1).toString()});
    q->finish();
    return true;
}

// A proof counts only while expires_at is later than now; at an equal time it has already expired.
bool ServiceStore::hasProof(const QString &address, qint64 now, bool *ok)
{
    return !scalar(QStringLiteral("SELECT 1 FROM proofs WHERE address = ? AND expires_at > ?"), {address, now}, ok)
                .isNull();
}

// One proof per address: a new grant replaces the old expiry, whether longer or shorter.
bool ServiceStore::grantProof(const QString &address, qint64 expiresAt)
{
    return run(QStringLiteral("INSERT INTO proofs (address, expires_at) VALUES (?, ?) "
                              "ON CONFLICT (address) DO UPDATE SET expires_at = excluded.expires_at"),
               {address, expiresAt});
}

// DELETE with RETURNING checks and uses up the proof in one step, so a proof serves a single
// change, even under concurrent requests.
bool ServiceStore::consumeProof(const QString &address, qint64 now, bool *ok)
{
    return !scalar(QStringLiteral("DELETE FROM proofs WHERE address = ? AND expires_at > ? RETURNING address"),
                   {address, now}, ok)
                .isNull();
}

// One grant per token: a new grant moves the token's row to `address` and the new time.
bool ServiceStore::grantCodeUse(const QString &tokenHash, const QString &address, qint64 now)
{
    return run(QStringLiteral("INSERT INTO code_uses (token_hash, address, granted_at) VALUES (?, ?, ?) "
                              "ON CONFLICT (token_hash) DO UPDATE SET address = excluded.address, "
                              "granted_at = excluded.granted_at"),
               {tokenHash, address, now});
}

// True only for the same token and address with a grant at or after `since`.
bool ServiceStore::hasCodeUse(const QString &tokenHash, const QString &address, qint64 since, bool *ok)
{
    return !scalar(QStringLiteral("SELECT 1 FROM code_uses WHERE token_hash = ? AND address = ? AND granted_at >= ?"),
                   {tokenHash, address, since}, ok)
                .isNull();
}

// Both halves are decoded from base64. Returns whether the user has a pair, with `ok` false on a
// store failure.
bool ServiceStore::lockKey(const QString &address, QByteArray *publicKey, QByteArray *sealedPrivateKey, bool *ok)
{
    QSqlQuery *q = nullptr;
    *ok = run(QStringLiteral("SELECT public_key, private_key FROM lock_keys WHERE address = ?"), {address}, &q);
    if (!*ok)
        return false;
    const bool found = q->next();
    if (found) {
        *publicKey = QByteArray::fromBase64(q->value(0).toString().toLatin1());
        *sealedPrivateKey = QByteArray::fromBase64(q->value(1).toString().toLatin1());
    }
    q->finish();
    return found;
}

// The first pair stored for an address stays; a later insert changes nothing and still returns
// true, so only lockKey() tells which pair is in use.
bool ServiceStore::addLockKey(const QString &address, const QByteArray &publicKey, const QByteArray &sealedPrivateKey)
{
    return run(QStringLiteral("INSERT INTO lock_keys (address, public_key, private_key) VALUES (?, ?, ?) "
                              "ON CONFLICT (address) DO NOTHING"),
               {address, QString::fromLatin1(publicKey.toBase64()), QString::fromLatin1(sealedPrivateKey.toBase64())});
}

// Storing a code with the same MAC again renews its expiry and clears its failures instead of
// adding a row.
bool ServiceStore::storeCode(const QString &purpose, const QString &address, const QString &target,
                             const QString &codeMac, qint64 expiresAt, qint64 now)
{
    // Dead codes of the target go; live ones stay beside the new one. The
    // send limits bound how many can be live at once.
    return run(QStringLiteral("DELETE FROM codes WHERE purpose = ? AND address = ? AND target = ? AND expires_at <= ?"),
               {purpose, address, target, now})
        && run(QStringLiteral("INSERT INTO codes (purpose, address, target, code_mac, expires_at, failures) "
                              "VALUES (?, ?, ?, ?, ?, 0) ON CONFLICT (purpose, address, target, code_mac) DO UPDATE SET "
                              "expires_at = excluded.expires_at, failures = 0"),
               {purpose, address, target, codeMac, expiresAt});
}

// When a live code with this MAC exists and has fewer than maxFailures failures, it returns
// CodeRight and removes every code of that purpose, user and target. Otherwise one failure is
// added to each live code of the target still under the limit: the result is CodeWrong if any was,
// NoCode if none. Example with maxFailures 5: a code at 4 failures reaches 5 on a wrong try and
// then no longer matches, even with the right MAC.
ServiceStore::CodeCheck ServiceStore::checkCode(const QString &purpose, const QString &address, const QString &target,
                                                const QString &codeMac, qint64 now, int maxFailures, bool *ok)
{
    // Used up in the same statement that finds it: two requests with the
    // same code cannot both succeed.
    const QVariant hit = scalar(QStringLiteral("DELETE FROM codes WHERE purpose = ? AND address = ? AND target = ? "
                                               "AND code_mac = ? AND expires_at > ? AND failures < ? RETURNING 1"),
                                {purpose, address, target, codeMac, now, maxFailures}, ok);
    if (!*ok)
        return NoCode;
    if (!hit.isNull()) {
        *ok = run(QStringLiteral("DELETE FROM codes WHERE purpose = ? AND address = ? AND target = ?"),
                  {purpose, address, target});
        return CodeRight;
    }
    const QVariant counted = scalar(QStringLiteral("UPDATE codes SET failures = failures + 1 WHERE purpose = ? AND "
                                                   "address = ? AND target = ? AND expires_at > ? AND failures < ? "
                                                   "RETURNING failures"),
                                    {purpose, address, target, now, maxFailures}, ok);
    // A failed update leaves `ok` false and `counted` null, so it returns NoCode.
    return counted.isNull() ? NoCode : CodeWrong;
}

// dataId is the row id as a string; rows come in id order, which is the order they were added.
bool ServiceStore::friendList(const QString &address, QJsonArray *list)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("SELECT id, friend_mail, nick, important FROM friends WHERE address = ? ORDER BY id"),
             {address}, &q))
        return false;
    while (q->next()) {
        QJsonObject row;
        row.insert(QStringLiteral("dataId"), QString::number(q->value(0).toLongLong()));
        row.insert(QStringLiteral("userMail"), address);
        row.insert(QStringLiteral("friendMail"), q->value(1).toString());
        row.insert(QStringLiteral("friendNickName"), q->value(2).toString());
        row.insert(QStringLiteral("important"), q->value(3).toString());
        list->append(row);
    }
    q->finish();
    return true;
}

// Returns the new row's id, or 0 when the new total would pass maxContacts (nothing is then kept),
// or -1 on a store failure. The count runs only after a successful insert.
qint64 ServiceStore::addFriend(const QString &address, const QString &mail, const QString &nick,
                               const QString &important, int maxContacts)
{
    if (!beginTransaction())
        return -1;
    bool ok = false;
    const QVariant id = scalar(QStringLiteral("INSERT INTO friends (address, friend_mail, nick, important) "
                                              "VALUES (?, ?, ?, ?) RETURNING id"),
                               {address, mail, nick, important}, &ok);
    const qint64 count =
        ok ? scalar(QStringLiteral("SELECT COUNT(*) FROM friends WHERE address = ?"), {address}, &ok).toLongLong() : 0;
    if (!ok || id.isNull() || count > maxContacts) {
        m_db.rollback();
        return ok && !id.isNull() ? 0 : -1;
    }
    return commitTransaction() ? id.toLongLong() : -1;
}

// Returns the rows changed: 0 when the id does not exist or is not this user's, -1 on a store
// failure.
int ServiceStore::updateFriend(const QString &address, qint64 id, const QString &mail, const QString &nick,
                               const QString &important)
{
    QSqlQuery *q = nullptr;
    if (!run(QStringLiteral("UPDATE friends SET friend_mail = ?, nick = ?, important = ? WHERE id = ? AND address = ?"),
             {mail, nick, important, id, address}, &q))
        return -1;
    const int rows = q->numRowsAffected();
    q->finish();
    return rows;
}

// Returns the sum of rows deleted; ids not found or not the user's add nothing. Any failure undoes
// all the deletes and returns -1.
int ServiceStore::deleteFriends(const QString &address, const QList<qint64> &ids)
{
    if (!beginTransaction())
        return -1;
    int rows = 0;
    for (qint64 id : ids) {
        QSqlQuery *q = nullptr;
        if (!run(QStringLiteral("DELETE FROM friends WHERE id = ? AND address = ?"), {id, address}, &q)) {
            m_db.rollback();
            return -1;
        }
        rows += q->numRowsAffected();
        q->finish();
    }
    return commitTransaction() ? rows : -1;
}

// Replaces the address's key, fingerprint and time in one upsert.
bool ServiceStore::publishOpenPgpKey(const QString &address, const QString &fingerprint, const QString &armoredKey,
                                     qint64 now)
{
    return run(QStringLiteral("INSERT INTO openpgp_keys (address, fingerprint, key_data, updated_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT (address) DO UPDATE SET fingerprint = excluded.fingerprint, "
                              "key_data = excluded.key_data, updated_at = excluded.updated_at"),
               {address, fingerprint, armoredKey, now});
}

// The armored text comes back as stored. `ok` is false on a store failure, and the result is false
// when no key was published.
bool ServiceStore::openPgpKey(const QString &address, QString *fingerprint, QString *armoredKey, bool *ok)
{
    QSqlQuery *q = nullptr;
    *ok = run(QStringLiteral("SELECT fingerprint, key_data FROM openpgp_keys WHERE address = ?"), {address}, &q);
    if (!*ok)
        return false;
    const bool found = q->next();
    if (found) {
        *fingerprint = q->value(0).toString();
        *armoredKey = q->value(1).toString();
    }
    q->finish();
    return found;
}

// Stored as base64 text, which keyBackup() decodes again.
bool ServiceStore::storeKeyBackup(const QString &address, const QByteArray &backup, qint64 now)
{
    return run(QStringLiteral("INSERT INTO openpgp_backups (address, backup, updated_at) VALUES (?, ?, ?) "
                              "ON CONFLICT (address) DO UPDATE SET backup = excluded.backup, "
                              "updated_at = excluded.updated_at"),
               {address, QString::fromLatin1(backup.toBase64()), now});
}

// True when a backup exists; `backup` is left untouched when none does.
bool ServiceStore::keyBackup(const QString &address, QByteArray *backup, bool *ok)
{
    QSqlQuery *q = nullptr;
    *ok = run(QStringLiteral("SELECT backup FROM openpgp_backups WHERE address = ?"), {address}, &q);
    if (!*ok)
        return false;
    const bool found = q->next();
    if (found)
        *backup = QByteArray::fromBase64(q->value(0).toString().toLatin1());
    q->finish();
    return found;
}

/*
 * Keeps a trigram full-text index of mail bodies inside the account's SQLite database, filled
 * lazily. Triggers on mailInfoTable queue new or changed rows in a pending table, and copy the old
 * text of removed, already indexed rows into a dropped table. catchUp drains both queues into the
 * index under the write lock. readyForSearch decides whether a search can use the index now: it
 * catches up a small queue on the spot and hands a larger one to catchUpSoon, which runs one
 * background thread per database file on its own connection. A process-wide table of those
 * threads, guarded by a mutex, lets waitForCatchUp find them and lets a post routine join them at
 * exit.
 */
#include "browse/MailBodyIndex.h"
#include "app/LogCategories.h"

#include "browse/MailBodyText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace {

// Rows indexed a transaction in the background: short enough that a
// receive run waiting for the write lock is not held up noticeably.
constexpr int BackgroundBatch = 500;

// A build of this many batches leaves the index in many small segments,
// each read again by every search: a word in most bodies then costs a
// keystroke several times over. They are merged into one afterwards.
constexpr int MergeAfter = 8;
// Pages merged a transaction: a receive run waits for no more than that.
constexpr int MergePages = 2000;

// Logs a failure under lcBrowse; callers use the result to roll back or stop.
bool run(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    qCDebug(lcBrowse) << "mail body index:" << query.lastError().text();
    return false;
}

// The index counts as made only when all three tables exist; a partial set counts as not made.
bool made(QSqlDatabase db)
{
    const QStringList tables = db.tables();
    return tables.contains(QLatin1String(MailBodyIndex::IndexName))
        && tables.contains(QLatin1String(MailBodyIndex::PendingName))
        && tables.contains(QLatin1String(MailBodyIndex::DroppedName));
}

// Maps a database file path to its running background thread, so there is at most one thread per
// file.
struct CatchUps
{
    QMutex mutex;
    QHash<QString, QThread *> running;
};

CatchUps &catchUps()
{
    static CatchUps all;
    return all;
}

// The thread list is copied under the lock and waited on without it. Each finishing thread takes
// the same mutex to remove itself, so waiting while holding the lock would block both sides.
void joinCatchUps()
{
    QList<QThread *> threads;
    {
        QMutexLocker lock(&catchUps().mutex);
        threads = catchUps().running.values();
    }
    for (QThread *thread : std::as_const(threads)) {
        thread->requestInterruption();
        thread->wait();
    }
}

// Merges step by step until nothing is left to merge (the FTS5 way: the
// changes count stops moving), each step its own transaction.
void mergeSegments(QSqlDatabase db)
{
    QSqlQuery q(db);
    // total_changes() counts rows changed through this connection; -1 stands for a failed read.
    auto changes = [&q] { return q.exec(QStringLiteral("SELECT total_changes()")) && q.next() ? q.value(0).toLongLong() : -1; };
    const QString merge = QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('merge', -%2)")
                              .arg(QLatin1String(MailBodyIndex::IndexName))
                              .arg(MergePages);
    while (!QThread::currentThread()->isInterruptionRequested()) {
        const qint64 before = changes();
        if (before < 0 || !run(q, merge))
            return;
        // A step that changed fewer than 2 rows did no merging work, so merging ends. An
        // interruption request also stops it between steps.
        if (changes() - before < 2)
            return;
    }
}

} // namespace

QString MailBodyIndex::phrase(const QString &text)
{
    // Wraps text as an FTS5 string, doubling inner quotes: a"b becomes "a""b". The whole text is
    // then matched as one phrase, and none of its characters act as query syntax.
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool MailBodyIndex::ensure(QSqlDatabase db)
{
    // A cheap check made before taking the write lock.
    if (made(db))
        return true;
    // Without mailInfoTable there is nothing for the triggers to attach to, so no index is made.
    if (!db.tables().contains(QStringLiteral("mailInfoTable")))
        return false;
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Checked again under the lock, because another connection may have created the tables between
    // the first check and BEGIN IMMEDIATE.
    if (made(db)) {
        run(q, QStringLiteral("COMMIT"));
        return true;
    }
    const QString index = QLatin1String(IndexName);
    const QString pending = QLatin1String(PendingName);
    const QString dropped = QLatin1String(DroppedName);
    // A text indexed is taken out by its words; one never indexed (still
    // queued) only leaves the queue.
    const QString dropOld = QStringLiteral(
        "INSERT INTO %1 (mailrow, content, contenttype) SELECT old.rowid, old.content, old.contenttype "
        "WHERE NOT EXISTS (SELECT 1 FROM %2 WHERE mailrow = old.rowid); "
        "DELETE FROM %2 WHERE mailrow = old.rowid; ").arg(dropped, pending);
    // OR IGNORE keeps a row queued only once, for example when it is updated twice before a
    // catch-up.
    const QString queueNew = QStringLiteral("INSERT OR IGNORE INTO %1 (mailrow) VALUES (new.rowid); ").arg(pending);
    // The index is contentless (content=''), so taking a row's words out needs the very text it
    // was indexed with. That is why the delete and update triggers save the old content in the
    // dropped table. The final insert queues every row that already exists.
    const bool ok =
        // detail=full: a phrase is a run of trigrams at consecutive places.
        run(q, QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(body, content='', columnsize=0, "
                              "tokenize='trigram')").arg(index))
        && run(q, QStringLiteral("CREATE TABLE %1 (mailrow INTEGER PRIMARY KEY)").arg(pending))
        && run(q, QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY AUTOINCREMENT, mailrow INTEGER, content, "
                                 "contenttype)").arg(dropped))
        && run(q, QStringLiteral("CREATE TRIGGER %1Insert AFTER INSERT ON mailInfoTable BEGIN %2END").arg(index, queueNew))
        && run(q, QStringLiteral("CREATE TRIGGER %1Delete AFTER DELETE ON mailInfoTable BEGIN %2END").arg(index, dropOld))
        && run(q, QStringLiteral("CREATE TRIGGER %1Update AFTER UPDATE OF content, contenttype ON mailInfoTable "
                                 "BEGIN %2%3END").arg(index, dropOld, queueNew))
        && run(q, QStringLiteral("INSERT INTO %1 (mailrow) SELECT rowid FROM mailInfoTable").arg(pending));
    // Any failed step rolls back everything, so the tables, triggers and first queue appear
    // together or not at all.
    run(q, ok ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    return ok;
}

// Returns -1 when the index is missing or the count fails. Otherwise it returns pending plus
// dropped, each counted up to 100000, so at most 200000.
int MailBodyIndex::queued(QSqlDatabase db)
{
    if (!made(db))
        return -1;
    QSqlQuery q(db);
    // Counting stops early: only "a few or many" matters.
    if (!q.exec(QStringLiteral("SELECT (SELECT count(*) FROM (SELECT 1 FROM %1 LIMIT 100000)) + "
                               "(SELECT count(*) FROM (SELECT 1 FROM %2 LIMIT 100000))")
                    .arg(QLatin1String(PendingName), QLatin1String(DroppedName)))
        || !q.next())
        return -1;
    return q.value(0).toInt();
}

// In one transaction, takes every dropped text out of the index, then indexes and dequeues up to
// `limit` pending rows. Returns what is still queued, or -1 on failure; background callers loop
// while the result is above 0.
int MailBodyIndex::catchUp(QSqlDatabase db, int limit)
{
    if (!made(db))
        return -1;
    const QString index = QLatin1String(IndexName);
    QSqlQuery q(db);
    // The write lock first: the queues are read and emptied by one writer
    // at a time, so no mail is indexed twice.
    if (!run(q, QStringLiteral("BEGIN IMMEDIATE")))
        return -1;
    auto fail = [&q] {
        run(q, QStringLiteral("ROLLBACK"));
        return -1;
    };
    QSqlQuery write(db);
    // This FTS5 'delete' command removes a rowid's words given its indexed text. The text is
    // rebuilt with MailBodyText::fromContent from the saved content, and rows are replayed in id
    // order.
    write.prepare(QStringLiteral("INSERT INTO %1 (%1, rowid, body) VALUES ('delete', ?, ?)").arg(index));
    QSqlQuery read(db);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT mailrow, content, contenttype FROM %1 ORDER BY id")
                       .arg(QLatin1String(DroppedName))))
        return fail();
    while (read.next()) {
        write.bindValue(0, read.value(0));
        write.bindValue(1, MailBodyText::fromContent(read.value(1).toString(), read.value(2).toString()));
        if (!write.exec())
            return fail();
    }
    // Finishing the read closes its statement on the dropped table before that table is emptied.
    read.finish();
    if (!run(q, QStringLiteral("DELETE FROM %1").arg(QLatin1String(DroppedName))))
        return fail();

    write.prepare(QStringLiteral("INSERT INTO %1 (rowid, body) VALUES (?, ?)").arg(index));
    QSqlQuery done(db);
    done.prepare(QStringLiteral("DELETE FROM %1 WHERE mailrow = ?").arg(QLatin1String(PendingName)));
    read.prepare(QStringLiteral("SELECT p.mailrow, m.content, m.contenttype FROM %1 p "
                                "JOIN mailInfoTable m ON m.rowid = p.mailrow LIMIT ?")
                     .arg(QLatin1String(PendingName)));
    read.addBindValue(limit);
    if (!read.exec())
        return fail();
    while (read.next()) {
        write.bindValue(0, read.value(0));
        write.bindValue(1, MailBodyText::fromContent(read.value(1).toString(), read.value(2).toString()));
        done.bindValue(0, read.value(0));
        if (!write.exec() || !done.exec())
            return fail();
    }
    read.finish();
    if (!run(q, QStringLiteral("COMMIT")))
        return fail();
    return qMax(0, queued(db));
}

// Returns false without touching the queues while a background thread works on this file.
// Otherwise it is true only when the index exists and nothing is queued, possibly after indexing
// up to CatchUpNow rows inline.
bool MailBodyIndex::readyForSearch(QSqlDatabase db)
{
    {
        QMutexLocker lock(&catchUps().mutex);
        if (catchUps().running.contains(db.databaseName()))
            return false;
    }
    if (!ensure(db))
        return false;
    const int waiting = queued(db);
    if (waiting == 0)
        return true;
    // A small queue is indexed now and counts only if nothing is left afterwards. Anything else
    // starts a background run and reports not ready.
    if (waiting > 0 && waiting <= CatchUpNow && catchUp(db, CatchUpNow) == 0)
        return true;
    catchUpSoon(db);
    return false;
}

void MailBodyIndex::catchUpSoon(QSqlDatabase db)
{
    const QString path = db.databaseName();
    // Without an application object there is no post routine or deleteLater for a thread, so the
    // queue is drained here in batches.
    if (!QCoreApplication::instance()) {
        while (catchUp(db, BackgroundBatch) > 0) {
        }
        return;
    }
    // Path and options are copied so the thread can open its own connection; a Qt SQL connection
    // is used only in the thread that created it.
    const QString options = db.connectOptions();
    QMutexLocker lock(&catchUps().mutex);
    if (catchUps().running.contains(path))
        return;
    // The static initializer registers joinCatchUps once per process, so running threads are
    // interrupted and joined at shutdown.
    static const bool joinAtExit = [] {
        qAddPostRoutine(joinCatchUps);
        return true;
    }();
    Q_UNUSED(joinAtExit);
    QThread *thread = QThread::create([path, options] {
        // The thread id makes the connection name unique among threads that run at the same time.
        const QString name = QStringLiteral("bodyIndexCatchUp-%1").arg(quintptr(QThread::currentThreadId()));
        {
            QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            own.setDatabaseName(path);
            own.setConnectOptions(options);
            if (own.open() && ensure(own)) {
                int batches = 0;
                // Each batch is its own transaction of BackgroundBatch rows. Interruption is
                // checked between batches, so a stop waits for at most one.
                while (!QThread::currentThread()->isInterruptionRequested() && catchUp(own, BackgroundBatch) > 0)
                    ++batches;
                // 4500 queued rows take nine batches, eight of which leave rows behind, so batches
                // reaches 8 and segments are merged; 4000 rows stop at 7.
                if (batches >= MergeAfter)
                    mergeSegments(own);
                // Building wrote the index through the write-ahead log several
                // times over (segment merges); give that space back.
                QSqlQuery(own).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            }
            // The connection is closed and own leaves scope before removeDatabase, so no handle
            // still refers to that name.
            own.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    // Inserted while the lock is still held, so a second catchUpSoon for the same path finds it
    // and returns.
    catchUps().running.insert(path, thread);
    QObject::connect(
        thread, &QThread::finished, thread,
        [path] {
            QMutexLocker lock(&catchUps().mutex);
            catchUps().running.remove(path);
        },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

// Waits up to `milliseconds` for this file's background thread and returns false on timeout. After
// that it is true only if nothing is queued, so with no thread but a non-empty queue it returns
// false.
bool MailBodyIndex::waitForCatchUp(QSqlDatabase db, int milliseconds)
{
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&catchUps().mutex);
        thread = catchUps().running.value(db.databaseName());
    }
    if (thread && !thread->wait(QDeadlineTimer(milliseconds)))
        return false;
    return queued(db) == 0;
}

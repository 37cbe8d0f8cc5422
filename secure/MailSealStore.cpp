/*
 * Moves a mail's readable content into one encrypted record and back. seal gathers the row's text
 * fields, the kept original and every file under the mail's download folder, and serializes them.
 * It encrypts the result under a fresh mail key wrapped to the given public key, then in one
 * transaction stores the record, blanks the row and drops the original; the plain files are
 * deleted only after the commit. open and unseal reverse this with the private key, and unseal
 * writes the files back before it restores the row and deletes the record. recover deletes plain
 * files still lying beside a sealed mail, and scrub pushes replaced text out of the search indexes
 * and the write-ahead log.
 */
#include "secure/MailSealStore.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailOriginalStore.h"
#include "browse/MailBodyIndex.h"
#include "secure/MailSeal.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>

namespace {

// The sealed form's layout, so a later one can be told apart. Format 2
// adds the kept original; format 1 mails are still opened.
constexpr quint32 SealFormat = 2;
// Format 1 records end after the file list; deserialize accepts both formats.
constexpr quint32 FirstFormat = 1;

// When the variable named by KillAtVariable equals this step's name, the process dies at once, so
// a test can check what each interruption leaves behind.
void killAt(const char *step)
{
    if (qEnvironmentVariable(MailSealStore::KillAtVariable) == QLatin1String(step))
        std::raise(SIGKILL);
}

// This is the associated data for the sealed record, so a record copied under another mail id
// fails to decrypt.
QByteArray associated(const QString &mailId)
{
    return "sealed mail:" + mailId.toUtf8();
}

// Sets the message when one is wanted and returns false, so callers can write return fail(...).
bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// The folder's files, relative to the working folder.
QStringList filesOf(const QString &folder)
{
    // Paths are sorted so a folder always serializes in the same order; hidden files and
    // subfolders are included.
    QStringList files;
    QDirIterator it(QDir::current().absoluteFilePath(folder), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir::current().relativeFilePath(it.next());
    files.sort();
    return files;
}

QByteArray serialize(const MailSealStore::Opened &mail)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Writer and reader both pin Qt_6_0, so each field is encoded the same way on both sides.
    out.setVersion(QDataStream::Qt_6_0);
    out << SealFormat << mail.subject << mail.content << mail.quickReply << mail.attachment
        << qint32(mail.files.size());
    for (const auto &file : mail.files)
        out << file.first << file.second;
    // The original is written as a presence flag plus bytes (empty when absent), which keeps an
    // absent original apart from an empty one.
    out << mail.original.has_value() << mail.original.value_or(QByteArray());
    return bytes;
}

bool deserialize(const QByteArray &bytes, MailSealStore::Opened *mail)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 format = 0;
    qint32 count = 0;
    in >> format >> mail->subject >> mail->content >> mail->quickReply >> mail->attachment >> count;
    // The header is checked once after it is read: any stream error leaves status non-Ok, and a
    // negative count is refused before it can drive the loop.
    if ((format != SealFormat && format != FirstFormat) || count < 0 || in.status() != QDataStream::Ok)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        QPair<QString, QByteArray> file;
        in >> file.first >> file.second;
        // Status is checked after each file, so truncated data stops at the first short read.
        if (in.status() != QDataStream::Ok)
            return false;
        mail->files.append(file);
    }
    if (format == FirstFormat)
        return true;
    bool hasOriginal = false;
    QByteArray original;
    in >> hasOriginal >> original;
    if (in.status() != QDataStream::Ok)
        return false;
    if (hasOriginal)
        mail->original = original;
    return true;
}

// A stored path must stay inside the mail's own download folder.
bool isInside(const QString &path, const QString &folder)
{
    // cleanPath folds "..", so escaping paths lose the folder prefix. Example: with folder
    // "att/m1", "att/m1/a.txt" passes, while "att/m1/../m2/b" cleans to "att/m2/b" and fails. The
    // added "/" also rejects a sibling such as "att/m1x/b".
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(folder + QLatin1Char('/')) && !clean.contains(QLatin1String("/../"))
        && !QDir::isAbsolutePath(clean);
}

void removeFolder(const QString &folder)
{
    QDir dir(QDir::current().absoluteFilePath(folder));
    if (dir.exists())
        dir.removeRecursively();
}

bool exec(QSqlQuery &q, QString *problem)
{
    if (q.exec())
        return true;
    return fail(problem, q.lastError().text());
}

} // namespace

bool MailSealStore::ensureTable(QSqlDatabase db)
{
    const QString table = QLatin1String(TableName);
    // Asked for every listed mail: the schema is looked at once per file.
    static QMutex mutex;
    static QSet<QString> ready;
    {
        QMutexLocker locker(&mutex);
        // The cache is per database file name and is checked against the real table list, so a
        // table dropped since then is made again. The mutex guards only the set; two threads
        // making the table at once do no harm, because every statement uses IF NOT EXISTS.
        if (ready.contains(db.databaseName()) && db.tables().contains(table))
            return true;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY, wrappedkey BLOB NOT NULL, "
                               "sealed BLOB NOT NULL)")
                    .arg(table)))
        return false;
    // A mail deleted for good takes its sealed copy with it.
    if (db.tables().contains(QStringLiteral("mailInfoTable"))
        && !q.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1Delete AFTER DELETE ON mailInfoTable BEGIN "
                                  "DELETE FROM %1 WHERE mailid = old.mailid; END")
                       .arg(table)))
        qCDebug(lcSecure) << "sealed-mail delete trigger not made:" << q.lastError().text();
    QMutexLocker locker(&mutex);
    ready.insert(db.databaseName());
    return true;
}

// Returns false both when the mail has no record and when the table cannot be made or queried.
bool MailSealStore::isSealed(QSqlDatabase db, const QString &mailId)
{
    if (!ensureTable(db))
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE mailid = ?").arg(QLatin1String(TableName)));
    q.addBindValue(mailId);
    return q.exec() && q.next();
}

bool MailSealStore::seal(QSqlDatabase db, const QString &mailId, const QByteArray &publicKey, QString *problem)
{
    if (!ensureTable(db))
        return fail(problem, QStringLiteral("cannot make the sealed-mail table"));
    // Sealing an already sealed mail changes nothing and reports success.
    if (isSealed(db, mailId))
        return true;
    QSqlQuery read(db);
    read.prepare(QStringLiteral("SELECT subject, content, quickreplycontent, attachment FROM mailInfoTable "
                                "WHERE mailid = ?"));
    read.addBindValue(mailId);
    if (!exec(read, problem))
        return false;
    if (!read.next())
        return fail(problem, QStringLiteral("no mail %1").arg(mailId));
    Opened mail;
    mail.subject = read.value(0).toString();
    mail.content = read.value(1).toString();
    mail.quickReply = read.value(2).toString();
    mail.attachment = read.value(3).toString();
    // Finishing releases the read before the writes on the same connection.
    read.finish();
    // The original holds everything the row held: it is sealed with them.
    mail.original = MailOriginalStore::get(db, mailId);
    const QString folder = AttachmentStore::mailFolder(mailId);
    // Every file is read into memory before anything is written, so one unreadable file aborts
    // with the row, the original and the files untouched.
    for (const QString &path : filesOf(folder)) {
        QFile file(QDir::current().absoluteFilePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return fail(problem, QStringLiteral("cannot read %1").arg(path));
        mail.files.append({path, file.readAll()});
    }

    const QByteArray mailKey = MailSeal::newMailKey();
    const QByteArray wrapped = MailSeal::wrapKey(publicKey, mailKey);
    const QByteArray sealed = MailSeal::encrypt(mailKey, serialize(mail), associated(mailId));
    // A failing newMailKey gives an empty key, which wrapKey and encrypt reject, so this one check
    // covers the key, the wrap and the encryption.
    if (wrapped.isEmpty() || sealed.isEmpty())
        return fail(problem, QStringLiteral("the lock key is not usable"));

    QSqlQuery q(db);
    // Overwritten text is zeroed, not just unlinked, in the pages it leaves.
    q.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    if (!db.transaction())
        return fail(problem, db.lastError().text());
    q.prepare(QStringLiteral("INSERT INTO %1 (mailid, wrappedkey, sealed) VALUES (?, ?, ?)").arg(QLatin1String(TableName)));
    q.addBindValue(mailId);
    q.addBindValue(wrapped);
    q.addBindValue(sealed);
    bool ok = exec(q, problem);
    if (ok) {
        q.prepare(QStringLiteral("UPDATE mailInfoTable SET subject = '', content = '', quickreplycontent = '', "
                                 "attachment = '' WHERE mailid = ?"));
        q.addBindValue(mailId);
        ok = exec(q, problem);
    }
    if (ok && mail.original) {
        q.prepare(QStringLiteral("DELETE FROM %1 WHERE mailid = ?").arg(QLatin1String(MailOriginalStore::TableName)));
        q.addBindValue(mailId);
        ok = exec(q, problem);
    }
    // The message keeps the failed statement's error when there is one and otherwise uses the
    // database's own; the rollback also undoes the insert.
    if (!ok || !db.commit()) {
        db.rollback();
        return fail(problem, problem && !problem->isEmpty() ? *problem : db.lastError().text());
    }
    // Files go only after the commit. A stop here leaves plain files beside a sealed record, and
    // recover deletes them.
    killAt("sealed-committed");
    removeFolder(folder);
    killAt("files-removed");
    return true;
}

bool MailSealStore::open(QSqlDatabase db, const QString &mailId, const QByteArray &privateKey, Opened *opened,
                         QString *problem)
{
    if (!ensureTable(db))
        return fail(problem, QStringLiteral("cannot read the sealed-mail table"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT wrappedkey, sealed FROM %1 WHERE mailid = ?").arg(QLatin1String(TableName)));
    q.addBindValue(mailId);
    if (!exec(q, problem))
        return false;
    if (!q.next())
        return fail(problem, QStringLiteral("mail %1 is not sealed").arg(mailId));
    QByteArray mailKey;
    QByteArray plain;
    // A wrong key and damaged bytes give the same message, because the GCM check cannot tell them
    // apart.
    if (!MailSeal::unwrapKey(privateKey, q.value(0).toByteArray(), &mailKey)
        || !MailSeal::decrypt(mailKey, q.value(1).toByteArray(), associated(mailId), &plain))
        return fail(problem, QStringLiteral("the lock key does not open mail %1").arg(mailId));
    Opened mail;
    if (!deserialize(plain, &mail))
        return fail(problem, QStringLiteral("the sealed form of mail %1 is damaged").arg(mailId));
    const QString folder = AttachmentStore::mailFolder(mailId);
    // Every stored path is checked before any file is handed out, so a record naming a file
    // outside the mail's folder opens nothing.
    for (const auto &file : std::as_const(mail.files)) {
        if (!isInside(file.first, folder))
            return fail(problem, QStringLiteral("the sealed form of mail %1 names a file elsewhere").arg(mailId));
    }
    *opened = mail;
    return true;
}

bool MailSealStore::unseal(QSqlDatabase db, const QString &mailId, const QByteArray &privateKey, QString *problem)
{
    // A mail that is not sealed needs nothing and reports success.
    if (!isSealed(db, mailId))
        return true;
    Opened mail;
    if (!open(db, mailId, privateKey, &mail, problem))
        return false;
    // Files are restored first, each through QSaveFile, so a file is either fully replaced or left
    // as it was. A failure stops with the record still in place.
    for (const auto &file : std::as_const(mail.files)) {
        const QString path = QDir::current().absoluteFilePath(file.first);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size() || !out.commit())
            return fail(problem, QStringLiteral("cannot write %1").arg(file.first));
    }
    // A stop here leaves the record and the restored files. recover then deletes those files, and
    // the mail stays sealed.
    killAt("files-restored");
    QSqlQuery q(db);
    if (!db.transaction())
        return fail(problem, db.lastError().text());
    q.prepare(QStringLiteral("UPDATE mailInfoTable SET subject = ?, content = ?, quickreplycontent = ?, attachment = ? "
                             "WHERE mailid = ?"));
    for (const QVariant &v : QVariantList{mail.subject, mail.content, mail.quickReply, mail.attachment, mailId})
        q.addBindValue(v);
    bool ok = exec(q, problem);
    // fail returns false, so a failed put turns ok false and sets the message.
    if (ok && mail.original)
        ok = MailOriginalStore::put(db, mailId, *mail.original)
            || fail(problem, QStringLiteral("cannot keep the original of mail %1").arg(mailId));
    if (ok) {
        q.prepare(QStringLiteral("DELETE FROM %1 WHERE mailid = ?").arg(QLatin1String(TableName)));
        q.addBindValue(mailId);
        ok = exec(q, problem);
    }
    if (!ok || !db.commit()) {
        db.rollback();
        return fail(problem, problem && !problem->isEmpty() ? *problem : db.lastError().text());
    }
    return true;
}

// Returns the number of files deleted, or zero when the table or the query fails.
int MailSealStore::recover(QSqlDatabase db)
{
    if (!ensureTable(db))
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT mailid FROM %1").arg(QLatin1String(TableName))))
        return 0;
    int removed = 0;
    while (q.next()) {
        const QString folder = AttachmentStore::mailFolder(q.value(0).toString());
        const int count = int(filesOf(folder).size());
        if (count > 0) {
            removeFolder(folder);
            removed += count;
        }
    }
    if (removed > 0)
        qCDebug(lcSecure) << "removed" << removed << "plain files left beside sealed mails";
    return removed;
}

void MailSealStore::scrub(QSqlDatabase db)
{
    QSqlQuery q(db);
    // Errors from these maintenance statements are ignored; each step is best effort.
    q.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    // The search indexes keep replaced text in older segments until merged.
    for (const char *index : {MailRecordTable::SearchIndexName, MailBodyIndex::IndexName}) {
        // Only indexes present in this database are touched. The FTS "optimize" command merges
        // their segments, which rewrites away old text kept in older segments.
        if (q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(index)))
            && q.next()) {
            // The lookup query is finished before the same object runs the optimize statement.
            q.finish();
            q.exec(QStringLiteral("INSERT INTO %1 (%1) VALUES ('optimize')").arg(QLatin1String(index)));
        }
    }
    // TRUNCATE copies the log into the database and cuts the log file to zero length, so pages
    // holding old text do not remain in it.
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

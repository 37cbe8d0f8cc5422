#include "secure/MailSealStore.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "retrieval/AttachmentStore.h"
#include "secure/MailSeal.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>

namespace {

// The sealed form's layout, so a later one can be told apart.
constexpr quint32 SealFormat = 1;

void killAt(const char *step)
{
    if (qEnvironmentVariable(MailSealStore::KillAtVariable) == QLatin1String(step))
        std::raise(SIGKILL);
}

QByteArray associated(const QString &mailId)
{
    return "sealed mail:" + mailId.toUtf8();
}

bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// The folder's files, relative to the working folder.
QStringList filesOf(const QString &folder)
{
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
    out.setVersion(QDataStream::Qt_6_0);
    out << SealFormat << mail.subject << mail.content << mail.quickReply << mail.attachment
        << qint32(mail.files.size());
    for (const auto &file : mail.files)
        out << file.first << file.second;
    return bytes;
}

bool deserialize(const QByteArray &bytes, MailSealStore::Opened *mail)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 format = 0;
    qint32 count = 0;
    in >> format >> mail->subject >> mail->content >> mail->quickReply >> mail->attachment >> count;
    if (format != SealFormat || count < 0 || in.status() != QDataStream::Ok)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        QPair<QString, QByteArray> file;
        in >> file.first >> file.second;
        if (in.status() != QDataStream::Ok)
            return false;
        mail->files.append(file);
    }
    return true;
}

// A stored path must stay inside the mail's own download folder.
bool isInside(const QString &path, const QString &folder)
{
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
    QSqlQuery q(db);
    return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY, wrappedkey BLOB NOT NULL, "
                                 "sealed BLOB NOT NULL)")
                      .arg(QLatin1String(TableName)));
}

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
    read.finish();
    const QString folder = AttachmentStore::mailFolder(mailId);
    for (const QString &path : filesOf(folder)) {
        QFile file(QDir::current().absoluteFilePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return fail(problem, QStringLiteral("cannot read %1").arg(path));
        mail.files.append({path, file.readAll()});
    }

    const QByteArray mailKey = MailSeal::newMailKey();
    const QByteArray wrapped = MailSeal::wrapKey(publicKey, mailKey);
    const QByteArray sealed = MailSeal::encrypt(mailKey, serialize(mail), associated(mailId));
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
    if (!ok || !db.commit()) {
        db.rollback();
        return fail(problem, problem && !problem->isEmpty() ? *problem : db.lastError().text());
    }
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
    if (!MailSeal::unwrapKey(privateKey, q.value(0).toByteArray(), &mailKey)
        || !MailSeal::decrypt(mailKey, q.value(1).toByteArray(), associated(mailId), &plain))
        return fail(problem, QStringLiteral("the lock key does not open mail %1").arg(mailId));
    Opened mail;
    if (!deserialize(plain, &mail))
        return fail(problem, QStringLiteral("the sealed form of mail %1 is damaged").arg(mailId));
    const QString folder = AttachmentStore::mailFolder(mailId);
    for (const auto &file : std::as_const(mail.files)) {
        if (!isInside(file.first, folder))
            return fail(problem, QStringLiteral("the sealed form of mail %1 names a file elsewhere").arg(mailId));
    }
    *opened = mail;
    return true;
}

bool MailSealStore::unseal(QSqlDatabase db, const QString &mailId, const QByteArray &privateKey, QString *problem)
{
    if (!isSealed(db, mailId))
        return true;
    Opened mail;
    if (!open(db, mailId, privateKey, &mail, problem))
        return false;
    for (const auto &file : std::as_const(mail.files)) {
        const QString path = QDir::current().absoluteFilePath(file.first);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size() || !out.commit())
            return fail(problem, QStringLiteral("cannot write %1").arg(file.first));
    }
    killAt("files-restored");
    QSqlQuery q(db);
    if (!db.transaction())
        return fail(problem, db.lastError().text());
    q.prepare(QStringLiteral("UPDATE mailInfoTable SET subject = ?, content = ?, quickreplycontent = ?, attachment = ? "
                             "WHERE mailid = ?"));
    for (const QVariant &v : QVariantList{mail.subject, mail.content, mail.quickReply, mail.attachment, mailId})
        q.addBindValue(v);
    bool ok = exec(q, problem);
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
    q.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    // The search index keeps replaced text in older segments until merged.
    if (q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'")
                   .arg(QLatin1String(MailRecordTable::SearchIndexName)))
        && q.next()) {
        q.finish();
        q.exec(QStringLiteral("INSERT INTO %1 (%1) VALUES ('optimize')").arg(QLatin1String(MailRecordTable::SearchIndexName)));
    }
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

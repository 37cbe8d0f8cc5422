/*
 * Stores, deletes and searches mail rows in an account's SQLite mailInfoTable, and maintains two
 * side indexes for searching and listing. Save functions write rows through prepared statements.
 * Deletion either re-marks rows or removes them while keeping their ids in a separate table.
 * Search requests become SQL text plus a list of values: filters use FTS5 trigram MATCH subqueries
 * where the index can answer and LIKE tests elsewhere, and callers must bind the values in the
 * order they were appended. The search index (an FTS5 table, a rows table and triggers) is built
 * in resumable batches, possibly on a background thread, with a mutex-guarded registry keyed by
 * database file name tracking the builds.
 */
#include "accounts/MailRecordTable.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"

#include <QDebug>
#include <QLocale>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QThread>

#include <functional>

// Nineteen column names, mailid first, in the same order saveWrittenMail builds its column list
// and values.
QStringList MailRecordTable::columns()
{
    return {
        QStringLiteral("mailid"), QStringLiteral("attachmark"), QStringLiteral("sendernick"),
        QStringLiteral("subject"), QStringLiteral("date"), QStringLiteral("size"),
        QStringLiteral("isencrypt"), QStringLiteral("receiver"), QStringLiteral("cc"),
        QStringLiteral("bcc"), QStringLiteral("content"), QStringLiteral("attachment"),
        QStringLiteral("contenttype"), QStringLiteral("sendercomplete"), QStringLiteral("isnormalmail"),
        QStringLiteral("islock"), QStringLiteral("boxtype"), QStringLiteral("encryptedattachname"),
        QStringLiteral("quickreplycontent"),
    };
}

QString MailRecordTable::formatSizeText(const QString &byteCount)
{
    bool ok = false;
    // Text that is not a whole number, or is negative, counts as zero bytes.
    qlonglong n = byteCount.trimmed().toLongLong(&ok);
    if (!ok || n < 0)
        n = 0;
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    // At most three divisions, so GB is the largest unit, and each division truncates. For "1500":
    // 1500 > 1024 gives 1 KB, 1 is not > 1024, and the result is "2KB". "0" gives "1B", and "1024"
    // stays 1024 and gives "1025B".
    for (int step = 0; step < 3; ++step) {
        if (n > 1024) {
            n /= 1024;
            ++unit;
        }
    }
    return QString::number(n + 1) + QLatin1String(units[unit]);
}

QString MailRecordTable::dateText(const QDateTime &when)
{
    // The stored date column holds this locale-formatted text, so every ORDER BY date in this file
    // compares these strings.
    return QLocale::system().toString(when, QString::fromLatin1(DateFormat));
}

QString MailRecordTable::newMailId(const QDateTime &when)
{
    // The id depends only on the time passed, so two calls with equal times yield equal ids.
    return when.toString(QString::fromLatin1(MailIdFormat));
}

bool MailRecordTable::saveSentMailToRelevantbox(bool sentOk, const QString &mailId, const QString &sender,
                                                const QString &receiver, const QString &subject,
                                                const QString &content)
{
    // Whether the database is open is checked only at exec, so a sender without a usable database
    // makes the call return false.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(sender);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO mailInfoTable (mailid, sendernick, subject, date, size, isencrypt, "
                                  "receiver, content, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(mailId);
    insert.addBindValue(sender);
    // An empty subject is stored as the localized "no subject" text, not as an empty value.
    insert.addBindValue(subject.isEmpty()
                            ? Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject")
                            : subject);
    insert.addBindValue(dateText(QDateTime::currentDateTime()));
    // Size, encryption, normal-mail and lock flags are fixed values here; only the box depends on
    // the caller.
    insert.addBindValue(QStringLiteral("1KB"));
    insert.addBindValue(0);
    insert.addBindValue(receiver);
    insert.addBindValue(content);
    insert.addBindValue(QStringLiteral("text/html"));
    insert.addBindValue(sender);
    insert.addBindValue(QStringLiteral("1"));
    insert.addBindValue(0);
    // A successful send files the mail in Sent; a failed one keeps it as a draft.
    insert.addBindValue(sentOk ? Sent : Drafts);
    if (!db.isOpen() || !insert.exec()) {
        qCDebug(lcAccounts) << "getUserAccountInfo--saveSentMailToRelevantbox--failed!";
        return false;
    }
    return true;
}

bool MailRecordTable::saveWrittenMail(const WrittenMail &mail)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(mail.sender);
    // Values are in the order of names below. The UPDATE binds them and then mailId for its WHERE,
    // while the INSERT binds mailId first to match cols, so the two lists must stay aligned.
    const QVariantList values = {
        mail.attachments.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"),
        mail.sender,
        mail.subject.isEmpty() ? Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject")
                               : mail.subject,
        dateText(QDateTime::currentDateTime()),
        mail.sizeText,
        mail.encrypted ? QStringLiteral("1") : QStringLiteral("0"),
        mail.receiver,
        mail.cc,
        mail.bcc,
        mail.content,
        mail.attachments.join(QStringLiteral("\r\n")).trimmed(),
        QStringLiteral("text/html"),
        mail.sender,
        QStringLiteral("1"),
        0,
        int(mail.folder),
        QString(),
        QString(),
    };
    static const char *const names[] = {"attachmark", "sendernick", "subject", "date", "size", "isencrypt",
                                        "receiver", "cc", "bcc", "content", "attachment", "contenttype",
                                        "sendercomplete", "isnormalmail", "islock", "boxtype",
                                        "encryptedattachname", "quickreplycontent"};
    QStringList sets;
    QStringList cols{QStringLiteral("mailid")};
    for (const char *name : names) {
        sets << QString::fromLatin1(name) + QStringLiteral(" = ?");
        cols << QString::fromLatin1(name);
    }
    if (!db.isOpen()) {
        qCDebug(lcAccounts) << "save written mail failed: no database for" << mail.sender;
        return false;
    }
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE mailInfoTable SET ") + sets.join(QStringLiteral(", "))
                   + QStringLiteral(" WHERE mailid = ?"));
    for (const QVariant &v : values)
        update.addBindValue(v);
    update.addBindValue(mail.mailId);
    if (!update.exec()) {
        qCDebug(lcAccounts) << "save written mail failed:" << update.lastError().text();
        return false;
    }
    // Update first and insert only when no row carries this id, so saving the same mail twice
    // keeps a single row.
    if (update.numRowsAffected() > 0)
        return true;
    QStringList marks;
    marks.fill(QStringLiteral("?"), cols.size());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO mailInfoTable (") + cols.join(QStringLiteral(", "))
                   + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    insert.addBindValue(mail.mailId);
    for (const QVariant &v : values)
        insert.addBindValue(v);
    if (!insert.exec()) {
        qCDebug(lcAccounts) << "save written mail failed:" << insert.lastError().text();
        return false;
    }
    return true;
}

bool MailRecordTable::setQuickReplyContent(QSqlDatabase db, const QString &mailId, const QString &key)
{
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE mailInfoTable SET quickreplycontent = ? WHERE mailid = ?"));
    update.addBindValue(key);
    update.addBindValue(mailId);
    // A mailId that matches no row affects zero rows and is reported as a failure.
    if (!db.isOpen() || !update.exec() || update.numRowsAffected() < 1) {
        qCDebug(lcAccounts) << "MailInfoForm insert quickreplycontent failed!";
        return false;
    }
    return true;
}

namespace {

// Runs statementHead restricted to the given ids, with one placeholder per distinct id;
// ["a","b","a"] gives "IN (?,?)". An empty list returns true without touching the database.
bool runOnIds(QSqlDatabase &db, const QString &statementHead, const QStringList &mailIds)
{
    QStringList ids = mailIds;
    ids.removeDuplicates();
    if (ids.isEmpty())
        return true;
    QStringList marks;
    marks.fill(QStringLiteral("?"), ids.size());
    QSqlQuery query(db);
    query.prepare(statementHead + QStringLiteral(" WHERE mailid IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    for (const QString &id : ids)
        query.addBindValue(id);
    if (!query.exec()) {
        qCDebug(lcAccounts) << "delete mail from mailInfoForm failed:" << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool MailRecordTable::moveToDeleted(QSqlDatabase db, const QStringList &mailIds)
{
    // Re-marks rows by their box instead of deleting them; ids not in the table are silently
    // skipped.
    return runOnIds(db, QStringLiteral("UPDATE mailInfoTable SET boxtype = 4"), mailIds);
}

bool MailRecordTable::deleteForGood(QSqlDatabase db, const QStringList &mailIds)
{
    // A received mail's id is its server id (UIDL); POP3 leaves the mail on
    // the server, so the id is kept to stop the next check fetching it again.
    QSqlQuery query(db);
    // Both or neither; a caller's own transaction holds them otherwise.
    const bool own = db.transaction();
    // The kept-ids table is made on first use.
    bool ok = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (mailid TEXT PRIMARY KEY)")
                             .arg(QLatin1String(DeletedIdsTable)));
    if (ok) {
        QStringList ids = mailIds;
        ids.removeDuplicates();
        QStringList marks;
        marks.fill(QStringLiteral("?"), ids.size());
        // Only ids that still exist in mailInfoTable are kept, and OR IGNORE lets an id already
        // kept be deleted again without error.
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (mailid) SELECT mailid FROM mailInfoTable "
                                     "WHERE mailid IN (%2)")
                          .arg(QLatin1String(DeletedIdsTable), marks.join(QLatin1Char(','))));
        for (const QString &id : std::as_const(ids))
            query.addBindValue(id);
        // With no ids the statement is not run, since "IN ()" would not be valid SQL.
        ok = ids.isEmpty() || query.exec();
    }
    if (!ok)
        qCDebug(lcAccounts) << "deleted mail ids not kept:" << query.lastError().text();
    // The rows are deleted only if their ids were kept, so a failure leaves both tables as they
    // were when the transaction is this function's own.
    ok = ok && runOnIds(db, QStringLiteral("DELETE FROM mailInfoTable"), mailIds);
    if (!ok) {
        if (own)
            db.rollback();
        return false;
    }
    // When transaction() failed (for example because the caller has one open), committing is left
    // to the caller.
    return !own || db.commit();
}

QStringList MailRecordTable::deletedMailIds(QSqlDatabase db)
{
    // Returns an empty list when nothing has ever been deleted for good or when the read fails.
    QStringList ids;
    if (!db.tables().contains(QLatin1String(DeletedIdsTable)))
        return ids;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT mailid FROM %1").arg(QLatin1String(DeletedIdsTable))))
        return ids;
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

QString MailRecordTable::folderFilter(int folder)
{
    // Text literals: the search index keeps the values without the table's
    // column affinity, where boxtype is text.
    if (folder == EncryptedBox)
        return QStringLiteral("islock = 1 AND boxtype = '0'");
    // For example, folder 2 gives "boxtype = '2'".
    return QStringLiteral("boxtype = '%1'").arg(folder);
}

QString MailRecordTable::escapeLike(const QString &text)
{
    // Pairs with the ESCAPE '\' clause in likeFilter: "a_b%" becomes "a\_b\%", so underscores and
    // percent signs match literally.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return escaped;
}

namespace {

// A trigram index finds nothing for shorter texts; those keep the LIKE test.
bool trigramSearchable(const QString &text)
{
    // Counts code points, not UTF-16 units, so "ab" is false and "abc" is true, and an emoji made
    // of a surrogate pair counts as one.
    return text.toUcs4().size() >= 3;
}

QString ftsPhrase(const QString &text)
{
    // Doubling quotes keeps the text a single FTS5 phrase: a"b becomes "a""b", and operators
    // inside it are not read as query syntax.
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

using Bodies = MailRecordTable::Search::Bodies;

// The quick text in the header index alone.
bool quickInHeaders(const MailRecordTable::Search &search)
{
    // With bodies skipped, the quick text joins the header query that searchIndexQuery builds.
    return search.useIndex && search.bodies == Bodies::Skip && trigramSearchable(search.quick);
}

// The quick text in the header and body indexes.
bool quickIndexed(const MailRecordTable::Search &search)
{
    // With bodies indexed, indexedTerms answers the quick text from the header and body indexes
    // together.
    return search.useIndex && search.bodies == Bodies::Index && trigramSearchable(search.quick);
}

bool bodyIndexed(const MailRecordTable::Search &search)
{
    return search.useIndex && search.bodies == Bodies::Index && trigramSearchable(search.body);
}

// LIKE tests for the search texts the indexes do not answer (all of them
// when `indexed` is false).
QString likeFilter(const MailRecordTable::Search &search, bool indexed, QStringList *values)
{
    // The value is bound as a parameter and wrapped in % by SQL concatenation, so the escaped text
    // matches anywhere in the column.
    static const QString like = QStringLiteral(" LIKE '%' || ? || '%' ESCAPE '\\'");
    // Texts of one or two characters always need LIKE, even when the index is in use.
    auto wanted = [indexed](const QString &text) { return !text.isEmpty() && !(indexed && trigramSearchable(text)); };
    QString sql;
    // Skipped only when indexed is true and one of the two index paths takes the quick text.
    if (!search.quick.isEmpty() && !(indexed && (quickIndexed(search) || quickInHeaders(search)))) {
        // One or two characters are looked for in the headers only.
        const bool inBody = search.bodies != Bodies::Skip && trigramSearchable(search.quick);
        sql += QStringLiteral(" AND (sendercomplete") + like + QStringLiteral(" OR receiver") + like
            + QStringLiteral(" OR subject") + like + (inBody ? QStringLiteral(" OR content") + like : QString())
            + QLatin1Char(')');
        // The three values follow the order sendercomplete, receiver, subject, and content comes
        // fourth only when inBody added its test.
        const QString v = MailRecordTable::escapeLike(search.quick);
        *values << v << v << v;
        if (inBody)
            *values << v;
    }
    // With indexed true and sender "ab", the text is too short for the index, so this adds " AND
    // sendercomplete LIKE …" bound to "ab".
    const std::pair<const char *, QString> extended[] = {
        {"sendercomplete", search.sender}, {"receiver", search.receiver}, {"subject", search.subject}};
    for (const auto &[column, text] : extended) {
        if (!wanted(text))
            continue;
        sql += QStringLiteral(" AND ") + QLatin1String(column) + like;
        *values << MailRecordTable::escapeLike(text);
    }
    // A body text shorter than three characters adds no condition here at all.
    if (trigramSearchable(search.body) && !(indexed && bodyIndexed(search))) {
        sql += QStringLiteral(" AND content") + like;
        *values << MailRecordTable::escapeLike(search.body);
    }
    return sql;
}

// Mails whose body holds the text. A locked mail's body is found only in
// the encrypted box, which the security gate guards; elsewhere a match
// would tell what the locked mail says.
QString bodyRowids(int folder, const MailRecordTable::RowRange *range)
{
    // Limits an index read to the caller's rowid range; with no range nothing is added.
    auto within = [range](const char *column) {
        return range ? QStringLiteral(" AND %1 BETWEEN %2 AND %3").arg(QLatin1String(column)).arg(range->first).arg(range->last)
                     : QString();
    };
    // Takes one bound value: the phrase for MATCH.
    QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?").arg(QLatin1String(MailRecordTable::BodyIndexName))
        + within("rowid");
    // Outside the encrypted box, locked mails are removed from body matches using the rows table's
    // lock flag.
    if (folder != MailRecordTable::EncryptedBox)
        sql += QStringLiteral(" AND rowid NOT IN (SELECT mailrow FROM %1 WHERE islock = 1%2)")
                   .arg(QLatin1String(MailRecordTable::SearchRowsName), within("mailrow"));
    return sql;
}

// " AND column IN (...)" for each set of mails the indexes answer; with a
// rowid range, only the index entries within it are read.
QString indexedTerms(const MailRecordTable::Search &search, int folder, const QString &column, QStringList *values,
                     const MailRecordTable::RowRange *range = nullptr)
{
    // The same range is applied to the header index subqueries.
    const QString within = range ? QStringLiteral(" AND rowid BETWEEN %1 AND %2").arg(range->first).arg(range->last)
                                 : QString();
    QString sql;
    const QString headers = MailRecordTable::searchIndexQuery(search);
    // The header query already combines its own terms, so it needs one MATCH and one value.
    if (!headers.isEmpty()) {
        sql += QStringLiteral(" AND %1 IN (SELECT rowid FROM %2 WHERE %2 MATCH ?%3)")
                   .arg(column, QLatin1String(MailRecordTable::SearchIndexName), within);
        *values << headers;
    }
    if (quickIndexed(search)) {
        // The UNION makes a mail match if the phrase is in its headers or its body. It binds two
        // copies of the phrase, one for each MATCH ?.
        sql += QStringLiteral(" AND %1 IN (SELECT rowid FROM %2 WHERE %2 MATCH ?%3 UNION %4)")
                   .arg(column, QLatin1String(MailRecordTable::SearchIndexName), within, bodyRowids(folder, range));
        *values << ftsPhrase(search.quick) << ftsPhrase(search.quick);
    }
    if (bodyIndexed(search)) {
        sql += QStringLiteral(" AND %1 IN (%2)").arg(column, bodyRowids(folder, range));
        *values << ftsPhrase(search.body);
    }
    // Values are appended in the order headers, quick, body, which is the order of their
    // placeholders in the returned SQL.
    return sql;
}

} // namespace

QString MailRecordTable::listFilter(int folder, const Search &search, QStringList *values)
{
    QString sql = folderFilter(folder);
    // The folder filter binds nothing, and the index terms' values come before the LIKE values,
    // matching the SQL order.
    const QString indexed = indexedTerms(search, folder, QStringLiteral("rowid"), values);
    return sql + indexed + likeFilter(search, search.useIndex, values);
}

QString MailRecordTable::selectByMatches(const QString &columns, int folder, const Search &search, bool ascending,
                                         QStringList *values)
{
    // The matches' folder and date come from the rows table; the listed
    // columns from the list index, found by folder and date. Mails of one
    // date come as the folder lists them (the list index's order), as a
    // walk of the folder finds them too.
    return QStringLiteral("SELECT ") + columns
        + QStringLiteral(" FROM (SELECT mailrow, boxtype AS matchbox, date AS matchdate FROM ")
        + matchingRows(folder, search, values)
        + QStringLiteral(") JOIN mailInfoTable INDEXED BY %1 ON boxtype = matchbox AND date = matchdate "
                         "AND mailInfoTable.rowid = mailrow ORDER BY matchdate %2, islock %2, mailid %2, mailInfoTable.rowid %2")
              .arg(QLatin1String(ListIndexName), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

bool MailRecordTable::indexAnswers(const Search &search)
{
    QStringList unused;
    // Texts the indexes cannot answer need the mail table's text columns.
    const bool anyIndexed = !searchIndexQuery(search).isEmpty() || quickIndexed(search) || bodyIndexed(search);
    return anyIndexed && likeFilter(search, true, &unused).isEmpty();
}

QString MailRecordTable::matchingRows(int folder, const Search &search, QStringList *values, const RowRange *range)
{
    // When some text needs LIKE, the whole filter runs on the mail table and the range is not
    // applied.
    if (!indexAnswers(search))
        return QStringLiteral("mailInfoTable WHERE ") + listFilter(folder, search, values);
    // Otherwise only the small rows table is read, joined to the index subqueries by mailrow.
    return QStringLiteral("%1 WHERE ").arg(QLatin1String(SearchRowsName)) + folderFilter(folder)
        + indexedTerms(search, folder, QStringLiteral("mailrow"), values, range);
}

QSqlQuery MailRecordTable::selectMails(QSqlDatabase db, int folder)
{
    // A default Search, so only the folder filter applies.
    return selectMails(db, folder, Search());
}

QSqlQuery MailRecordTable::selectMails(QSqlDatabase db, int folder, const Search &search)
{
    QStringList values;
    const QString sql = QStringLiteral("SELECT * FROM mailInfoTable WHERE ") + listFilter(folder, search, &values)
        + QStringLiteral(" ORDER BY date DESC");
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QString &v : values)
        query.addBindValue(v);
    // The query is returned even when exec fails; the caller can tell from isActive or lastError.
    if (!query.exec())
        qCDebug(lcAccounts) << "select mails failed:" << query.lastError().text();
    return query;
}

QString MailRecordTable::searchIndexQuery(const Search &search)
{
    QStringList terms;
    // Without the index there is nothing to match, so an empty string tells callers to use LIKE
    // alone.
    if (!search.useIndex)
        return QString();
    if (quickInHeaders(search))
        terms << ftsPhrase(search.quick);
    const std::pair<const char *, QString> extended[] = {
        {"sendercomplete", search.sender}, {"receiver", search.receiver}, {"subject", search.subject}};
    for (const auto &[column, text] : extended) {
        // Column-scoped terms: sender "bob" gives sendercomplete : "bob", while a two-letter
        // subject is left out here and is answered by LIKE instead.
        if (trigramSearchable(text))
            terms << QLatin1String(column) + QLatin1String(" : ") + ftsPhrase(text);
    }
    // Terms are ANDed, and there is an empty string when none qualify.
    return terms.join(QLatin1String(" AND "));
}

namespace {

// Done: the index is complete. More: a build place remains to copy from. Failed: a statement
// failed and its transaction was rolled back.
enum class IndexStep { Done, More, Failed };

bool runLogged(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    qCDebug(lcAccounts) << "mail search index:" << query.lastError().text();
    return false;
}

bool tablesMade(QSqlDatabase db)
{
    const QStringList tables = db.tables();
    return tables.contains(QLatin1String(MailRecordTable::SearchIndexName))
        && tables.contains(QLatin1String(MailRecordTable::SearchRowsName));
}

bool buildPending(QSqlDatabase db)
{
    return db.tables().contains(QLatin1String(MailRecordTable::SearchBuildName));
}

// Both tables key on the mail table's rowids; a VACUUM by another tool may
// renumber those, which shows as a different last rowid.
bool lastRowidsAgree(QSqlDatabase db)
{
    QSqlQuery query(db);
    auto lastRowid = [&query](const QString &sql) {
        // Returns -1 for an empty table or a failed query, so an empty mail table with empty index
        // tables still agrees.
        return query.exec(sql) && query.next() && !query.isNull(0) ? query.value(0).toLongLong() : -1;
    };
    const qint64 last = lastRowid(QStringLiteral("SELECT max(rowid) FROM mailInfoTable"));
    return last == lastRowid(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid DESC LIMIT 1")
                                 .arg(QLatin1String(MailRecordTable::SearchIndexName)))
        && last == lastRowid(QStringLiteral("SELECT max(mailrow) FROM %1").arg(QLatin1String(MailRecordTable::SearchRowsName)));
}

// Made, filled and in step with the mail table.
bool indexComplete(QSqlDatabase db)
{
    return tablesMade(db) && !buildPending(db) && lastRowidsAgree(db);
}

// Makes the tables and their triggers empty, with the build's place at the
// first mail; a build left half done (the program quit) goes on from its
// place instead. One short write transaction.
IndexStep startSearchIndex(QSqlDatabase db)
{
    // Checked once without a lock so an already complete index costs no write lock.
    if (indexComplete(db))
        return IndexStep::Done;
    QSqlQuery query(db);
    auto run = [&query](const QString &sql) { return runLogged(query, sql); };
    // One writer starts it; another process opening the account meanwhile
    // waits on the lock and then finds it started.
    if (!run(QStringLiteral("BEGIN IMMEDIATE")))
        return IndexStep::Failed;
    // Checked again under the lock because another writer may have started or finished the build
    // since the first check.
    if (tablesMade(db) && (buildPending(db) || lastRowidsAgree(db))) {
        run(QStringLiteral("COMMIT"));
        return buildPending(db) ? IndexStep::More : IndexStep::Done;
    }
    const QString index = QLatin1String(MailRecordTable::SearchIndexName);
    const QString rows = QLatin1String(MailRecordTable::SearchRowsName);
    const QString build = QLatin1String(MailRecordTable::SearchBuildName);
    // OR REPLACE lets a trigger overwrite an entry for its rowid instead of failing on a
    // duplicate.
    const QString copyRow = QStringLiteral(
        "INSERT OR REPLACE INTO %1 (rowid, sendercomplete, receiver, subject) "
        "VALUES (new.rowid, new.sendercomplete, new.receiver, new.subject); "
        "INSERT OR REPLACE INTO %2 (mailrow, boxtype, islock, date) VALUES (new.rowid, new.boxtype, new.islock, new.date); ")
                                .arg(index, rows);
    const QString dropRow =
        QStringLiteral("DELETE FROM %1 WHERE rowid = old.rowid; DELETE FROM %2 WHERE mailrow = old.rowid; ").arg(index, rows);
    // The && chain stops at the first failed statement, and the whole setup is then rolled back.
    const bool ok = run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(index))
        && run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(rows))
        && run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(build))
        && run(QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(sendercomplete, receiver, subject, "
                              "tokenize = 'trigram')")
                   .arg(index))
        // No declared types: the values keep the mail table's, as the
        // folder filter compares them.
        && run(QStringLiteral("CREATE TABLE %1 (mailrow INTEGER PRIMARY KEY, boxtype, islock, date)").arg(rows))
        // The triggers come first: a mail stored, changed or deleted while
        // the build goes on is in step at once, and the build skips it.
        && run(QStringLiteral("DROP TRIGGER IF EXISTS %1Insert").arg(index))
        && run(QStringLiteral("DROP TRIGGER IF EXISTS %1Delete").arg(index))
        && run(QStringLiteral("DROP TRIGGER IF EXISTS %1Update").arg(index))
        && run(QStringLiteral("CREATE TRIGGER %1Insert AFTER INSERT ON mailInfoTable BEGIN %2END").arg(index, copyRow))
        && run(QStringLiteral("CREATE TRIGGER %1Delete AFTER DELETE ON mailInfoTable BEGIN %2END").arg(index, dropRow))
        && run(QStringLiteral("CREATE TRIGGER %1Update AFTER UPDATE OF sendercomplete, receiver, subject, boxtype, "
                              "islock, date ON mailInfoTable BEGIN %2%3END")
                   .arg(index, dropRow, copyRow))
        && run(QStringLiteral("CREATE TABLE %1 (done INTEGER NOT NULL)").arg(build))
        && run(QStringLiteral("INSERT INTO %1 (done) VALUES (-1)").arg(build));
    run(ok ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    return ok ? IndexStep::More : IndexStep::Failed;
}

// Copies the next `count` mails (by rowid) the triggers have not put in
// already, in one write transaction; the last step drops the build's place.
IndexStep copySearchRows(QSqlDatabase db, int count)
{
    const QString index = QLatin1String(MailRecordTable::SearchIndexName);
    const QString rows = QLatin1String(MailRecordTable::SearchRowsName);
    const QString build = QLatin1String(MailRecordTable::SearchBuildName);
    QSqlQuery query(db);
    auto run = [&query](const QString &sql) { return runLogged(query, sql); };
    if (!run(QStringLiteral("BEGIN IMMEDIATE")))
        return IndexStep::Failed;
    auto fail = [&] {
        run(QStringLiteral("ROLLBACK"));
        return IndexStep::Failed;
    };
    // The build table is gone once another process or thread has finished the build.
    if (!db.tables().contains(build)) {
        run(QStringLiteral("COMMIT"));
        return IndexStep::Done;
    }
    if (!query.exec(QStringLiteral("SELECT done FROM %1").arg(build)) || !query.next())
        return fail();
    const qint64 done = query.value(0).toLongLong();
    // Finds the last rowid of the next batch. With done 100, count 500 and rows 101 to 1000, last
    // is 600. No rows above done gives NULL.
    query.prepare(QStringLiteral("SELECT max(rowid) FROM (SELECT rowid FROM mailInfoTable WHERE rowid > ? "
                                 "ORDER BY rowid LIMIT ?)"));
    query.addBindValue(done);
    query.addBindValue(count);
    if (!query.exec() || !query.next())
        return fail();
    if (query.isNull(0)) {
        // Nothing is left to copy, so dropping the build place marks the index complete in the
        // same transaction.
        if (!run(QStringLiteral("DROP TABLE %1").arg(build)))
            return fail();
        return run(QStringLiteral("COMMIT")) ? IndexStep::Done : fail();
    }
    const qint64 last = query.value(0).toLongLong();
    // Releases the result before the query object is prepared again.
    query.finish();
    // The index first: the rows table tells which mails the triggers
    // already put in both.
    const QString missing = QStringLiteral("FROM mailInfoTable WHERE rowid > ? AND rowid <= ? AND rowid NOT IN "
                                           "(SELECT mailrow FROM %1 WHERE mailrow > ? AND mailrow <= ?)")
                                .arg(rows);
    // If the rows table were filled first, the index copy would find those rows in it and skip
    // them.
    const QString copies[] = {
        QStringLiteral("INSERT INTO %1 (rowid, sendercomplete, receiver, subject) "
                       "SELECT rowid, sendercomplete, receiver, subject ").arg(index) + missing,
        QStringLiteral("INSERT INTO %1 (mailrow, boxtype, islock, date) SELECT rowid, boxtype, islock, date ").arg(rows)
            + missing,
    };
    for (const QString &copy : copies) {
        query.prepare(copy);
        // The four values fill the two range pairs in missing, for the mail table and for the rows
        // table.
        for (const qint64 v : {done, last, done, last})
            query.addBindValue(v);
        if (!query.exec()) {
            qCDebug(lcAccounts) << "mail search index:" << query.lastError().text();
            return fail();
        }
    }
    // Advancing the place in the same transaction means a quit mid-batch resumes from the previous
    // committed batch.
    query.prepare(QStringLiteral("UPDATE %1 SET done = ?").arg(build));
    query.addBindValue(last);
    if (!query.exec())
        return fail();
    return run(QStringLiteral("COMMIT")) ? IndexStep::More : fail();
}

// Builds to the end, or until `interrupted` says stop (the build's place
// is kept for the next open).
bool buildSearchIndex(QSqlDatabase db, const std::function<bool()> &interrupted = {})
{
    // A database without the mail table is not an account's, so nothing is built.
    if (!db.tables().contains(QStringLiteral("mailInfoTable")))
        return false;
    IndexStep step = startSearchIndex(db);
    while (step == IndexStep::More) {
        // Interruption is checked only between batches, so each started batch commits or rolls
        // back whole.
        if (interrupted && interrupted())
            return false;
        step = copySearchRows(db, MailRecordTable::SearchBuildRows);
    }
    return step == IndexStep::Done;
}

} // namespace

bool MailRecordTable::ensureSearchIndex(QSqlDatabase db)
{
    // Runs the whole build on the calling thread.
    return buildSearchIndex(db);
}

bool MailRecordTable::ensureSearchIndex(QSqlDatabase db, const std::function<bool()> &stop)
{
    // stop is checked between batches, and a stopped build leaves its place for the next call.
    return buildSearchIndex(db, stop);
}

namespace {

// Builds of the search index under way, by database file.
struct IndexBuilds
{
    QMutex mutex;
    // Keyed by databaseName; an entry exists from just before the thread starts until it finishes.
    QHash<QString, QThread *> running;
    // Built by a thread: a connection still reading its older snapshot
    // does not see the new tables yet.
    QSet<QString> built;
};

IndexBuilds &indexBuilds()
{
    // A function-local static, made once on first use and shared by every thread.
    static IndexBuilds builds;
    return builds;
}

void joinIndexBuilds()
{
    IndexBuilds &builds = indexBuilds();
    // The threads are copied under the lock and waited on outside it, because each thread's
    // finished handler takes the same mutex to remove itself.
    QList<QThread *> threads;
    {
        QMutexLocker lock(&builds.mutex);
        threads = builds.running.values();
    }
    // An unfinished build goes on from its place at the next open.
    for (QThread *thread : std::as_const(threads)) {
        // The build stops at its next batch check and keeps its place.
        thread->requestInterruption();
        thread->wait();
    }
}

} // namespace

bool MailRecordTable::searchIndexReady(QSqlDatabase db)
{
    {
        IndexBuilds &builds = indexBuilds();
        QMutexLocker lock(&builds.mutex);
        // A build in progress means not ready, even if the tables already exist.
        if (builds.running.contains(db.databaseName()))
            return false;
        if (builds.built.contains(db.databaseName()))
            return true;
    }
    // Without a record from this process, the tables and the absence of a build place decide;
    // rowid agreement is not checked here.
    return tablesMade(db) && !buildPending(db);
}

void MailRecordTable::ensureSearchIndexSoon(QSqlDatabase db)
{
    if (!db.tables().contains(QStringLiteral("mailInfoTable")) || indexComplete(db))
        return;
    // With no application object there is no exit routine to join threads, so the build runs
    // synchronously.
    if (!QCoreApplication::instance()) {
        ensureSearchIndex(db);
        return;
    }
    // A QSqlDatabase connection may only be used from the thread that made it, so the thread opens
    // its own with the same path and options.
    const QString path = db.databaseName();
    const QString options = db.connectOptions();
    IndexBuilds &builds = indexBuilds();
    QMutexLocker lock(&builds.mutex);
    // One build per database file at a time.
    if (builds.running.contains(path))
        return;
    // Registered once per process, so that at shutdown every running build is interrupted and
    // waited for.
    static const bool joinAtExit = [] {
        qAddPostRoutine(joinIndexBuilds);
        return true;
    }();
    Q_UNUSED(joinAtExit);
    QThread *thread = QThread::create([path, options] {
        // Naming by thread id keeps each build thread's connection name distinct.
        const QString name = QStringLiteral("searchIndexBuild-%1").arg(quintptr(QThread::currentThreadId()));
        {
            QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            own.setDatabaseName(path);
            own.setConnectOptions(options);
            if (own.open()
                && buildSearchIndex(own, [] { return QThread::currentThread()->isInterruptionRequested(); })) {
                IndexBuilds &builds = indexBuilds();
                QMutexLocker lock(&builds.mutex);
                builds.built.insert(path);
            } else {
                qCDebug(lcAccounts) << "mail search index not built for" << path;
            }
            own.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    // Inserted under the lock held since the check above and before start, so the finished handler
    // cannot run before the entry exists.
    builds.running.insert(path, thread);
    // Marked done from the build's own thread: the opener may be a worker
    // without an event loop.
    QObject::connect(
        thread, &QThread::finished, thread,
        [path] {
            IndexBuilds &builds = indexBuilds();
            QMutexLocker lock(&builds.mutex);
            builds.running.remove(path);
        },
        Qt::DirectConnection);
    // The QThread object deletes itself after finishing; it is not freed anywhere else.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

bool MailRecordTable::waitForSearchIndex(QSqlDatabase db, int milliseconds)
{
    QThread *thread = nullptr;
    {
        IndexBuilds &builds = indexBuilds();
        QMutexLocker lock(&builds.mutex);
        // value() gives nullptr when no build is running for this file.
        thread = builds.running.value(db.databaseName());
    }
    // Returns false only when a running build outlasts the deadline.
    if (thread && !thread->wait(QDeadlineTimer(milliseconds)))
        return false;
    return searchIndexReady(db);
}

bool MailRecordTable::ensureListIndex(QSqlDatabase db)
{
    // islock follows date: the encrypted box (locked inbox mail) walks the
    // same date order. encryptedattachname is the lock key the list keeps.
    static const QStringList columns{
        QStringLiteral("boxtype"),  QStringLiteral("date"),       QStringLiteral("islock"),
        QStringLiteral("mailid"),   QStringLiteral("attachmark"), QStringLiteral("sendernick"),
        QStringLiteral("receiver"), QStringLiteral("subject"),    QStringLiteral("size"),
        QStringLiteral("isencrypt"), QStringLiteral("sendercomplete"), QStringLiteral("encryptedattachname")};
    const QString name = QLatin1String(ListIndexName);
    QSqlQuery query(db);
    QStringList existing;
    if (query.exec(QStringLiteral("PRAGMA index_info(%1)").arg(name))) {
        while (query.next())
            existing << query.value(2).toString();
    }
    // The list must match exactly, order included, for the index to be kept.
    if (existing == columns)
        return true;
    // An index made by an older version lacks a column the list now reads;
    // without it every list would read the mail rows themselves.
    if (!existing.isEmpty() && !query.exec(QStringLiteral("DROP INDEX %1").arg(name)))
        qCDebug(lcAccounts) << "old mail list index not dropped:" << query.lastError().text();
    // IF NOT EXISTS leaves a same-named index in place if the drop above failed, so the call still
    // returns true.
    if (query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON mailInfoTable (%2)")
                       .arg(name, columns.join(QStringLiteral(", ")))))
        return true;
    // A database without the mail table (not an account's) has nothing to index.
    if (db.tables().contains(QStringLiteral("mailInfoTable")))
        qCDebug(lcAccounts) << "mail list index not made:" << query.lastError().text();
    // Also reached when creation fails on an account database, after logging the error.
    return false;
}

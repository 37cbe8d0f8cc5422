/*
 * Keeps each mail's Message-ID and reference chain in the mailThreadIds table, keyed by mail id,
 * and pulls ids out of raw header values. remember creates the table on first use, keeps only the
 * newest MaxReferences ids and stores the chain as one space-joined text. of reads a row back and
 * splits it. It gives empty Ids when the database is closed, the table does not exist or the id
 * has no row. idsIn is static and never touches the database.
 */
#include "accounts/MailThreadIds.h"

#include "app/LogCategories.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A chain longer than this is cut from its oldest end, as other clients do.
constexpr int MaxReferences = 30;
constexpr int MaxIdLength = 998;

} // namespace

MailThreadIds::MailThreadIds(QSqlDatabase db)
    : m_db(db)
{
}

bool MailThreadIds::ensureTable() const
{
    // m_ready is mutable so this const check can cache that the table exists; a failed CREATE
    // leaves it false, so the next call tries again.
    if (m_ready)
        return true;
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS mailThreadIds "
                                  "(mailid TEXT PRIMARY KEY, messageid TEXT NOT NULL, refs TEXT NOT NULL)")))
        return m_ready = true;
    qCDebug(lcAccounts) << "mailThreadIds not made:" << query.lastError().text();
    return false;
}

bool MailThreadIds::remember(const QString &mailId, const Ids &ids)
{
    // An empty message id is refused, so every stored row has one to name in an answer.
    if (ids.messageId.isEmpty() || !m_db.isOpen() || !ensureTable())
        return false;
    QStringList refs = ids.references;
    // The chain is oldest first, so with 35 ids mid(5) keeps the last 30, the newest.
    if (refs.size() > MaxReferences)
        refs = refs.mid(refs.size() - MaxReferences);
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO mailThreadIds (mailid, messageid, refs) VALUES (?, ?, ?)"));
    query.addBindValue(mailId);
    query.addBindValue(ids.messageId);
    // Never NULL: a first mail has no chain.
    query.addBindValue(refs.isEmpty() ? QStringLiteral("") : refs.join(QLatin1Char(' ')));
    if (query.exec())
        return true;
    qCDebug(lcAccounts) << "thread ids not kept:" << query.lastError().text();
    return false;
}

MailThreadIds::Ids MailThreadIds::of(const QString &mailId) const
{
    Ids ids;
    // Checking tables() instead of calling ensureTable means a read never creates the table.
    if (!m_db.isOpen() || !m_db.tables().contains(QStringLiteral("mailThreadIds")))
        return ids;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT messageid, refs FROM mailThreadIds WHERE mailid = ?"));
    query.addBindValue(mailId);
    if (query.exec() && query.next()) {
        ids.messageId = query.value(0).toString();
        // SkipEmptyParts turns the empty text stored for a chainless mail back into an empty list.
        ids.references = query.value(1).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return ids;
}

QStringList MailThreadIds::idsIn(const QByteArray &headerValue)
{
    // Only what stands in angle brackets counts; comments and words between
    // ids (some old clients write them) are dropped.
    static const QRegularExpression id(QStringLiteral("<([^<>\\s\"]+@[^<>\\s\"]+)>"));
    QStringList out;
    // fromLatin1 maps each byte to one character, so no header bytes fail to decode; an id over
    // MaxIdLength is skipped whole, not shortened.
    auto it = id.globalMatch(QString::fromLatin1(headerValue));
    while (it.hasNext()) {
        const QString one = it.next().captured(1);
        if (one.size() <= MaxIdLength)
            out << one;
    }
    return out;
}

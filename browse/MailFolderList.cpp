#include "browse/MailFolderList.h"
#include "app/LogCategories.h"

#include "browse/MailBodyIndex.h"
#include "browse/MailListRules.h"

#include <QDebug>
#include <QSqlError>

namespace {

bool isOn(const QVariant &v)
{
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true");
}

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

MailListRow MailFolderList::rowOf(const QSqlQuery &q)
{
    // The order of MailRecordTable::ListColumns.
    MailListRow row;
    row.mailId = q.value(0).toString();
    row.hasAttachment = isOn(q.value(1));
    row.senderNick = q.value(2).toString();
    row.receiver = q.value(3).toString();
    row.subject = q.value(4).toString();
    row.date = q.value(5).toString();
    row.size = q.value(6).toString();
    row.locked = isOn(q.value(7));
    row.encrypted = isOn(q.value(8));
    row.lockKey = row.encrypted ? q.value(9).toString() : QString();
    row.sender = q.value(10).toString();
    return row;
}

bool MailFolderList::open(QSqlDatabase db, const Filter &filter, const QDateTime &now)
{
    close();
    if (!db.isOpen())
        return false;
    m_db = db;
    m_filter = filter;
    m_now = now;
    // While the search index is being built the LIKE path answers.
    if (!m_filter.search.isEmpty())
        m_filter.search.useIndex = m_filter.search.useIndex && MailRecordTable::searchIndexReady(db);
    // Bodies are searched through their index once it has caught up with
    // the table; LIKE on the stored bodies answers until then.
    // One or two characters are looked for in the headers only.
    auto inBodies = [](const QString &text) { return text.toUcs4().size() >= 3; };
    if (inBodies(m_filter.search.quick) || inBodies(m_filter.search.body))
        m_filter.search.bodies = m_filter.search.useIndex && MailBodyIndex::readyForSearch(db)
            ? MailRecordTable::Search::Bodies::Index
            : MailRecordTable::Search::Bodies::Like;
    // A search the index answers is counted first: its count picks the
    // quicker way to list the matches.
    bool fewMatches = false;
    if (MailRecordTable::indexAnswers(m_filter.search)) {
        countGroups();
        int matches = 0;
        for (const DaySpan &span : std::as_const(m_spans))
            matches += span.count;
        fewMatches = matches <= FewMatches;
    }
    if (!(fewMatches && runQuery(true)) && !runQuery(false)) {
        m_query = QSqlQuery();
        return false;
    }
    m_hasMore = true;
    return true;
}

bool MailFolderList::runQuery(bool byMatches)
{
    static const QString columns = QLatin1String(MailRecordTable::ListColumns);
    QStringList values;
    m_query = QSqlQuery(m_db);
    m_query.setForwardOnly(true);
    const MailRecordTable::Search &search = m_filter.search;
    const int folder = m_filter.folder;
    m_query.prepare(byMatches
                        ? MailRecordTable::selectByMatches(columns, folder, search, m_filter.ascending, &values)
                        : QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM mailInfoTable WHERE ")
                            + MailRecordTable::listFilter(folder, search, &values)
                            + (m_filter.ascending ? QStringLiteral(" ORDER BY date ASC")
                                                  : QStringLiteral(" ORDER BY date DESC")));
    for (const QString &v : std::as_const(values))
        m_query.addBindValue(v);
    if (m_query.exec())
        return true;
    qCDebug(lcBrowse) << "mail list query failed:" << m_query.lastError().text();
    return false;
}

void MailFolderList::close()
{
    // An open statement would keep its read snapshot (and the WAL) alive.
    m_query.finish();
    m_query = QSqlQuery();
    m_hasMore = false;
    m_counted = false;
    m_spans.clear();
    m_db = QSqlDatabase();
}

QList<MailListRow> MailFolderList::fetch(int count)
{
    QList<MailListRow> rows;
    while (m_hasMore && rows.size() < count) {
        if (!m_query.next()) {
            m_query.finish();
            m_hasMore = false;
            break;
        }
        rows << rowOf(m_query);
        rows.last().matchedIn = matchOf(rows.last(), m_filter.search);
    }
    // Group counts cover the rows not read yet; when everything was read
    // at once the groups count themselves.
    if (m_hasMore && !m_counted)
        countGroups();
    return rows;
}

QList<MailListRow> MailFolderList::fetchAll()
{
    QList<MailListRow> rows;
    while (m_hasMore)
        rows << fetch(Batch * 10);
    return rows;
}

void MailFolderList::countGroups()
{
    m_spans.clear();
    m_counted = true;
    // The folder's newest and oldest days (the index answers both at once)
    // give the groups as spans of days.
    const QString folder = MailRecordTable::folderFilter(m_filter.folder);
    auto edge = [&](const char *direction) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("SELECT date FROM mailInfoTable WHERE %1 ORDER BY date %2 LIMIT 1")
                   .arg(folder, QLatin1String(direction)));
        return q.next() ? MailListRules::parseDate(q.value(0).toString()) : QDate();
    };
    const QList<MailListRules::DayRun> runs = MailListRules::dayRuns(edge("DESC"), edge("ASC"), m_now);
    if (runs.isEmpty())
        return;
    auto bindSpan = [](QSqlQuery &q, const MailListRules::DayRun &run) {
        q.addBindValue(dayText(run.oldest));
        q.addBindValue(dayText(run.newest.addDays(1)));
    };
    const MailRecordTable::Search &search = m_filter.search;
    QStringList values;
    const QString rows = MailRecordTable::matchingRows(m_filter.folder, search, &values);
    QSqlQuery count(m_db);
    if (!MailRecordTable::indexAnswers(search)) {
        // One range query a span: together one pass over the list index,
        // no sorting.
        count.prepare(QStringLiteral("SELECT count(*) FROM ") + rows + QStringLiteral(" AND date >= ? AND date < ?"));
        for (const MailListRules::DayRun &run : runs) {
            for (const QString &v : std::as_const(values))
                count.addBindValue(v);
            bindSpan(count, run);
            if (count.exec() && count.next())
                m_spans.append({run.newest, run.oldest, count.value(0).toInt()});
        }
        return;
    }
    // The index's matches are counted once for all spans: a query a span
    // would ask the index again for each.
    QStringList sums;
    for (qsizetype i = 0; i < runs.size(); ++i)
        sums << QStringLiteral("sum(date >= ? AND date < ?)");
    count.prepare(QStringLiteral("SELECT ") + sums.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + rows);
    for (const MailListRules::DayRun &run : runs)
        bindSpan(count, run);
    for (const QString &v : std::as_const(values))
        count.addBindValue(v);
    if (!count.exec() || !count.next())
        return;
    for (qsizetype i = 0; i < runs.size(); ++i)
        m_spans.append({runs[i].newest, runs[i].oldest, count.value(int(i)).toInt()});
}

const MailFolderList::DaySpan *MailFolderList::spanOf(const QDate &day) const
{
    if (!day.isValid())
        return nullptr;
    for (const DaySpan &span : m_spans) {
        if (day <= span.newest && day >= span.oldest)
            return &span;
    }
    return nullptr;
}

std::optional<int> MailFolderList::groupCount(const QDate &day) const
{
    if (const DaySpan *span = spanOf(day))
        return span->count;
    return std::nullopt;
}

std::optional<QList<MailListRow>> MailFolderList::groupRows(const QDate &day)
{
    const DaySpan *span = spanOf(day);
    if (!m_hasMore || !span)
        return std::nullopt;
    // The group's unread rows are asked of the database, not loaded into
    // the list: an old group can hold most of the folder.
    QStringList values;
    const MailRecordTable::Search &search = m_filter.search;
    const QString rows = MailRecordTable::matchingRows(m_filter.folder, search, &values);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM mailInfoTable WHERE rowid IN (SELECT %2 FROM %3 AND date >= ? AND date < ?) "
                             "ORDER BY date %4")
                  .arg(QLatin1String(MailRecordTable::ListColumns),
                       MailRecordTable::indexAnswers(search) ? QStringLiteral("mailrow") : QStringLiteral("rowid"), rows,
                       m_filter.ascending ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    for (const QString &v : std::as_const(values))
        q.addBindValue(v);
    q.addBindValue(dayText(span->oldest));
    q.addBindValue(dayText(span->newest.addDays(1)));
    QList<MailListRow> out;
    if (!q.exec()) {
        qCDebug(lcBrowse) << "group rows:" << q.lastError().text();
        return out;
    }
    while (q.next()) {
        out << rowOf(q);
        out.last().matchedIn = matchOf(out.last(), search);
    }
    return out;
}

bool MailFolderList::remove(const QStringList &mailIds)
{
    QSqlDatabase db = m_db;
    const int folder = m_filter.folder;
    close();
    return remove(db, folder, mailIds);
}

bool MailFolderList::remove(QSqlDatabase db, int folder, const QStringList &mailIds)
{
    if (folder == MailRecordTable::Deleted)
        return MailRecordTable::deleteForGood(db, mailIds);
    return MailRecordTable::moveToDeleted(db, mailIds);
}

QSqlRecord MailFolderList::record(QSqlDatabase db, const QString &mailId)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
    query.addBindValue(mailId);
    if (!query.exec() || !query.next())
        return QSqlRecord();
    return query.record();
}

MailListRow::Match MailFolderList::matchOf(const MailListRow &row, const MailRecordTable::Search &search)
{
    using Match = MailListRow::Match;
    auto holds = [](const QString &field, const QString &text) {
        return field.contains(text, Qt::CaseInsensitive);
    };
    if (!search.quick.isEmpty()) {
        if (holds(row.sender, search.quick) || holds(row.senderNick, search.quick))
            return Match::Sender;
        if (holds(row.receiver, search.quick))
            return Match::Receiver;
        if (holds(row.subject, search.quick))
            return Match::Subject;
        return search.bodies == MailRecordTable::Search::Bodies::Skip ? Match::None : Match::Body;
    }
    if (!search.body.isEmpty())
        return Match::Body;
    if (!search.sender.isEmpty())
        return Match::Sender;
    if (!search.receiver.isEmpty())
        return Match::Receiver;
    return search.subject.isEmpty() ? Match::None : Match::Subject;
}

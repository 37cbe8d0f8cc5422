#include "browse/MailFolderList.h"
#include "app/LogCategories.h"

#include "browse/MailBodyIndex.h"
#include "browse/MailListRules.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>

#include <limits>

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
    // A search the index answers walks the folder in date order, asking
    // the index about a window of rows at a time: a text in most mails
    // fills the first screenful from the first window, where counting or
    // listing all its matches would take seconds. A text in few mails
    // is listed by its matches instead (see walk()).
    m_walking = MailRecordTable::indexAnswers(m_filter.search);
    if (!runQuery(false)) {
        m_query = QSqlQuery();
        m_walking = false;
        return false;
    }
    m_hasMore = true;
    m_rowsLeft = true;
    return true;
}

bool MailFolderList::runQuery(bool byMatches)
{
    static const QString columns = QLatin1String(MailRecordTable::ListColumns);
    QStringList values;
    m_byMatches = byMatches;
    m_query = QSqlQuery(m_db);
    m_query.setForwardOnly(true);
    const MailRecordTable::Search &search = m_filter.search;
    const int folder = m_filter.folder;
    // A walk reads the folder's rows with their rowids; the index is
    // asked about them a window at a time.
    const QString order = m_filter.ascending ? QStringLiteral(" ORDER BY date ASC") : QStringLiteral(" ORDER BY date DESC");
    QString sql;
    if (byMatches)
        sql = MailRecordTable::selectByMatches(columns, folder, search, m_filter.ascending, &values);
    else if (m_walking)
        sql = QStringLiteral("SELECT ") + columns + QStringLiteral(", rowid FROM mailInfoTable WHERE ")
            + MailRecordTable::folderFilter(folder) + order;
    else
        sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM mailInfoTable WHERE ")
            + MailRecordTable::listFilter(folder, search, &values) + order;
    m_query.prepare(sql + QStringLiteral(" LIMIT -1 OFFSET ?"));
    for (const QString &v : std::as_const(values))
        m_query.addBindValue(v);
    m_query.addBindValue(m_consumed);
    if (m_query.exec())
        return true;
    qCDebug(lcBrowse) << "mail list query failed:" << m_query.lastError().text();
    return false;
}

void MailFolderList::close()
{
    m_query.finish();
    m_query = QSqlQuery();
    m_hasMore = false;
    m_counted = false;
    m_spans.clear();
    m_walking = false;
    m_window = FirstWindow;
    m_windows = 0;
    m_found.clear();
    m_consumed = 0;
    m_rowsLeft = false;
    m_byMatches = false;
    m_db = QSqlDatabase();
}

bool MailFolderList::resume()
{
    if (m_query.isActive())
        return true;
    // The statement is let go after each batch, so that a list left open
    // holds no read snapshot: one would keep the WAL from being reset
    // while the index builds or mail arrives, and it grows without end.
    // The same query at the rows already read picks up the order again.
    if (m_rowsLeft && runQuery(m_byMatches))
        return true;
    m_rowsLeft = false;
    return false;
}

bool MailFolderList::nextRow()
{
    if (m_query.next()) {
        ++m_consumed;
        return true;
    }
    m_query.finish();
    m_rowsLeft = false;
    return false;
}

QList<MailListRow> MailFolderList::fetch(int count)
{
    if (m_walking)
        return walk(count);
    QList<MailListRow> rows;
    if (m_hasMore && !resume())
        m_hasMore = false;
    while (m_hasMore && rows.size() < count) {
        if (!nextRow()) {
            m_hasMore = false;
            break;
        }
        rows << rowOf(m_query);
        rows.last().matchedIn = matchOf(rows.last(), m_filter.search);
    }
    m_query.finish();
    return rows;
}

QList<MailListRow> MailFolderList::walk(int count)
{
    constexpr int RowidColumn = 11; // after MailRecordTable::ListColumns
    const bool first = m_windows == 0;
    if (m_found.size() < count)
        resume();
    while (m_found.size() < count && m_rowsLeft) {
        // Sparse matches: listed by their rows, found all at once by the
        // index, sooner than by walking on. Nothing is shown yet, so the
        // list starts over.
        if (first && m_windows == FirstWindows) {
            qCDebug(lcBrowse) << "mail list: few matches, listed by their rows";
            m_walking = false;
            m_found.clear();
            m_query.finish();
            m_consumed = 0;
            m_rowsLeft = true;
            if (!runQuery(true)) {
                m_hasMore = false;
                return {};
            }
            return fetch(count);
        }
        QList<MailListRow> window;
        QList<qint64> rowids;
        MailRecordTable::RowRange range{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
        while (window.size() < m_window) {
            if (!nextRow())
                break;
            window << rowOf(m_query);
            const qint64 rowid = m_query.value(RowidColumn).toLongLong();
            rowids << rowid;
            range.first = qMin(range.first, rowid);
            range.last = qMax(range.last, rowid);
        }
        if (window.isEmpty())
            break;
        ++m_windows;
        // Mails arrive in date order mostly, so a window's rowids lie close
        // together and the index reads little beyond them.
        QStringList values;
        QSqlQuery match(m_db);
        match.setForwardOnly(true);
        match.prepare(QStringLiteral("SELECT mailrow FROM ")
                      + MailRecordTable::matchingRows(m_filter.folder, m_filter.search, &values, &range));
        for (const QString &v : std::as_const(values))
            match.addBindValue(v);
        if (!match.exec()) {
            qCDebug(lcBrowse) << "mail list window failed:" << match.lastError().text();
            m_query.finish();
            m_rowsLeft = false;
            break;
        }
        QSet<qint64> hits;
        while (match.next())
            hits.insert(match.value(0).toLongLong());
        for (qsizetype i = 0; i < window.size(); ++i) {
            if (!hits.contains(rowids.at(i)))
                continue;
            m_found << window.at(i);
            m_found.last().matchedIn = matchOf(m_found.last(), m_filter.search);
        }
        if (m_found.size() < count)
            m_window = qMin(m_window * 2, LastWindow);
    }
    const QList<MailListRow> rows = m_found.mid(0, count);
    m_found.remove(0, rows.size());
    m_query.finish();
    m_hasMore = m_rowsLeft || !m_found.isEmpty();
    return rows;
}

void MailFolderList::setSpans(const QList<DaySpan> &spans)
{
    m_spans = spans;
    m_counted = true;
}

QList<MailListRow> MailFolderList::fetchAll()
{
    QList<MailListRow> rows;
    while (m_hasMore)
        rows << fetch(Batch * 10);
    return rows;
}

void MailFolderList::countGroups() const
{
    m_spans = countSpans(m_db, m_filter, m_now);
    m_counted = true;
}

QList<MailFolderList::DaySpan> MailFolderList::countSpans(QSqlDatabase db, const Filter &filter, const QDateTime &now,
                                                          const std::function<bool()> &interrupted)
{
    QList<DaySpan> spans;
    // The folder's newest and oldest days (the index answers both at once)
    // give the groups as spans of days.
    const QString folder = MailRecordTable::folderFilter(filter.folder);
    auto edge = [&](const char *direction) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT date FROM mailInfoTable WHERE %1 ORDER BY date %2 LIMIT 1")
                   .arg(folder, QLatin1String(direction)));
        return q.next() ? MailListRules::parseDate(q.value(0).toString()) : QDate();
    };
    const QList<MailListRules::DayRun> runs = MailListRules::dayRuns(edge("DESC"), edge("ASC"), now);
    if (runs.isEmpty())
        return spans;
    auto bindSpan = [](QSqlQuery &q, const MailListRules::DayRun &run) {
        q.addBindValue(dayText(run.oldest));
        q.addBindValue(dayText(run.newest.addDays(1)));
    };
    const MailRecordTable::Search &search = filter.search;
    QStringList values;
    const QString rows = MailRecordTable::matchingRows(filter.folder, search, &values);
    QSqlQuery count(db);
    if (!MailRecordTable::indexAnswers(search)) {
        // One range query a span: together one pass over the list index,
        // no sorting.
        count.prepare(QStringLiteral("SELECT count(*) FROM ") + rows + QStringLiteral(" AND date >= ? AND date < ?"));
        for (const MailListRules::DayRun &run : runs) {
            if (interrupted && interrupted())
                return {};
            for (const QString &v : std::as_const(values))
                count.addBindValue(v);
            bindSpan(count, run);
            if (count.exec() && count.next())
                spans.append({run.newest, run.oldest, count.value(0).toInt()});
        }
        return spans;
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
        return spans;
    for (qsizetype i = 0; i < runs.size(); ++i)
        spans.append({runs[i].newest, runs[i].oldest, count.value(int(i)).toInt()});
    return spans;
}

const MailFolderList::DaySpan *MailFolderList::spanOf(const QDate &day) const
{
    if (!day.isValid())
        return nullptr;
    // Once every row is read the rows on show count the groups.
    if (!m_counted && m_hasMore)
        countGroups();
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

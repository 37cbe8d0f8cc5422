#pragma once

#include "accounts/MailRecordTable.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One mail as the list shows it: only what the list index holds.
struct MailListRow
{
    QString mailId;
    bool hasAttachment = false;
    QString senderNick;
    QString receiver;
    QString subject;
    QString date; // stored date text
    QString size;
    bool locked = false;
    bool encrypted = false;
    QString lockKey; // empty for a mail that cannot be locked
    QString sender;  // the whole sender, name and address
    // Where a searched text was found, for the list to say so.
    enum class Match { None, Sender, Receiver, Subject, Body };
    Match matchedIn = Match::None;
};

// A folder's mail list of one account: the filter (folder, quick search,
// extended search), the rows newest or oldest first read a batch at a time,
// the day spans of the date groups with their counts, the rows of one group,
// and deleting or moving mails. The main window and `mailctl list` both read
// through it. It lives beside the list rules because the groups are theirs.
//
// No statement stays open between batches, so an open list holds no read snapshot.
class MailFolderList
{
public:
    // Rows read for a screenful and each scroll step.
    static constexpr int Batch = 200;
    // A search the index answers walks the folder in date order; when
    // this many windows did not give a first batch, it lists the matches
    // by their rows instead.
    static constexpr int FirstWindows = 4;
    // A walk asks the index about this many of the folder's rows at once
    // at first, twice as many each time matches are sparse, up to the last.
    static constexpr int FirstWindow = 256;
    static constexpr int LastWindow = 16384;

    struct Filter
    {
        int folder = MailRecordTable::Inbox;
        MailRecordTable::Search search;
        bool ascending = false;
    };
    // A date group's days and how many matching mails they hold.
    struct DaySpan
    {
        QDate newest;
        QDate oldest;
        int count = 0;
    };

    MailFolderList() = default;
    MailFolderList(const MailFolderList &) = delete;
    MailFolderList &operator=(const MailFolderList &) = delete;
    ~MailFolderList() { close(); }

    // Starts the list; false when the database cannot answer (the list is
    // then empty). `now` fixes the day groups for this list.
    bool open(QSqlDatabase db, const Filter &filter, const QDateTime &now = QDateTime::currentDateTime());
    void close();
    bool isOpen() const { return m_db.isValid(); }
    bool hasMore() const { return m_hasMore; }
    const Filter &filter() const { return m_filter; }
    QDateTime now() const { return m_now; }

    // The next rows, at most `count`.
    QList<MailListRow> fetch(int count);
    // Every row of the list not read yet.
    QList<MailListRow> fetchAll();

    // The matching mails of the group holding `day`; none when unknown
    // (the groups then count the rows read). Counted at the first call:
    // a search found in most mails takes a while, so the window counts in
    // the background (countSpans) and hands the spans in (setSpans).
    std::optional<int> groupCount(const QDate &day) const;
    bool countsKnown() const { return m_counted; }
    void setSpans(const QList<DaySpan> &spans);
    // The date groups of a list and their matching mails, on any
    // connection to the account database. `interrupted` is asked between
    // queries.
    static QList<DaySpan> countSpans(QSqlDatabase db, const Filter &filter, const QDateTime &now,
                                     const std::function<bool()> &interrupted = {});
    // Every matching row of the group holding `day`, read or not, without
    // reading them into the list; none when the spans are not known, and
    // then the rows read hold the whole list once fetchAll() ran.
    std::optional<QList<MailListRow>> groupRows(const QDate &day);

    // Moves the mails to the deleted folder; in the deleted folder deletes
    // them for good. The open statement is let go first.
    bool remove(const QStringList &mailIds);
    static bool remove(QSqlDatabase db, int folder, const QStringList &mailIds);

    // The whole stored record of a mail; empty when there is none.
    static QSqlRecord record(QSqlDatabase db, const QString &mailId);
    // One row of a SELECT of MailRecordTable::ListColumns.
    static MailListRow rowOf(const QSqlQuery &query);

    // Where the filter's search text is in `row`: the first header holding
    // it, else the body the search found it in.
    static MailListRow::Match matchOf(const MailListRow &row, const MailRecordTable::Search &search);

private:
    void countGroups() const;
    const DaySpan *spanOf(const QDate &day) const;
    bool runQuery(bool byMatches);
    bool resume();
    bool nextRow();
    QList<MailListRow> walk(int count);

    QSqlDatabase m_db;
    Filter m_filter;
    QDateTime m_now;
    QSqlQuery m_query;
    bool m_hasMore = false;
    // Counted once asked for; const callers may ask.
    mutable bool m_counted = false;
    mutable QList<DaySpan> m_spans;
    // Many matches of an indexed search: the folder is walked in date
    // order and the index asked which rows of each window match.
    bool m_walking = false;
    int m_window = FirstWindow;
    int m_windows = 0;
    QList<MailListRow> m_found;
    // Rows read from the list query so far; it runs again from there.
    qint64 m_consumed = 0;
    bool m_rowsLeft = false;
    bool m_byMatches = false;
};

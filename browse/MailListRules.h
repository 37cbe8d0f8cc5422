#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// How the mail list groups and labels mails by their stored date text
// ("yyyy-MM-dd(ddd) hh:mm:ss"). Pure rules: `now` is passed in so the
// boundaries (midnight, week numbers, the turn of the year) can be tested.
class MailListRules
{
public:
    enum Group { Today, Yesterday, ThisWeek, LastWeek, LongAgo };

    // Calendar days from the mail's date to `now`'s date (negative: future).
    static qint64 daysBefore(const QString &dateText, const QDateTime &now);
    static Group group(const QString &dateText, const QDateTime &now);
    static Group group(const QDate &date, const QDateTime &now);

    // Consecutive days with one group, from `newest` back to `oldest`: the
    // list's groups in newest-first order, each a span of whole days (a
    // group label can come back, as week numbers repeat every year).
    struct DayRun
    {
        Group group;
        QDate newest;
        QDate oldest;
    };
    static QList<DayRun> dayRuns(const QDate &newest, const QDate &oldest, const QDateTime &now);
    static QString groupLabel(Group group);
    // Column 4 of a mail row.
    static QString timeLabel(const QString &dateText, const QDateTime &now);
    // "Today (3)".
    static QString groupItemText(const QString &label, int count);

    // Folder rows under an account, in tree order.
    static constexpr int FolderCount = 5;
    static QString folderText(int folder);
    static QString folderIcon(int folder, bool selected);
    // "Skin/icon/<domain>.ico", or the generic icon when the provider has none.
    static QString accountIcon(const QString &address);

    // The date part of a stored date text; invalid when it has none.
    static QDate parseDate(const QString &dateText);
};

/*
 * Pure functions that turn a stored date text and a given `now` into a list group, spans of days
 * per group and the time column, plus folder and account labels and icon paths. parseDate() is the
 * one reader of the date text; dayRuns() applies group() to each day in turn, so its spans agree
 * with the group each mail gets.
 */
#include "browse/MailListRules.h"

#include "accounts/MailRecordTable.h"
#include "app/Language.h"

#include <QFile>
#include <QLocale>

QDate MailListRules::parseDate(const QString &dateText)
{
    // The weekday in brackets is whatever locale wrote it; the date before it
    // is all the grouping needs, and parsing it alone keeps a foreign weekday
    // name from turning the whole text invalid.
    return QDate::fromString(dateText.left(10), QStringLiteral("yyyy-MM-dd"));
}

qint64 MailListRules::daysBefore(const QString &dateText, const QDateTime &now)
{
    const QDate date = parseDate(dateText);
    // An unreadable date counts as 0 days, which timeLabel() then shows as a time of today.
    if (!date.isValid())
        return 0;
    return date.daysTo(now.date());
}

MailListRules::Group MailListRules::group(const QString &dateText, const QDateTime &now)
{
    return group(parseDate(dateText), now);
}

MailListRules::Group MailListRules::group(const QDate &date, const QDateTime &now)
{
    // An invalid date and any future date both fall into Today.
    const qint64 d = date.isValid() ? date.daysTo(now.date()) : 0;
    if (d <= 0)
        return Today;
    if (d == 1)
        return Yesterday;
    // weekNumber() is the ISO week, starting on Monday: on a Wednesday, a mail from Monday (2 days
    // back) is ThisWeek and one from the Sunday before is LastWeek.
    const int week = date.weekNumber();
    const int thisWeek = now.date().weekNumber();
    // Years are not compared: the list speaks of week numbers only.
    if (week == thisWeek)
        return ThisWeek;
    if (week + 1 == thisWeek)
        return LastWeek;
    return LongAgo;
}

QList<MailListRules::DayRun> MailListRules::dayRuns(const QDate &newest, const QDate &oldest, const QDateTime &now)
{
    QList<DayRun> runs;
    if (!newest.isValid() || !oldest.isValid())
        return runs;
    // Walks one day at a time from newest back, so an oldest after newest gives no runs; on a
    // Wednesday, newest that day and oldest five days back give Today, Yesterday, ThisWeek
    // (Monday) and LastWeek (Sunday to Friday).
    for (QDate day = newest; day >= oldest; day = day.addDays(-1)) {
        const Group g = group(day, now);
        if (runs.isEmpty() || runs.last().group != g)
            runs.append({g, day, day});
        else
            runs.last().oldest = day;
    }
    return runs;
}

QString MailListRules::groupLabel(Group group)
{
    switch (group) {
    case Today:
        return Language::pair("mailInfo_treeWidget_today", "mailInfoTreeWidgetToday");
    case Yesterday:
        return Language::pair("mailInfo_treeWidget_yesterday", "mailInfoTreeWidgetYesterday");
    case ThisWeek:
        return Language::pair("mailInfo_treeWidget_thisWeek", "mailInfoTreeWidgetThisWeek");
    case LastWeek:
        return Language::pair("mailInfo_treeWidget_lastWeek", "mailInfoTreeWidgetLastWeek");
    case LongAgo:
        // LongAgo and any value outside the enum fall through to the long-ago label.
        break;
    }
    return Language::pair("mailInfo_treeWidget_longAgo", "mailInfoTreeWidgetLongAgo");
}

QString MailListRules::timeLabel(const QString &dateText, const QDateTime &now)
{
    const qint64 d = daysBefore(dateText, now);
    // The stored text ends in "hh:mm:ss", so its last eight characters hold the time and their
    // first five the clock.
    const QString tail = dateText.right(8);
    const QString hhmm = tail.left(5);
    // "MM-dd(ddd) hh:mm": the stored text without year and seconds.
    const QString monthDay = dateText.mid(5, dateText.size() - 5 - 3);
    if (d <= 0) {
        const int h = tail.left(2).toInt();
        QString word;
        // Hours map to bands: 0-4 early morning, 5-11 morning, 12-14 noon, 15-19 afternoon, 20-23
        // night; a mail at 14:30 today reads as the noon word followed by " 14:30".
        if (h < 5) {
            // A time of exactly 00:00 gets the month-day text instead of a time word.
            if (hhmm == QLatin1String("00:00"))
                return monthDay;
            word = Language::pair("mailTreeWidget_time_earlyMorning", "mailTreeWidgetTimeEarlyMorning");
        } else if (h <= 11) {
            word = Language::pair("mailTreeWidget_time_morning", "mailTreeWidgetTimeMorning");
        } else if (h <= 14) {
            word = Language::pair("mailTreeWidget_time_noon", "mailTreeWidgetTimeNoon");
        } else if (h <= 19) {
            word = Language::pair("mailTreeWidget_time_afternoon", "mailTreeWidgetTimeAfternoon");
        } else {
            word = Language::pair("mailTreeWidget_time_night", "mailTreeWidgetTimeEarlyNight");
        }
        return word + QStringLiteral(" %1").arg(hhmm);
    }
    // Older mails of this calendar year drop the year; those of another year show "yyyy-MM-dd
    // hh:mm" without the weekday.
    if (parseDate(dateText).year() == now.date().year())
        return monthDay;
    return dateText.left(10) + QLatin1Char(' ') + hhmm;
}

QString MailListRules::groupItemText(const QString &label, int count)
{
    return label + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

QString MailListRules::folderText(int folder)
{
    // Any folder value other than these four gets the deleted-box label.
    switch (folder) {
    case MailRecordTable::Inbox:
        return Language::pair("treeWidgetMailFormBoxInfo_inbox", "inbox");
    case MailRecordTable::EncryptedBox:
        return Language::pair("treeWidgetMailFormBoxInfo_encryptbox", "encryptbox");
    case MailRecordTable::Drafts:
        return Language::pair("treeWidgetMailFormBoxInfo_draftbox", "draftbox");
    case MailRecordTable::Sent:
        return Language::pair("treeWidgetMailFormBoxInfo_outbox", "outbox");
    default:
        break;
    }
    return Language::pair("treeWidgetMailFormBoxInfo_deletebox", "deletebox");
}

QString MailListRules::folderIcon(int folder, bool selected)
{
    static const char *const names[FolderCount] = {"shouxiang", "jiami", "caogao", "sent", "yishanchu"};
    // Clamped to 0..FolderCount-1, so a folder value out of range takes the first or last icon
    // name; the suffix is "02" when selected and "01" otherwise.
    const int i = qBound(0, folder, FolderCount - 1);
    return QStringLiteral("Skin/tervalin_%1%2.png").arg(QLatin1String(names[i]), selected ? QStringLiteral("02") : QStringLiteral("01"));
}

QString MailListRules::accountIcon(const QString &address)
{
    // The text after the last '@'; an address without one yields the whole text.
    const QString domain = address.section(QLatin1Char('@'), -1);
    const QString path = QStringLiteral("Skin/icon/%1.ico").arg(domain);
    // A domain is outside input: only a plain name picks a file.
    if (!domain.isEmpty() && !domain.contains(QLatin1Char('/')) && !domain.startsWith(QLatin1Char('.'))
        && QFile::exists(path))
        return path;
    return QStringLiteral("Skin/icon/default.ico");
}

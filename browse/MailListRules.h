#pragma once

#include <QDateTime>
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

private:
    static QDate parseDate(const QString &dateText);
};

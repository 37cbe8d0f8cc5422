/*
 * Checks the plain rules behind the mail list and reading pane against fixed inputs: the date
 * group a mail falls in, its time label, the portrait number and initials for a nick, the receiver
 * names shown, the attachment icon, the attachment row layout, and how attachment path lines are
 * split. Each *_data slot declares columns and adds rows. QtTest then runs the slot of the same
 * name once per row, and that slot reads each column with QFETCH. Every rule is a static call, and
 * the date rules take an explicit now, so no result depends on the clock.
 */
#include "browse/MailListRules.h"
#include "browse/ReadingPaneRules.h"

#include <QtTest>

class tst_MailListRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void groups_data();
    void groups();
    void timeLabels_data();
    void timeLabels();
    void portrait_data();
    void portrait();
    void receiverNames_data();
    void receiverNames();
    void attachmentIcons_data();
    void attachmentIcons();
    void attachmentLayout_data();
    void attachmentLayout();
    void attachmentLines();
};

// Wednesday of ISO week 2, 2025, mid-afternoon.
static const QDateTime Now(QDate(2025, 1, 8), QTime(15, 0));

void tst_MailListRules::groups_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("group");
    QTest::newRow("earlier today") << Now << "2025-01-08(Wed) 08:00:00" << int(MailListRules::Today);
    // Thursday of ISO week 1, 2025: the last week of 2024 is week 52.
    const QDateTime week1(QDate(2025, 1, 2), QTime(9, 0));
    // Only 8 days before this row's now, yet across the year boundary it is expected in LongAgo
    // rather than LastWeek.
    QTest::newRow("last week of the year before, seen in week 1")
        << week1 << "2024-12-25(Wed) 10:00:00" << int(MailListRules::LongAgo);
    QTest::newRow("later today") << Now << "2025-01-08(Wed) 23:59:00" << int(MailListRules::Today);
    // A date after now is expected to count as Today, not as some later group.
    QTest::newRow("in the future") << Now << "2025-03-01(Sat) 10:00:00" << int(MailListRules::Today);
    // Yesterday goes by calendar day: 23:30 on the 7th is only 15.5 hours before Now, but it falls
    // on the day before.
    QTest::newRow("yesterday, under 24 hours ago") << Now << "2025-01-07(Tue) 23:30:00" << int(MailListRules::Yesterday);
    // Monday is in the same ISO week as Wednesday Now, so two days back is ThisWeek and not
    // Yesterday.
    QTest::newRow("this week, two days ago") << Now << "2025-01-06(Mon) 10:00:00" << int(MailListRules::ThisWeek);
    // 1 January 2025 is the Wednesday of ISO week 1, the week before Now's week 2.
    QTest::newRow("last week") << Now << "2025-01-01(Wed) 10:00:00" << int(MailListRules::LastWeek);
    QTest::newRow("same week number a year before") << Now << "2024-01-10(Wed) 10:00:00" << int(MailListRules::ThisWeek);
    QTest::newRow("older") << Now << "2024-11-20(Wed) 10:00:00" << int(MailListRules::LongAgo);
    // The weekday in parentheses is not used: a Chinese weekday name still gives the same Monday
    // as the English row above.
    QTest::newRow("weekday in another language") << Now << "2025-01-06(周一) 10:00:00" << int(MailListRules::ThisWeek);
}

void tst_MailListRules::groups()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, date);
    QFETCH(int, group);
    // Groups are compared as plain ints, matching the int column.
    QCOMPARE(int(MailListRules::group(date, now)), group);
}

void tst_MailListRules::timeLabels_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("label");
    // Exactly 00:00 falls in none of the named periods and is expected in the dated
    // month-day(weekday) form.
    QTest::newRow("midnight today is dated") << Now << "2025-01-08(Wed) 00:00:00" << "01-08(Wed) 00:00";
    // Period boundaries: 04:59 is still early morning and 05:00 starts morning, 19:59 is still
    // afternoon and 20:00 is night. Every label drops the seconds.
    QTest::newRow("early morning") << Now << "2025-01-08(Wed) 04:59:00" << "mailTreeWidget_time_earlyMorning 04:59";
    QTest::newRow("morning") << Now << "2025-01-08(Wed) 05:00:00" << "mailTreeWidget_time_morning 05:00";
    QTest::newRow("noon") << Now << "2025-01-08(Wed) 12:10:00" << "mailTreeWidget_time_noon 12:10";
    QTest::newRow("afternoon") << Now << "2025-01-08(Wed) 19:59:00" << "mailTreeWidget_time_afternoon 19:59";
    QTest::newRow("night") << Now << "2025-01-08(Wed) 20:00:00" << "mailTreeWidget_time_night 20:00";
    // A day other than today in the same year drops the year and keeps the weekday. A different
    // year, as in the next row, shows the full date with no weekday.
    QTest::newRow("yesterday, same year") << Now << "2025-01-07(Tue) 09:30:45" << "01-07(Tue) 09:30";
    QTest::newRow("another year") << Now << "2024-12-31(Tue) 09:30:45" << "2024-12-31 09:30";
}

void tst_MailListRules::timeLabels()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, date);
    QFETCH(QString, label);
    QCOMPARE(MailListRules::timeLabel(date, now), label);
}

void tst_MailListRules::portrait_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("initials");
    // Initials keep the first two characters for "7seas" and "Bob", stop at a blank ("A B" gives
    // "A"), keep one character of a Chinese name, and are empty for an empty nick.
    QTest::newRow("digit then letter") << "7seas" << 1 << "7s";
    QTest::newRow("two latin letters") << "Bob" << 0 << "Bo";
    QTest::newRow("chinese") << "王小明" << 0 << "王";
    QTest::newRow("letter then blank") << "A B" << 0 << "A";
    QTest::newRow("empty") << "" << 0 << "";
}

void tst_MailListRules::portrait()
{
    QFETCH(QString, nick);
    QFETCH(int, number);
    QFETCH(QString, initials);
    QCOMPARE(ReadingPaneRules::portraitNumber(nick), number);
    QCOMPARE(ReadingPaneRules::initials(nick), initials);
}

void tst_MailListRules::receiverNames_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("names");
    // Entries are split on ';'. A "Name <address>" entry shows only its name, and a bare or
    // bracketed address shows the address without brackets. Results are joined with "; ".
    QTest::newRow("name and bare address") << "Alice <alice@x.org>;bob@y.org" << "Alice; bob@y.org";
    QTest::newRow("address in brackets only") << "<carol@z.org>" << "carol@z.org";
    QTest::newRow("empty") << "" << "";
}

void tst_MailListRules::receiverNames()
{
    QFETCH(QString, receiver);
    QFETCH(QString, names);
    QCOMPARE(ReadingPaneRules::receiverNames(receiver), names);
}

void tst_MailListRules::attachmentIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    // Extensions match regardless of case, and JPEG maps to the same picture icon as PNG. An
    // unknown extension and a name with no dot both fall back to the default icon.
    QTest::newRow("upper-case pdf") << "Report.PDF" << "Skin/attach/tervalin_Details_pdf.png";
    QTest::newRow("jpeg is a picture") << "photo.JPEG" << "Skin/attach/tervalin_Details_png.png";
    QTest::newRow("unknown") << "data.bin" << "Skin/attach/tervalin_Details_default.png";
    QTest::newRow("no dot") << "README" << "Skin/attach/tervalin_Details_default.png";
}

void tst_MailListRules::attachmentIcons()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QCOMPARE(ReadingPaneRules::attachmentIcon(name), icon);
}

void tst_MailListRules::attachmentLayout_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("fullHeight");
    QTest::addColumn<bool>("showAll");
    // Three items per row (a list 540 pixels wide), embedded row height.
    QTest::newRow("7 fit three rows") << 7 << 3 << 112 << false;
    // Nine attachments keep the same three rows and 112 pixels as seven, but are expected to set
    // showAll.
    QTest::newRow("9 collapse") << 9 << 3 << 112 << true;
    QTest::newRow("one") << 1 << 1 << 40 << false;
}

void tst_MailListRules::attachmentLayout()
{
    QFETCH(int, count);
    QFETCH(int, rows);
    QFETCH(int, fullHeight);
    QFETCH(bool, showAll);
    // Every row uses the same list width of 540 and row height of 36, so perRow is always 3.
    const ReadingPaneRules::AttachmentLayout layout = ReadingPaneRules::attachmentLayout(count, 540, 36);
    QCOMPARE(layout.perRow, 3);
    QCOMPARE(layout.rows, rows);
    QCOMPARE(layout.fullHeight, fullHeight);
    QCOMPARE(layout.showAll, showAll);
}

void tst_MailListRules::attachmentLines()
{
    // Paths are split on CRLF, and empty lines are dropped, including the one after the trailing
    // CRLF.
    const QStringList paths = ReadingPaneRules::attachmentPaths("/p/Download/m/a.txt\r\n\r\n/p/Download/m/b.pdf\r\n");
    QCOMPARE(paths, QStringList({"/p/Download/m/a.txt", "/p/Download/m/b.pdf"}));
    // The name is whatever follows the last separator, whether that is a backslash or a slash.
    QCOMPARE(ReadingPaneRules::attachmentName("C:\\mail\\x.doc"), QString("x.doc"));
    QCOMPARE(ReadingPaneRules::attachmentName(paths.last()), QString("b.pdf"));
}

// No widgets are used here, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(tst_MailListRules)
#include "tst_MailListRules.moc"

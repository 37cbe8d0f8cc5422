/*
 * Stateless helpers that turn stored mail fields into the text, icon paths and sizes the reading
 * pane shows, without touching a widget. Each takes plain strings or numbers and returns a new
 * value. localWeekday and fullHeader draw localized text through Language::pair, and
 * attachmentLayout works from the ItemWidth constant.
 */
#include "browse/ReadingPaneRules.h"

#include "app/Language.h"

namespace {

// Only ASCII letters, digits and underscore count; every other byte, including those above 127,
// does not.
bool isWordByte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

int ReadingPaneRules::portraitNumber(const QString &senderNick)
{
    // An empty nick or a non-digit first character gives portrait 0; a leading '7' gives 7 % 6 =
    // 1, and '9' gives 3.
    if (senderNick.isEmpty())
        return 0;
    const QChar first = senderNick.at(0);
    if (first < QLatin1Char('0') || first > QLatin1Char('9'))
        return 0;
    return (first.unicode() - '0') % 6;
}

QString ReadingPaneRules::initials(const QString &senderNick)
{
    // The unicode checks stop characters outside Latin-1, which toLatin1 cannot represent, from
    // passing. "ab" gives "ab" and "a." gives "a"; a one-character nick gives itself, and an empty
    // nick gives an empty string.
    const QByteArray bytes = senderNick.left(2).toLatin1();
    if (bytes.size() == 2 && senderNick.at(0).unicode() < 256 && senderNick.at(1).unicode() < 256
        && isWordByte(bytes.at(0)) && isWordByte(bytes.at(1)))
        return senderNick.left(2);
    return senderNick.left(1);
}

QString ReadingPaneRules::senderName(const QString &senderNick, const QString &senderComplete)
{
    if (!senderNick.trimmed().isEmpty())
        return senderNick.trimmed();
    const qsizetype lt = senderComplete.lastIndexOf(QLatin1Char('<'));
    const qsizetype gt = senderComplete.lastIndexOf(QLatin1Char('>'));
    if (lt >= 0 && gt > lt + 1)
        return senderComplete.mid(lt + 1, gt - lt - 1).trimmed();
    return senderComplete.trimmed();
}

QString ReadingPaneRules::localWeekday(const QString &dateText)
{
    static const std::pair<const char *, const char *> Days[] = {
        {"mailInfo_detailed_weekdayMon", "mailInfoDetailedWeekdayMon"},
        {"mailInfo_detailed_weekdayTue", "mailInfoDetailedWeekdayTue"},
        {"mailInfo_detailed_weekdayWed", "mailInfoDetailedWeekdayWed"},
        {"mailInfo_detailed_weekdayThu", "mailInfoDetailedWeekdayThu"},
        {"mailInfo_detailed_weekdayFri", "mailInfoDetailedWeekdayFri"},
        {"mailInfo_detailed_weekdaySat", "mailInfoDetailedWeekdaySat"},
        {"mailInfo_detailed_weekdaySun", "mailInfoDetailedWeekdaySun"}};
    static const char *const English[] = {"(Mon)", "(Tue)", "(Wed)", "(Thu)", "(Fri)", "(Sat)", "(Sun)"};
    for (int i = 0; i < 7; ++i) {
        const qsizetype at = dateText.indexOf(QLatin1String(English[i]));
        if (at < 0)
            continue;
        const QString day = Language::pair(Days[i].first, Days[i].second);
        // Without a catalogue the key comes back: keep the stored day.
        if (day == QLatin1String(Days[i].first))
            return dateText;
        QString text = dateText;
        // Replaces only the three letters inside the brackets and keeps the brackets; the
        // localized day may be longer or shorter than three characters.
        return text.replace(at + 1, 3, day);
    }
    return dateText;
}

QString ReadingPaneRules::receiverNames(const QString &receiver)
{
    QString names;
    // Each ';'-separated part keeps the text before its '<'. A part that starts with '<' keeps its
    // address without brackets, so "Ann <a@x>;<b@y>" gives "Ann; b@y".
    for (const QString &part : receiver.split(QLatin1Char(';'))) {
        QString name = part.section(QLatin1Char('<'), 0, 0);
        if (name.isEmpty()) {
            name = part;
            name.remove(QLatin1Char('<'));
            name.remove(QLatin1Char('>'));
        }
        names += name.trimmed() + QStringLiteral("; ");
    }
    // Removes the final "; "; empty receiver text yields an empty string.
    names.chop(2);
    return names;
}

QString ReadingPaneRules::shortTime(const QString &dateText)
{
    // Takes the first ten characters, then the first five of the last eight, so text ending in
    // "hh:mm:ss" gives the date part followed by "hh:mm".
    return dateText.left(10) + QLatin1Char(' ') + dateText.right(8).left(5);
}

QString ReadingPaneRules::fullHeader(const HeaderFields &f)
{
    QStringList lines;
    // The sender and size lines are always present, even when empty; receiver, cc and date appear
    // only when non-empty. Lines are joined with CRLF.
    lines << Language::pair("mailInfo_detailed_sender", "mailInfoDetailedSender") + f.sendercomplete;
    if (!f.receiver.isEmpty())
        lines << Language::pair("mailInfo_detailed_receiver", "mailInfoDetailedReceiver") + f.receiver;
    if (!f.cc.isEmpty())
        lines << Language::pair("mailInfo_detailed_cc", "mailInfoDetailedCc") + f.cc;
    if (!f.date.isEmpty())
        lines << Language::pair("mailInfo_detailed_dateTime", "mailInfoDetailedDateTime") + f.date;
    lines << Language::pair("mailInfo_detailed_size", "mailInfoDetailedSize") + f.size;
    return lines.join(QStringLiteral("\r\n"));
}

QStringList ReadingPaneRules::attachmentPaths(const QString &attachmentText)
{
    QStringList paths;
    // Paths are stored one per CRLF-separated line; blank lines, including the one after a final
    // CRLF, are dropped.
    for (const QString &line : attachmentText.split(QStringLiteral("\r\n"))) {
        if (!line.isEmpty())
            paths << line;
    }
    return paths;
}

QString ReadingPaneRules::attachmentName(const QString &path)
{
    // Stored paths are written with "/" here; names from the written format
    // carry "\\". Either separator ends the folder part.
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    // With neither separator the maximum is -1, so mid(0) returns the whole path.
    return path.mid(cut + 1);
}

QString ReadingPaneRules::attachmentIcon(const QString &fileName)
{
    static const QStringList pictures = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("bmp"),
                                         QStringLiteral("jpeg")};
    static const QStringList own = {QStringLiteral("html"), QStringLiteral("mp3"), QStringLiteral("pdf"),
                                    QStringLiteral("psd"),  QStringLiteral("rar"), QStringLiteral("txt"),
                                    QStringLiteral("doc"),  QStringLiteral("xls"), QStringLiteral("ppt"),
                                    QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The extension is lower-cased, so "A.PNG" matches. A name without a dot gives an empty
    // extension and the default icon.
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    QString icon = QStringLiteral("tervalin_Details_default.png");
    // All four picture types share the png icon; the other listed types have their own file named
    // after the extension.
    if (pictures.contains(ext))
        icon = QStringLiteral("tervalin_Details_png.png");
    else if (own.contains(ext))
        icon = QStringLiteral("tervalin_Details_%1.png").arg(ext);
    return QStringLiteral("Skin/attach/") + icon;
}

ReadingPaneRules::AttachmentLayout ReadingPaneRules::attachmentLayout(int count, int listWidth, int rowHeight)
{
    AttachmentLayout layout;
    // At least one item per row, even when the list is narrower than ItemWidth. Example: 5 items,
    // width 400 and rowHeight 36 give perRow 2, rows 3 and fullHeight 112; since 5/2 = 2, showAll
    // stays false.
    layout.perRow = qMax(1, listWidth / ItemWidth);
    layout.rows = (count + layout.perRow - 1) / layout.perRow;
    layout.fullHeight = layout.rows * rowHeight + 4;
    // Integer division: the button appears only when count/perRow exceeds 2, for example with 9
    // items at 3 per row, but not with 7.
    layout.showAll = count / layout.perRow > 2;
    return layout;
}

QString ReadingPaneRules::webMailUrl(const QString &account)
{
    return QStringLiteral("https://mail.") + account.section(QLatin1Char('@'), -1);
}

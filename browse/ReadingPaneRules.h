#pragma once

#include <QString>
#include <QStringList>

// Rules of the reading pane that do not need a widget: portrait, names,
// header text, attachment icons and the attachment list's height.
class ReadingPaneRules
{
public:
    // 0 to 5: the first character of the nickname as a digit, modulo 6.
    static int portraitNumber(const QString &senderNick);
    // Two characters when both are word characters, else one.
    static QString initials(const QString &senderNick);
    // "Name; other@x.com" from the stored receiver text.
    static QString receiverNames(const QString &receiver);
    // The name the list and the pane show for a sender: the nickname, or
    // the address when the mail gave no name.
    static QString senderName(const QString &senderNick, const QString &senderComplete);
    // The stored date text with its English weekday ("(Tue)") in the
    // active language; unchanged when the catalogue has no such day.
    static QString localWeekday(const QString &dateText);
    // "yyyy-MM-dd hh:mm" from the stored date text.
    static QString shortTime(const QString &dateText);

    struct HeaderFields
    {
        QString sendercomplete, receiver, cc, date, size;
    };
    static QString fullHeader(const HeaderFields &fields);

    // The attachment files of a record: non-empty lines of the stored text.
    static QStringList attachmentPaths(const QString &attachmentText);
    // The file name shown for a stored path (after the last separator).
    static QString attachmentName(const QString &path);
    // "Skin/attach/<icon file>" for a file name.
    static QString attachmentIcon(const QString &fileName);

    static constexpr int ItemWidth = 180;
    static constexpr int CollapsedHeight = 77;
    struct AttachmentLayout
    {
        int perRow = 1;
        int rows = 0;
        int fullHeight = 0;
        bool showAll = false; // the show-all button appears, list collapsed
    };
    // `rowHeight` is 36 embedded, 31 standalone.
    static AttachmentLayout attachmentLayout(int count, int listWidth, int rowHeight);

    // The web-mail address for the hint of a mail that did not decode well.
    static QString webMailUrl(const QString &account);
};

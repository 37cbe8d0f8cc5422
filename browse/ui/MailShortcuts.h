#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>

class MailInfoForm;
class MailPrinter;
class MailReadMarks;
class QAction;
class QMenu;

// The keys of the mail view, as people know them from other mail
// programs. Each command is an action of the view, live while focus is
// anywhere in it; the menus show the same keys beside their items.
class MailShortcuts : public QObject
{
    Q_OBJECT

public:
    enum Command {
        Write,
        Reply,
        ReplyAll,
        Forward,
        Delete,
        Receive,
        Find,
        NextMail,
        PreviousMail,
        MarkRead,
        MarkUnread,
        Print,
        SaveAsPdf,
        CommandCount
    };
    Q_ENUM(Command)

    MailShortcuts(MailInfoForm *form, MailReadMarks *marks);

    QAction *action(Command command) const { return m_actions.value(command); }
    static QList<QKeySequence> keys(Command command);
    // Shows the keys of `command` beside a menu's item. They act through
    // the view's own action; the item's copy is for the eye.
    static void showKeys(QAction *menuItem, Command command);
    // Widens a menu of fixed size to what its items and keys need.
    static void fitMenu(QMenu *menu);

    // The shown mail into a PDF file at `path`: the printer doing it (it
    // goes when done, after signalPdfSaved), or null with no mail shown.
    MailPrinter *saveShownMailAsPdf(const QString &path);
    // The shown mail to paper, through the desktop's print dialog.
    void printShownMail();

Q_SIGNALS:
    void signalPdfSaved(const QString &path, bool ok);

private:
    void moveToMail(int step);
    void askForPdfPath();
    MailPrinter *newPrinter(bool *shown);

    MailInfoForm *m_form;
    QList<QAction *> m_actions;
};

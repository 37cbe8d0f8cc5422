/*
 * Shows a modal edit menu for one QLineEdit at the mouse position, with undo, cut, copy, paste,
 * clear and select-all actions wired straight to the edit's own slots. The menu and its actions
 * live on the stack, so every connection made here ends when the call returns.
 */
#include "accounts/ui/LineEditMenu.h"

#include "app/Language.h"

#include <QCursor>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>

void LineEditMenu::showLineEditMenu(QLineEdit *lineEdit)
{
    // A null edit shows nothing.
    if (!lineEdit)
        return;
    QMenu menu(lineEdit);
    menu.setStyleSheet(QStringLiteral(
        "QMenu{background-color: white;padding: 0px;font:12px;} "
        "QMenu::item{background-color: transparent;padding:10px;padding-left:30px;} "
        "QMenu::item:selected{background-color: #6f8ea8;color: white;}"
        "QMenu::separator{height:1px;background: #e1e1e1;margin:2px 0px 2px 0px;}"));
    // Fixed to the header's Width and Height, 160 by 236, so adding or removing actions needs
    // those values changed with them.
    menu.setFixedSize(Width, Height);

    QAction *undo = menu.addAction(Language::pair("mail_action_lineEditUndo", "mailActionLineEditUndo"));
    undo->setShortcut(QKeySequence::Undo);
    // Only undo follows the edit's state; the other actions stay enabled whatever the selection or
    // clipboard holds.
    undo->setEnabled(lineEdit->isUndoAvailable());
    QObject::connect(undo, &QAction::triggered, lineEdit, &QLineEdit::undo);
    menu.addSeparator();
    QAction *cut = menu.addAction(Language::pair("mail_action_lineEditCut", "mailActionLineEditCut"));
    cut->setShortcut(QKeySequence::Cut);
    QObject::connect(cut, &QAction::triggered, lineEdit, &QLineEdit::cut);
    QAction *copy = menu.addAction(Language::pair("mail_action_lineEditCopy", "mailActionLineEditCopy"));
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, lineEdit, &QLineEdit::copy);
    QAction *paste = menu.addAction(Language::pair("mail_action_lineEditPaste", "mailActionLineEditPaste"));
    paste->setShortcut(QKeySequence::Paste);
    QObject::connect(paste, &QAction::triggered, lineEdit, &QLineEdit::paste);
    // Wired to clear, so it empties the whole text, not only the selected part.
    QAction *clear = menu.addAction(Language::pair("mail_action_lineEditDelete", "mailActionLineEditDelete"));
    clear->setShortcut(QKeySequence::Delete);
    QObject::connect(clear, &QAction::triggered, lineEdit, &QLineEdit::clear);
    menu.addSeparator();
    QAction *all = menu.addAction(Language::pair("mail_action_lineEditSelectAll", "mailActionLineEditSelectAll"));
    all->setShortcut(QKeySequence::SelectAll);
    QObject::connect(all, &QAction::triggered, lineEdit, &QLineEdit::selectAll);

    // Blocks until an action is chosen or the menu is dismissed; a chosen action's slot runs
    // before this returns.
    menu.exec(QCursor::pos());
}

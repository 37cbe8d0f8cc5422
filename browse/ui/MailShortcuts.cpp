#include "browse/ui/MailShortcuts.h"

#include "app/Language.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/MailReadMarks.h"
#include "compose/ui/WriteMail.h"

#include "app/ui/MsgBox.h"
#include "browse/ui/MailPrinter.h"
#include "retrieval/AttachmentStore.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QLineEdit>
#include <QMenu>
#include <QMetaEnum>
#include <QTreeWidget>

#include <memory>

namespace {

constexpr int IsMailRole = Qt::UserRole + 1;

struct CommandInfo
{
    const char *key;
    const char *disambiguation;
    QList<QKeySequence> keys;
};

CommandInfo info(MailShortcuts::Command command)
{
    switch (command) {
    case MailShortcuts::Write:
        return {"mail_action_write", "mailActionWrite", {QKeySequence(Qt::CTRL | Qt::Key_N)}};
    case MailShortcuts::Reply:
        return {"mailTableView_action_reply", "mailTableViewActionReply", {QKeySequence(Qt::CTRL | Qt::Key_R)}};
    case MailShortcuts::ReplyAll:
        return {"mailTableView_action_replyAll", "mailTableViewActionReplyAll",
                {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}};
    case MailShortcuts::Forward:
        return {"mailTableView_action_forward", "mailTableViewActionForward",
                {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}};
    case MailShortcuts::Delete:
        return {"mailTableView_action_delete", "mailTableViewActionDelete", {QKeySequence(Qt::Key_Delete)}};
    case MailShortcuts::Receive:
        return {"mail_action_receive", "mailActionReceive",
                {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_T)}};
    case MailShortcuts::Find:
        return {"mail_action_find", "mailActionFind", {QKeySequence(Qt::CTRL | Qt::Key_F)}};
    case MailShortcuts::NextMail:
        return {"mail_action_nextMail", "mailActionNextMail", {QKeySequence(Qt::CTRL | Qt::Key_Period)}};
    case MailShortcuts::PreviousMail:
        return {"mail_action_previousMail", "mailActionPreviousMail", {QKeySequence(Qt::CTRL | Qt::Key_Comma)}};
    case MailShortcuts::MarkRead:
        return {"mail_action_markRead", "mailActionMarkRead", {QKeySequence(Qt::CTRL | Qt::Key_Q)}};
    case MailShortcuts::MarkUnread:
        return {"mail_action_markUnread", "mailActionMarkUnread", {QKeySequence(Qt::CTRL | Qt::Key_U)}};
    case MailShortcuts::Print:
        return {"mail_action_print", "mailActionPrint", {QKeySequence(Qt::CTRL | Qt::Key_P)}};
    case MailShortcuts::SaveAsPdf:
        return {"mail_action_savePdf", "mailActionSavePdf", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}};
    case MailShortcuts::CommandCount:
        break;
    }
    return {"", "", {}};
}

} // namespace

MailShortcuts::MailShortcuts(MailInfoForm *form, MailReadMarks *marks)
    : QObject(form)
    , m_form(form)
{
    for (int c = 0; c < CommandCount; ++c) {
        const CommandInfo i = info(Command(c));
        auto *action = new QAction(Language::pair(i.key, i.disambiguation), form);
        action->setObjectName(QStringLiteral("actionMail") + QString::fromLatin1(QMetaEnum::fromType<Command>().key(c)));
        action->setShortcuts(i.keys);
        // While the view's window is active, wherever the focus is (or is
        // none); a hidden view (the contacts page on show) takes no keys,
        // and a text field keeps the keys it edits with.
        action->setShortcutContext(Qt::WindowShortcut);
        form->addAction(action);
        m_actions << action;
    }
    const std::pair<Command, int> answers[] = {{Write, WriteMail::NewMail},
                                               {Reply, WriteMail::Reply},
                                               {ReplyAll, WriteMail::ReplyAll},
                                               {Forward, WriteMail::Forward}};
    for (const auto &[command, mode] : answers) {
        const int m = mode;
        connect(action(command), &QAction::triggered, form, [form, m] { form->openCompose(m); });
    }
    connect(action(Delete), &QAction::triggered, form, &MailInfoForm::slotToolButtonDeleteClicked);
    connect(action(Receive), &QAction::triggered, form, &MailInfoForm::slotToolButtonReceiveClicked);
    connect(action(Find), &QAction::triggered, form, [form] {
        form->searchField()->setFocus(Qt::ShortcutFocusReason);
        form->searchField()->selectAll();
    });
    connect(action(NextMail), &QAction::triggered, this, [this] { moveToMail(1); });
    connect(action(PreviousMail), &QAction::triggered, this, [this] { moveToMail(-1); });
    connect(action(MarkRead), &QAction::triggered, marks, [marks] { marks->markSelection(true); });
    connect(action(MarkUnread), &QAction::triggered, marks, [marks] { marks->markSelection(false); });
    connect(action(Print), &QAction::triggered, this, &MailShortcuts::printShownMail);
    connect(action(SaveAsPdf), &QAction::triggered, this, &MailShortcuts::askForPdfPath);
}

MailPrinter *MailShortcuts::newPrinter(bool *shown)
{
    const QSqlRecord record = m_form->currentRecord();
    *shown = !record.isEmpty();
    if (!*shown) {
        auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                               Language::pair("msg_content_selectRecord", "msgContentSelectRecord"), 2, true);
        box->show();
        return nullptr;
    }
    auto *printer = new MailPrinter(this);
    const QString mailId = record.value(QStringLiteral("mailid")).toString();
    printer->load(record, QDir::current().absoluteFilePath(AttachmentStore::mailFolder(mailId)));
    return printer;
}

MailPrinter *MailShortcuts::saveShownMailAsPdf(const QString &path)
{
    bool shown = false;
    MailPrinter *printer = newPrinter(&shown);
    if (!printer)
        return nullptr;
    connect(printer, &MailPrinter::signalLoaded, printer, [printer, path](bool) { printer->saveAsPdf(path); });
    connect(printer, &MailPrinter::signalPdfSaved, this, [this, printer](const QString &file, bool ok) {
        printer->deleteLater();
        if (!ok) {
            auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                                   Language::pair("msg_content_savePdfFailed", "msgContentSavePdfFailed"), 2, true);
            box->show();
        }
        Q_EMIT signalPdfSaved(file, ok);
    });
    return printer;
}

void MailShortcuts::askForPdfPath()
{
    if (m_form->currentRecord().isEmpty()) {
        bool shown = false;
        newPrinter(&shown);
        return;
    }
    // The subject names the file; a name only, in the user's home.
    QString name = m_form->currentRecord().value(QStringLiteral("subject")).toString().simplified();
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]")), QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QStringLiteral("mail"));
    const QString path = QFileDialog::getSaveFileName(
        m_form, Language::pair("mail_action_savePdf", "mailActionSavePdf"),
        QDir::home().filePath(name.left(80) + QStringLiteral(".pdf")), QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty())
        saveShownMailAsPdf(path);
}

void MailShortcuts::printShownMail()
{
    bool shown = false;
    MailPrinter *job = newPrinter(&shown);
    if (!job)
        return;
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    connect(job, &MailPrinter::signalLoaded, this, [this, job, printer](bool) {
        QPrintDialog dialog(printer.get(), m_form);
        if (dialog.exec() != QDialog::Accepted) {
            job->deleteLater();
            return;
        }
        job->print(printer.get());
    });
    // The printer lives in the connection until the job is done.
    connect(job, &MailPrinter::signalPrinted, job, [job, printer](bool) { job->deleteLater(); });
}

QList<QKeySequence> MailShortcuts::keys(Command command)
{
    return info(command).keys;
}

void MailShortcuts::showKeys(QAction *menuItem, Command command)
{
    menuItem->setShortcuts(keys(command));
    // The item's own copy only answers inside its menu, where the view's
    // action cannot be reached.
    menuItem->setShortcutContext(Qt::WidgetShortcut);
    menuItem->setShortcutVisibleInContextMenu(true);
}

void MailShortcuts::fitMenu(QMenu *menu)
{
    const QSize fixed = menu->size();
    menu->setMinimumSize(0, 0);
    menu->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    menu->setFixedSize(menu->sizeHint().expandedTo(fixed));
}

void MailShortcuts::moveToMail(int step)
{
    QTreeWidget *list = m_form->mailList();
    QTreeWidgetItem *item = list->currentItem();
    if (!item) {
        item = list->topLevelItem(0);
        if (item && !item->data(0, IsMailRole).toBool() && step > 0)
            item = list->itemBelow(item);
        step = 0;
    }
    // Past date group rows, and past mails of collapsed groups (itemBelow
    // skips those).
    for (QTreeWidgetItem *next = item; next;) {
        next = step > 0 ? list->itemBelow(next) : step < 0 ? list->itemAbove(next) : next;
        if (next && next->data(0, IsMailRole).toBool()) {
            list->setCurrentItem(next);
            list->scrollToItem(next);
            return;
        }
        if (step == 0)
            break;
    }
}

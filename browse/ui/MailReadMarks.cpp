#include "browse/ui/MailReadMarks.h"

#include "accounts/getUserAccountInfo.h"
#include "browse/MailListRules.h"
#include "accounts/MailReadState.h"
#include "browse/ui/MailInfoForm.h"

#include <QFont>
#include <QTreeWidget>

namespace {

// The list's item roles (MailInfoForm's): the mail id and whether a row is
// a mail or a date group.
constexpr int MailIdRole = Qt::UserRole;
constexpr int IsMailRole = Qt::UserRole + 1;
constexpr int UnreadRole = Qt::UserRole + 20;

void setBold(QTreeWidgetItem *item, bool bold)
{
    for (int c = 0; c < item->columnCount(); ++c) {
        QFont f = item->font(c);
        if (f.bold() != bold) {
            f.setBold(bold);
            item->setFont(c, f);
        }
    }
}

bool isMail(const QTreeWidgetItem *item)
{
    return item && item->data(0, IsMailRole).toBool();
}

} // namespace

MailReadMarks::MailReadMarks(MailInfoForm *form)
    : QObject(form)
    , m_form(form)
{
    connect(form, &MailInfoForm::signalRetrievalFinished, this,
            [this](const QString &account, int) { refreshCounts(account); });
}

bool MailReadMarks::isUnread(const QTreeWidgetItem *mailItem)
{
    return mailItem && mailItem->data(0, UnreadRole).toBool();
}

void MailReadMarks::showMarks(const QList<QTreeWidgetItem *> &mailItems)
{
    if (mailItems.isEmpty() || !MailReadState::tracksFolder(m_form->currentFolder()))
        return;
    QStringList ids;
    ids.reserve(mailItems.size());
    for (QTreeWidgetItem *item : mailItems)
        ids << item->data(0, MailIdRole).toString();
    const QSet<QString> read =
        MailReadState::readAmong(getUserAccountInfo::openAccountDatabase(m_form->currentAccount()), ids);
    for (QTreeWidgetItem *item : mailItems) {
        const bool unread = !read.contains(item->data(0, MailIdRole).toString());
        item->setData(0, UnreadRole, unread);
        setBold(item, unread);
    }
}

void MailReadMarks::setMarks(const QList<QTreeWidgetItem *> &items, bool read)
{
    QStringList ids;
    QList<QTreeWidgetItem *> changed;
    for (QTreeWidgetItem *item : items) {
        if (isMail(item) && isUnread(item) == read) {
            ids << item->data(0, MailIdRole).toString();
            changed << item;
        }
    }
    if (ids.isEmpty() || !MailReadState::tracksFolder(m_form->currentFolder()))
        return;
    if (!MailReadState::setRead(getUserAccountInfo::openAccountDatabase(m_form->currentAccount()), ids, read))
        return;
    for (QTreeWidgetItem *item : changed) {
        item->setData(0, UnreadRole, !read);
        setBold(item, !read);
    }
    refreshCounts(m_form->currentAccount());
}

void MailReadMarks::markShown(QTreeWidgetItem *item)
{
    setMarks({item}, true);
}

void MailReadMarks::markSelection(bool read)
{
    QTreeWidget *list = m_form->mailList();
    QList<QTreeWidgetItem *> items = list->selectedItems();
    if (items.isEmpty() && list->currentItem())
        items << list->currentItem();
    setMarks(items, read);
}

void MailReadMarks::refreshCounts(const QString &account)
{
    QTreeWidget *tree = m_form->folderTree();
    for (int a = 0; a < tree->topLevelItemCount(); ++a) {
        QTreeWidgetItem *accountItem = tree->topLevelItem(a);
        const QString address = accountItem->text(0);
        if (!account.isEmpty() && address != account)
            continue;
        const QHash<int, int> counts = MailReadState::unreadCounts(getUserAccountInfo::openAccountDatabase(address));
        for (int f = 0; f < accountItem->childCount(); ++f) {
            const int unread = counts.value(f);
            QTreeWidgetItem *folder = accountItem->child(f);
            const QString name = MailListRules::folderText(f);
            folder->setText(0, unread > 0 ? QStringLiteral("%1 (%2)").arg(name).arg(unread) : name);
            setBold(folder, unread > 0);
        }
    }
}

/*
 * Lists the senders that RemoteContentSenders::allowed returns for each account, one row per
 * account and sender, and withdraws the selected rows. Each row carries its account and sender in
 * item data, so withdrawal never has to parse the row text. reload rebuilds the whole list from
 * the account databases, and it runs after every withdrawal so that removed senders disappear from
 * the list.
 */
#include "accounts/ui/RemoteSendersPanel.h"

#include "accounts/RemoteContentSenders.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Item data roles that hold the row's account and sender apart from its display text.
constexpr int AccountRole = Qt::UserRole;
constexpr int SenderRole = Qt::UserRole + 1;

} // namespace

RemoteSendersPanel::RemoteSendersPanel(QWidget *parent)
    : QWidget(parent)
    , m_list(new QListWidget(this))
    , m_withdraw(new QPushButton(this))
{
    setObjectName(QStringLiteral("widgetRemoteSenders"));
    m_list->setObjectName(QStringLiteral("listWidgetRemoteSenders"));
    m_withdraw->setObjectName(QStringLiteral("pushButtonRemoteSendersWithdraw"));
    // Extended selection lets several senders be withdrawn with one click.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto *caption = new QLabel(Language::pair("systemSetting_remote_caption", "systemSettingRemoteCaption"), this);
    caption->setWordWrap(true);
    m_withdraw->setText(Language::pair("systemSetting_remote_withdraw", "systemSettingRemoteWithdraw"));
    auto *row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    row->addWidget(m_withdraw, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addLayout(row, 1);
    connect(m_withdraw, &QPushButton::clicked, this, &RemoteSendersPanel::slotWithdrawSelected);
    // Withdraw is enabled exactly while at least one row is selected.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_withdraw->setEnabled(!m_list->selectedItems().isEmpty()); });
    reload();
}

void RemoteSendersPanel::reload()
{
    m_list->clear();
    for (const QString &account : getUserAccountInfo().loadAccountList()) {
        for (const QString &sender :
             RemoteContentSenders::allowed(getUserAccountInfo::openAccountDatabase(account))) {
            // A sender S of account A reads "S (A)".
            auto *item = new QListWidgetItem(QStringLiteral("%1 (%2)").arg(sender, account), m_list);
            item->setData(AccountRole, account);
            item->setData(SenderRole, sender);
        }
    }
    // A rebuilt list has no selection, so Withdraw starts off.
    m_withdraw->setEnabled(false);
}

void RemoteSendersPanel::slotWithdrawSelected()
{
    // Each row is withdrawn from its own account's database, so one click can touch several
    // accounts.
    for (QListWidgetItem *item : m_list->selectedItems())
        RemoteContentSenders::withdraw(
            getUserAccountInfo::openAccountDatabase(item->data(AccountRole).toString()),
            item->data(SenderRole).toString());
    reload();
}

/*
 * Dialog that moves contact addresses from any configured account into the caller's list, which it
 * edits in place through a reference. Choosing an account shows the contacts already in that
 * account's local database at once. When ServiceEnrollGate allows it, the dialog also asks the
 * ContactBook to reload them, and contactListReloaded refreshes the table if that account is still
 * selected. The list widget mirrors m_chosen row for row and is rebuilt after every change, and
 * the remove button relies on that match. Confirm and cancel only end the dialog; by then the
 * caller's list has already been changed.
 */
#include "contacts/ui/contactSelection.h"
#include "app/ClientEnvironment.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/MailListRules.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "ui_contactSelection.h"

#include <QDebug>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Column positions in the rows that searchQuery returns; headers, hidden columns and record reads
// all index by these, so the query's column order must match.
enum Column { ColDataId = 0, ColImportant, ColMail, ColName, ColUserMail };

} // namespace

contactSelection::contactSelection(QStringList &chosenAddresses, const QString &caption, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::contactSelection)
    , m_chosen(chosenAddresses)
{
    m_ui->setupUi(this);
    setWindowTitle(Language::pair("contactSelect_form_title", "contactSelectFormTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    findChild<QLabel *>(QStringLiteral("labelContactSelectionTitle"))->setText(windowTitle());

    m_book = new ContactBook(ClientEnvironment::fromConfig(), this);
    m_model = new QSqlQueryModel(this);
    m_tree = findChild<QTreeWidget *>(QStringLiteral("treeWidgetUserAccount"));
    m_table = findChild<QTableView *>(QStringLiteral("tableViewContactInfo"));
    m_list = findChild<QListWidget *>(QStringLiteral("listWidgetContact"));
    findChild<QLabel *>(QStringLiteral("labelContact"))->setText(caption);

    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(28);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setHighlightSections(false);

    connect(m_tree, &QTreeWidget::itemClicked, this, &contactSelection::slotTreeWidgetUserAccountItemClicked);
    connect(m_table, &QTableView::clicked, this, &contactSelection::slotTableViewContactInfoItemClicked);
    connect(m_table, &QTableView::doubleClicked, this, &contactSelection::slotPushButtonToContactClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonToContact")), &QPushButton::clicked, this,
            &contactSelection::slotPushButtonToContactClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonFromContact")), &QPushButton::clicked, this,
            &contactSelection::slotPushButtonFromContactClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonConfirm")), &QPushButton::clicked, this,
            &contactSelection::slotPushButtonConfirmClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonCancel")), &QPushButton::clicked, this,
            &contactSelection::slotPushButtonCancelClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonContactSelectionClose")), &QPushButton::clicked, this,
            &QWidget::close);
    connect(m_book, &ContactBook::signalReloaded, this, &contactSelection::contactListReloaded);

    rebuildList();
    for (const QString &account : getUserAccountInfo().loadAccountList()) {
        auto *item = new QTreeWidgetItem(m_tree, {account});
        item->setIcon(0, QIcon(MailListRules::accountIcon(account)));
    }
    // setCurrentItem does not emit itemClicked, so the handler is called directly to load the
    // first account's contacts; with no accounts the table stays empty.
    if (QTreeWidgetItem *first = m_tree->topLevelItem(0)) {
        m_tree->setCurrentItem(first);
        slotTreeWidgetUserAccountItemClicked(first, 0);
    }
}

contactSelection::~contactSelection()
{
    delete m_ui;
}

void contactSelection::slotTreeWidgetUserAccountItemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    m_currentAccount = item->text(0);
    // The picked contact belongs to the previous account, so it is cleared before the table
    // changes.
    m_currentContact = Contact();
    refreshTable();
    // The table already shows the local rows; the reload only runs if the account is enrolled, and
    // its answer arrives later in contactListReloaded.
    if (ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        m_book->reload(m_currentAccount);
}

void contactSelection::contactListReloaded(const QString &account, const OperationResult &result)
{
    // A reload answer can arrive after the user has switched accounts: if A is clicked and then B,
    // A's answer finds m_currentAccount equal to B and is dropped.
    if (account != m_currentAccount)
        return;
    if (!result) {
        qCDebug(lcContacts) << result.message;
        auto *box = new MsgBox(Language::pair("msg_title_error", "msgTitleError"),
                               Language::pair("msg_content_contactListFailed", "msgContentContactListFailed"), 3, true);
        box->show();
        return;
    }
    refreshTable();
}

void contactSelection::refreshTable()
{
    // An empty search text is passed, and the query reads the account's local database directly.
    m_model->setQuery(ContactBook::searchQuery(getUserAccountInfo::openAccountDatabase(m_currentAccount), QString()));
    m_model->setHeaderData(ColName, Qt::Horizontal, Language::pair("contactSelect_table_name", "contactSelectTableName"));
    m_model->setHeaderData(ColMail, Qt::Horizontal, Language::pair("contactSelect_table_mail", "contactSelectTableMail"));
    for (int c : {ColDataId, ColImportant, ColUserMail})
        m_table->setColumnHidden(c, true);
    // Name first, then the address, half the width each.
    m_table->horizontalHeader()->moveSection(m_table->horizontalHeader()->visualIndex(ColName), 0);
    // An odd width gives the extra pixel to the address: a 301-pixel viewport gives the name 150
    // and the address 151.
    const int half = m_table->viewport()->width() / 2;
    m_table->setColumnWidth(ColName, half);
    m_table->setColumnWidth(ColMail, m_table->viewport()->width() - half);
}

void contactSelection::slotTableViewContactInfoItemClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const QSqlRecord r = m_model->record(index.row());
    // Fills m_currentContact from the clicked row, reading each value by its Column index.
    m_currentContact = {r.value(ColDataId).toString(), r.value(ColImportant).toString(), r.value(ColMail).toString(),
                        r.value(ColName).toString(), r.value(ColUserMail).toString()};
}

void contactSelection::slotPushButtonToContactClicked()
{
    // Each selected row adds its address; a double-click in the table lands here too and adds the
    // rows selected at that moment.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        m_chosen.append(m_model->record(index.row()).value(ColMail).toString());
    // removeDuplicates keeps the first occurrence, so existing entries keep their places: [a, b]
    // plus b and c becomes [a, b, b, c], then [a, b, c].
    m_chosen.removeDuplicates();
    rebuildList();
}

void contactSelection::slotPushButtonFromContactClicked()
{
    QList<int> rows;
    for (const QListWidgetItem *item : m_list->selectedItems())
        rows.append(m_list->row(item));
    // From the highest row down, so each removal leaves the rows still to go in place.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // With rows 1 and 3 of [a, b, c, d] selected, row 3 goes first, giving [a, b, c], then row 1,
    // giving [a, c].
    for (int row : rows) {
        if (row >= 0 && row < m_chosen.size())
            m_chosen.removeAt(row);
    }
    rebuildList();
}

void contactSelection::rebuildList()
{
    // Clearing and refilling from m_chosen keeps list row i equal to m_chosen[i], which the remove
    // handler depends on.
    m_list->clear();
    m_list->addItems(m_chosen);
}

void contactSelection::slotPushButtonConfirmClicked()
{
    accept();
}

void contactSelection::slotPushButtonCancelClicked()
{
    reject();
}

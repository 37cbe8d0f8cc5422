/*
 * Runs the contacts window: an account tree, a searchable table of the current account's cached
 * contacts and a stacked area with an empty page, a detail page and an edit page. Clicking an
 * account shows the cache at once and asks ContactBook to reload it. Edits and deletions also go
 * through ContactBook. The handlers for its signals ignore every account but m_currentAccount and
 * then refill the table from the cache. m_currentContact holds a copy of the row last clicked and
 * feeds both pages, the delete button and the compose action. The outer menu covers language,
 * settings, help, about and quit; a chosen language is stored only when the window closes.
 */
#include "contacts/ui/ContactInfoForm.h"
#include "contacts/ui/ContactKeyState.h"
#include "app/ClientEnvironment.h"
#include "app/LogCategories.h"

#include "accounts/ui/LineEditMenu.h"
#include "accounts/ui/SystemSetting.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ui/About.h"
#include "app/HelpPage.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/MailListRules.h"
#include "contacts/ui/NewContact.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "ui_ContactInfoForm.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlField>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

namespace {

// One style shared by the context menus, the outer menu and its language submenu.
const char *const MenuStyle =
    "QMenu{background-color: white;padding: 0px;font:14px;} QMenu::item{background-color: transparent;padding:10px;"
    "padding-left:30px;} QMenu::item:selected{background-color: #6f8ea8;color: white;}QMenu::separator{height:1px;"
    "background: #e1e1e1;margin:2px 0px 2px 0px;}";
// The detail and edit pages always open with this portrait.
const char *const DefaultPortrait = "Skin/tervalin_lxr_mrtx01.png";

// Columns of the cache table as the model shows them.
enum Column { ColDataId = 0, ColImportant, ColMail, ColName, ColUserMail };

// Looks a widget up by object name. Callers dereference the result without a check, so every name
// used must exist in the form.
template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// Menus get a fixed pixel size and the shared style.
QMenu *newMenu(QWidget *parent, int w, int h)
{
    auto *menu = new QMenu(parent);
    menu->setFixedSize(w, h);
    menu->setStyleSheet(QString::fromLatin1(MenuStyle));
    return menu;
}

// Copies one model row into a Contact. The Column indices rely on searchQuery selecting dataId,
// important, friendMail, friendNickName, userMail in that order.
Contact contactAt(const QSqlQueryModel *model, int row)
{
    const QSqlRecord r = model->record(row);
    return {r.value(ColDataId).toString(), r.value(ColImportant).toString(), r.value(ColMail).toString(),
            r.value(ColName).toString(), r.value(ColUserMail).toString()};
}

} // namespace

ContactInfoForm::ContactInfoForm(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::ContactInfoForm)
    , m_languageSettings(QString::fromLatin1(Language::SettingsFile), QSettings::IniFormat)
{
    // Must run first: every child lookup below searches the widgets setupUi creates.
    m_ui->setupUi(this);
    m_book = new ContactBook(ClientEnvironment::fromConfig(), this);
    m_model = new QSqlQueryModel(this);

    m_tree = child<QTreeWidget>(this, "treeWidgetContactFormMailAccount");
    m_table = child<QTableView>(this, "tableViewContactFormContactList");
    m_search = child<QLineEdit>(this, "lineEditSearchContact");
    m_pages = child<QStackedWidget>(this, "stackedWidgetContactFormContactInfo");
    m_labelNull = child<QLabel>(this, "labelpageNullMailAccount");
    m_labelName = child<QLabel>(this, "labelPageDetailedName");
    m_labelMail = child<QLabel>(this, "labelPageDetailedMailAddress");
    // The contact's OpenPGP key, under the address it belongs to.
    m_keyState = new ContactKeyState(this);
    // Without that layout, the key state widget exists but is placed nowhere.
    if (auto *names = findChild<QVBoxLayout *>(QStringLiteral("verticalLayoutDetailedNames")))
        names->addWidget(m_keyState);
    m_editName = child<QLineEdit>(this, "lineEditPageEditUserName");
    m_editMail = child<QLineEdit>(this, "lineEditPageEditMailAddress");
    m_buttonDetailedPortrait = child<QPushButton>(this, "pushButtonPageDetailedPortrait");
    m_buttonEditPortrait = child<QPushButton>(this, "pushButtonPageEditPortrait");
    m_buttonSave = child<QPushButton>(this, "pushButtonPageEditSave");
    m_buttonMaximize = child<QPushButton>(this, "pushButtonMainWindowMaximize");
    m_buttonMenu = child<QPushButton>(this, "pushButtonMenuExtern");

    const std::pair<const char *, const char *> icons[] = {
        {"toolButtonContactFormMenuAddNewContact", "Skin/tervalin_tool_newcontact.png"},
        {"toolButtonContactFormMenuWriteMail", "Skin/tervalin_tool_write.png"},
        {"toolButtonContactFormMenuDelete", "Skin/tervalin_tool_delete.png"},
        {"pushButtonMainWindowMail", "Skin/tervalin_view_mail.png"},
        {"pushButtonMainWindowContact", "Skin/tervalin_view_contact.png"}};
    // Sets each listed button's icon from its picture file.
    for (const auto &[name, icon] : icons)
        child<QAbstractButton>(this, name)->setIcon(QIcon(QString::fromLatin1(icon)));
    // Groups of contacts are not kept by the service.
    child<QToolButton>(this, "toolButtonContactFormMenuAddNewGroup")->hide();
    m_search->setTextMargins(35, 1, 10, 1);
    m_editName->setTextMargins(2, 1, 2, 1);

    // The model is attached before any query, so the first refreshTable fills the view directly.
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(34);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);

    connect(child<QPushButton>(this, "pushButtonMainWindowMinimize"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonMainWindowMinimizeClicked);
    connect(m_buttonMaximize, &QPushButton::clicked, this, &ContactInfoForm::slotPushButtonMainWindowMaximizeClicked);
    connect(child<QPushButton>(this, "pushButtonMainWindowClose"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonMainWindowCloseClicked);
    connect(child<QPushButton>(this, "pushButtonMainWindowMail"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonMainWindowMailClicked);
    connect(m_tree, &QTreeWidget::itemClicked, this, &ContactInfoForm::slotTreeWidgetContactFormMailAccountItemClicked);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this,
            &ContactInfoForm::slotTreeWidgetCustomContextMenuRequested);
    connect(m_table, &QTableView::clicked, this, &ContactInfoForm::slotTableViewContactFormContactListItemClicked);
    connect(m_table, &QTableView::customContextMenuRequested, this,
            &ContactInfoForm::slotTableViewCustomContextMenuRequested);
    connect(m_search, &QLineEdit::textChanged, this, &ContactInfoForm::slotLineEditSearchContactTextChanged);
    for (QLineEdit *edit : {m_search, m_editName, m_editMail})
        connect(edit, &QLineEdit::customContextMenuRequested, this,
                &ContactInfoForm::slotLineEditCustomContextMenuRequested);
    connect(child<QPushButton>(this, "pushButtonPageDetailedInfoEdit"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonPageDetailedInfoEditClicked);
    connect(child<QPushButton>(this, "pushButtonPageDetailedAllMail"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonPageDetailedAllMailClicked);
    connect(m_buttonEditPortrait, &QPushButton::clicked, this, &ContactInfoForm::slotPushButtonPageEditPortraitClicked);
    connect(m_buttonSave, &QPushButton::clicked, this, &ContactInfoForm::slotPushButtonPageEditSaveClicked);
    connect(child<QPushButton>(this, "pushButtonPageEditCancel"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonPageEditCancelClicked);
    connect(child<QPushButton>(this, "pushButtonPageEditDelete"), &QPushButton::clicked, this,
            &ContactInfoForm::slotPushButtonPageEditDeleteClicked);
    connect(child<QToolButton>(this, "toolButtonContactFormMenuDelete"), &QToolButton::clicked, this,
            &ContactInfoForm::slotToolButtonContactFormMenuDeleteClicked);
    connect(child<QToolButton>(this, "toolButtonContactFormMenuAddNewContact"), &QToolButton::clicked, this,
            &ContactInfoForm::slotToolButtonContactFormMenuAddNewContactClicked);
    connect(child<QToolButton>(this, "toolButtonContactFormMenuWriteMail"), &QToolButton::clicked, this,
            &ContactInfoForm::slotToolButtonContactFormMenuWriteMailClicked);
    connect(m_book, &ContactBook::signalReloaded, this, &ContactInfoForm::contactListReloaded);
    connect(m_book, &ContactBook::signalUpdated, this, &ContactInfoForm::contactUpdated);
    connect(m_book, &ContactBook::signalRemoved, this, &ContactInfoForm::contactsRemoved);
    // add leaves the cache alone, so a granted add for the shown account is followed by a fresh
    // reload from the service.
    connect(m_book, &ContactBook::signalAdded, this, [this](const QString &account, const QString &, const OperationResult &r) {
        if (r && account == m_currentAccount)
            requestContactList();
    });

    // fillAccountTree sets m_currentAccount, so it must come before refreshTable, which reads that
    // account's cache.
    buildExternMenu();
    setLogos();
    fillAccountTree();
    refreshTable();
    showPage(PageNull);
}

ContactInfoForm::~ContactInfoForm()
{
    delete m_ui;
}

void ContactInfoForm::setLogos()
{
    const QString lang = m_languageSettings.value(QString::fromLatin1(Language::ActiveLangKey)).toString();
    // A stored value containing "_EN" selects Skin/tervalin_logo1_EN.png and its pair; any other
    // value, empty included, the plain pictures.
    const QString suffix = lang.contains(QLatin1String("_EN")) ? QStringLiteral("_EN") : QString();
    child<QLabel>(this, "labelLogo1")->setStyleSheet(QStringLiteral("QLabel{border-image:url(Skin/tervalin_logo1%1.png);}").arg(suffix));
    child<QLabel>(this, "labelLogo2")->setStyleSheet(QStringLiteral("QLabel{border-image:url(Skin/tervalin_logo2%1.png);}").arg(suffix));
}

void ContactInfoForm::showNotice(const char *title, const char *titleDis, const char *text, const char *textDis,
                                 int iconKind)
{
    // Shown without waiting; the caller continues at once.
    auto *box = new MsgBox(Language::pair(title, titleDis), Language::pair(text, textDis), iconKind, true);
    box->show();
}

bool ContactInfoForm::confirmDelete()
{
    // The box deletes itself when it closes.
    auto *box = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                           Language::pair("msg_content_confrimDelete", "msgContentConfirmDelete"), 1, false, false, this);
    // True only when the box ends with result 1; any other way of closing counts as "no".
    return box->exec() == 1;
}

void ContactInfoForm::showPage(Page page)
{
    // Page values serve directly as stacked-widget indices, so their order must match the pages in
    // the form.
    m_pages->setCurrentIndex(page);
}

// ---- accounts ----------------------------------------------------------------

void ContactInfoForm::fillAccountTree()
{
    m_tree->clear();
    const QStringList accounts = getUserAccountInfo().loadAccountList();
    // The current account becomes the last stored one, or empty when there is none.
    m_currentAccount = accounts.isEmpty() ? QString() : accounts.last();
    for (const QString &account : accounts) {
        auto *item = new QTreeWidgetItem(m_tree, {account});
        item->setIcon(0, QIcon(MailListRules::accountIcon(account)));
        item->setExpanded(false);
    }
    // The first account item is selected whenever the tree has any.
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void ContactInfoForm::slotUpdateTreeWidgetContactFormMailAccount(int added)
{
    // Rebuilds the tree, then passes the count on to the mail window.
    fillAccountTree();
    Q_EMIT signalUpdateMailInfoFormUserAccountList(added);
}

void ContactInfoForm::slotUpdateTreeWidgetContactFormMailAccountNoSignal()
{
    // Rebuilds the tree and the table without telling anyone.
    fillAccountTree();
    refreshTable();
}

void ContactInfoForm::slotTreeWidgetItemClicked()
{
    // Acts as a click on the first account, if there is one.
    if (QTreeWidgetItem *first = m_tree->topLevelItem(0)) {
        m_tree->setCurrentItem(first);
        slotTreeWidgetContactFormMailAccountItemClicked(first, 0);
    }
}

void ContactInfoForm::slotTreeWidgetContactFormMailAccountItemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    // A new account drops the shown contact, so no page keeps showing the previous account's data.
    showPage(PageNull);
    m_labelNull->setText(item->text(0));
    m_currentAccount = item->text(0);
    m_currentContact = Contact();
    // What the cache holds shows at once; the service's list replaces it.
    refreshTable();
    requestContactList();
}

void ContactInfoForm::requestContactList()
{
    // With no account, or when the enrolment gate declines, nothing is asked and no reply will
    // come.
    if (m_currentAccount.isEmpty() || !ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_book->reload(m_currentAccount);
}

void ContactInfoForm::contactListReloaded(const QString &account, const OperationResult &result)
{
    // Replies for an account the user has since left are dropped.
    if (account != m_currentAccount)
        return;
    if (!result) {
        qCDebug(lcContacts) << result.message;
        // On failure the table keeps showing the old cache.
        showNotice("msg_title_error", "msgTitleError", "msg_content_contactListFailed", "msgContentContactListFailed", 3);
        return;
    }
    // Redraws the table from the cache the reload just wrote.
    refreshTable();
}

void ContactInfoForm::refreshTable()
{
    // With no account, the model is emptied instead of querying.
    if (m_currentAccount.isEmpty()) {
        m_model->clear();
        return;
    }
    // The search text filters by name on every keystroke.
    m_model->setQuery(ContactBook::searchQuery(getUserAccountInfo::openAccountDatabase(m_currentAccount),
                                               m_search->text()));
    m_model->setHeaderData(ColName, Qt::Horizontal, Language::pair("contact_Table_header", "contactTableHeader"));
    // Only the name column stays visible; the other fields stay in the model for contactAt.
    for (int c : {ColDataId, ColImportant, ColMail, ColUserMail})
        m_table->setColumnHidden(c, true);
    m_table->setColumnHidden(ColName, false);
    m_table->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
}

void ContactInfoForm::slotLineEditSearchContactTextChanged(const QString &)
{
    refreshTable();
}

// ---- one contact -------------------------------------------------------------

void ContactInfoForm::slotTableViewContactFormContactListItemClicked(const QModelIndex &index)
{
    // Clicks outside any row are ignored.
    if (!index.isValid())
        return;
    // A copy, so later pages and calls keep the contact even after refreshTable replaces the
    // model's rows.
    m_currentContact = contactAt(m_model, index.row());
    showContactDetail();
}

void ContactInfoForm::showContactDetail()
{
    showPage(PageDetailed);
    m_buttonDetailedPortrait->setIcon(QIcon(QString::fromLatin1(DefaultPortrait)));
    const QString name = m_currentContact.friendNickName.trimmed();
    // The name is elided to the label's width; the full name goes in the tooltip.
    m_labelName->setText(m_labelName->fontMetrics().elidedText(name, Qt::ElideRight, m_labelName->width()));
    m_labelName->setToolTip(name);
    m_labelMail->setText(m_currentContact.friendMail);
    // Shows the key state for this contact's address under the current account.
    m_keyState->showFor(m_currentAccount, m_currentContact.friendMail);
}

void ContactInfoForm::slotPushButtonPageDetailedInfoEditClicked()
{
    showPage(PageEdit);
    m_buttonEditPortrait->setIcon(QIcon(QString::fromLatin1(DefaultPortrait)));
    // The edit fields start from the stored contact; the name is trimmed, the address shown as
    // stored.
    m_editName->setText(m_currentContact.friendNickName.trimmed());
    m_editMail->setText(m_currentContact.friendMail);
    // Enabled again here, because a pending save leaves the button disabled.
    m_buttonSave->setEnabled(true);
}

void ContactInfoForm::slotPushButtonPageEditPortraitClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif)"));
    // Cancelling the dialog keeps the previous portrait.
    if (path.isEmpty())
        return;
    m_portraitPath = path;
    m_buttonEditPortrait->setIcon(QIcon(path));
}

void ContactInfoForm::slotPushButtonPageEditCancelClicked()
{
    showContactDetail();
}

void ContactInfoForm::slotPushButtonPageEditSaveClicked()
{
    // An empty or blank name or address is refused before any call.
    if (m_editName->text().trimmed().isEmpty() || m_editMail->text().trimmed().isEmpty()) {
        showNotice("msg_title_error", "msgTitleError", "msg_content_accountOrMailError", "msgContentAccountOrMailError", 3);
        return;
    }
    Contact changed = m_currentContact;
    changed.friendMail = m_editMail->text().trimmed();
    // The address is trimmed but the name is sent as typed; the book itself rejects only a blank
    // name.
    changed.friendNickName = m_editName->text();
    // Every saved contact is marked important as "1".
    changed.important = QStringLiteral("1");
    // The edit page stays until the service took the change, so a refused
    // change loses nothing of what was typed.
    m_buttonSave->setEnabled(false);
    // The reply arrives in contactUpdated.
    m_book->update(m_currentAccount, changed);
}

void ContactInfoForm::contactUpdated(const QString &account, const Contact &contact, const OperationResult &result)
{
    if (account != m_currentAccount)
        return;
    // Enabled again on any reply for this account, so a failed save can be retried.
    m_buttonSave->setEnabled(true);
    if (!result) {
        qCDebug(lcContacts) << result.message;
        showNotice("msg_title_error", "msgTitleError", "msg_content_saveContactFailed", "msgContentSaveContactFailed", 3);
        return;
    }
    // On success the table is refreshed from the cache that update has already changed.
    refreshTable();
    // The detail page is replaced only if the same contact is still selected.
    if (contact.dataId == m_currentContact.dataId) {
        m_currentContact = contact;
        showContactDetail();
    }
}

void ContactInfoForm::slotPushButtonPageEditDeleteClicked()
{
    // Nothing happens without a selected contact id or without confirmation.
    if (m_currentContact.dataId.isEmpty() || !confirmDelete())
        return;
    deleteContacts({m_currentContact.dataId});
}

void ContactInfoForm::slotToolButtonContactFormMenuDeleteClicked()
{
    // Works on the table selection, not on m_currentContact.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showNotice("msg_title_tip", "msgTitleTip", "msg_content_selectRecord", "msgContentSelectRecord", 2);
        return;
    }
    if (!confirmDelete())
        return;
    QStringList ids;
    for (const QModelIndex &index : rows) {
        const QString id = contactAt(m_model, index.row()).dataId;
        // A row selected twice adds its id only once.
        if (!ids.contains(id))
            ids.append(id);
    }
    deleteContacts(ids);
}

void ContactInfoForm::deleteContacts(const QStringList &dataIds)
{
    // The outcome arrives in contactsRemoved.
    m_book->remove(m_currentAccount, dataIds);
}

void ContactInfoForm::contactsRemoved(const QString &account, const QStringList &dataIds, const OperationResult &result)
{
    if (account != m_currentAccount)
        return;
    if (!result) {
        qCDebug(lcContacts) << result.message;
        showNotice("msg_title_error", "msgTitleError", "msg_content_deleteContactFailed", "msgContentDeleteContactFailed", 3);
        return;
    }
    // The detail copy is forgotten only when it was among the deleted ids.
    if (dataIds.contains(m_currentContact.dataId))
        m_currentContact = Contact();
    // The page goes back to empty after any successful deletion.
    showPage(PageNull);
    refreshTable();
}

void ContactInfoForm::slotToolButtonContactFormMenuAddNewContactClicked()
{
    if (m_currentAccount.isEmpty() || !ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    auto *dialog = new NewContact(m_currentAccount, this);
    if (dialog->exec() == QDialog::Accepted)
        requestContactList();
}

void ContactInfoForm::slotToolButtonContactFormMenuWriteMailClicked()
{
    QSqlRecord record;
    // The receiver is prefilled only while a contact page shows and the contact has an address;
    // otherwise the record is empty and the mail starts blank.
    if (m_pages->currentIndex() != PageNull && !m_currentContact.friendMail.isEmpty()) {
        record.append(QSqlField(QStringLiteral("receiver"), QMetaType(QMetaType::QString)));
        record.setValue(QStringLiteral("receiver"), m_currentContact.friendMail);
    }
    // The compose window opens as a top-level window with no parent.
    auto *window = new WriteMail(record, WriteMail::NewMail, m_currentAccount);
    window->show();
    m_lastCompose = window;
}

void ContactInfoForm::slotPushButtonPageDetailedAllMailClicked()
{
    // Sends the address shown on the detail page as the filter.
    Q_EMIT signalGetAllMailByFillter(m_labelMail->text());
}

// ---- menus -------------------------------------------------------------------

void ContactInfoForm::slotTableViewCustomContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_table->indexAt(pos);
    // A menu opens only over a row.
    if (!index.isValid())
        return;
    QMenu *menu = newMenu(this, 160, 86);
    menu->addAction(Language::pair("contact_action_write", "contactActionWrite"), this,
                    &ContactInfoForm::slotToolButtonContactFormMenuWriteMailClicked);
    menu->addAction(Language::pair("contact_action_delete", "contactActionDelete"), this,
                    &ContactInfoForm::slotToolButtonContactFormMenuDeleteClicked);
    // exec blocks until the menu closes, so deleting it right after is allowed.
    menu->exec(QCursor::pos());
    delete menu;
}

void ContactInfoForm::slotTreeWidgetCustomContextMenuRequested(const QPoint &pos)
{
    // Only over an account item.
    if (!m_tree->itemAt(pos))
        return;
    QMenu *menu = newMenu(this, 160, 86);
    menu->addAction(Language::pair("contact_action_new", "contactActionNew"), this,
                    &ContactInfoForm::slotToolButtonContactFormMenuAddNewContactClicked);
    menu->addAction(Language::pair("contact_action_write", "contactActionWrite"), this,
                    &ContactInfoForm::slotToolButtonContactFormMenuWriteMailClicked);
    menu->exec(QCursor::pos());
    delete menu;
}

void ContactInfoForm::slotLineEditCustomContextMenuRequested(const QPoint &)
{
    // One handler serves all three line edits; sender() tells which one asked.
    if (auto *edit = qobject_cast<QLineEdit *>(sender()))
        LineEditMenu::showLineEditMenu(edit);
}

void ContactInfoForm::buildExternMenu()
{
    m_menuExtern = newMenu(this, 160, 264);
    QMenu *languages = m_menuExtern->addMenu(Language::pair("mail_action_changeLanguage", "mailActionChangeLanguage"));
    languages->setStyleSheet(QString::fromLatin1(MenuStyle));
    QAction *en = languages->addAction(Language::pair("mail_action_languageSubMenuEN", "mailActionLanguageSubMenuEN"),
                                       this, &ContactInfoForm::slotActionLanguageSubMenuEN);
    QAction *ch = languages->addAction(Language::pair("mail_action_languageSubMenuCH", "mailActionLanguageSubMenuCH"),
                                       this, &ContactInfoForm::slotActionLanguageSubMenuCH);
    QAction *tc = languages->addAction(Language::pair("mail_action_languageSubMenuTC", "mailActionLanguageSubMenuTC"),
                                       this, &ContactInfoForm::slotActionLanguageSubMenuTC);
    // The mark follows the stored choice each time the menu opens.
    connect(m_menuExtern, &QMenu::aboutToShow, this, [this, en, ch, tc] {
        m_languageSettings.sync();
        const QString active = m_languageSettings.value(QString::fromLatin1(Language::ActiveLangKey)).toString();
        const QIcon mark(QStringLiteral("Skin/tervalin_tck_gouxuan.png"));
        // The tick goes to the action whose code ends the stored value; none is ticked when
        // nothing matches.
        for (const auto &[action, code] : {std::pair{en, "_EN"}, std::pair{ch, "_CH"}, std::pair{tc, "_TC"}})
            action->setIcon(active.endsWith(QLatin1String(code)) ? mark : QIcon());
    });
    m_menuExtern->addSeparator();
    m_menuExtern->addAction(Language::pair("contact_action_manage", "contactActionManage"), this,
                            [this] { openSystemSetting(SystemSetting::AccountPage); });
    m_menuExtern->addSeparator();
    m_menuExtern->addAction(Language::pair("contact_action_setting", "contactActionSetting"), this,
                            [this] { openSystemSetting(SystemSetting::GeneralPage); });
    m_menuExtern->addSeparator();
    m_menuExtern->addAction(Language::pair("contact_action_help", "contactActionHelp"), this,
                            &ContactInfoForm::slotMenuExternActionHelp);
    m_menuExtern->addAction(Language::pair("contact_action_about", "contactActionAbout"), this,
                            &ContactInfoForm::slotMenuExternActionAbout);
    m_menuExtern->addSeparator();
    m_menuExtern->addAction(Language::pair("contact_action_quit", "contactActionQuit"), this,
                            &ContactInfoForm::signalQuitProgram);
    // The button opens the menu itself; the added style hides the drop-down arrow.
    m_buttonMenu->setMenu(m_menuExtern);
    m_buttonMenu->setStyleSheet(m_buttonMenu->styleSheet() + QStringLiteral("QPushButton::menu-indicator{image:none;width:0px;}"));
}

void ContactInfoForm::openSystemSetting(int page)
{
    // The dialog opens on the current account's row, or on row 0 when no item is current; qMax
    // turns the -1 of an unknown item into 0.
    const int row = m_tree->currentItem() ? m_tree->indexOfTopLevelItem(m_tree->currentItem()) : 0;
    auto *dialog = new SystemSetting(page, qMax(0, row), SystemSetting::IdentityPage);
    // Account changes made in the dialog rebuild the tree and reach the mail window.
    connect(dialog, &SystemSetting::msgUserAccountNumChangedSignal, this,
            &ContactInfoForm::slotUpdateTreeWidgetContactFormMailAccount);
    dialog->show();
}

void ContactInfoForm::slotMenuExternActionHelp()
{
    QDesktopServices::openUrl(HelpPage::url());
}

void ContactInfoForm::slotMenuExternActionAbout()
{
    auto *about = new About;
    // The about box frees itself when closed.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
}

void ContactInfoForm::languageRequested(const QString &suffix)
{
    m_languageSettings.sync();
    // An empty answer means nothing is to change, and then no notice is shown.
    const QString pending = Language::languageRequest(suffix, m_languageSettings);
    if (pending.isEmpty())
        return;
    showNotice("msg_title_tip", "msgTitleTip", "msg_content_languageChangeSuccess", "msgContentLanguageChangeSuccess", 2);
    // Held until closeEvent writes it.
    m_pendingLanguage = pending;
}

void ContactInfoForm::slotActionLanguageSubMenuEN()
{
    languageRequested(QStringLiteral("EN"));
}

void ContactInfoForm::slotActionLanguageSubMenuCH()
{
    languageRequested(QStringLiteral("CH"));
}

void ContactInfoForm::slotActionLanguageSubMenuTC()
{
    languageRequested(QStringLiteral("TC"));
}

// ---- frame -------------------------------------------------------------------

void ContactInfoForm::slotPushButtonMainWindowMinimizeClicked()
{
    Q_EMIT signalMainWindowMinimizeButtonClicked();
}

void ContactInfoForm::slotPushButtonMainWindowMaximizeClicked()
{
    Q_EMIT signalMainWindowMaximizeButtonClicked();
}

void ContactInfoForm::slotPushButtonMainWindowCloseClicked()
{
    Q_EMIT signalQuitMailClient();
}

void ContactInfoForm::slotPushButtonMainWindowMailClicked()
{
    Q_EMIT signalMainWindowMailButtonClicked();
}

void ContactInfoForm::slotContactInfoFormMaximized(bool restored)
{
    const QString picture = restored ? QStringLiteral("magnify") : QStringLiteral("maximum");
    // A restored window shows the "magnify" pictures, e.g. Skin/tervalin_magnify1.png normally and
    // Skin/tervalin_magnify2.png on hover or press.
    m_buttonMaximize->setStyleSheet(QStringLiteral("QPushButton{border-image:url(Skin/tervalin_%101.png);}"
                                                   "QPushButton:hover,QPushButton:pressed{border-image:url(Skin/tervalin_%102.png);}")
                                        .arg(picture));
}

void ContactInfoForm::closeEvent(QCloseEvent *event)
{
    // The geometry is saved on every close.
    QSettings(QStringLiteral("Mail Client"), QStringLiteral("option.ini"))
        .setValue(QStringLiteral("contactInfoWindow/geometry"), saveGeometry());
    // A chosen language is written to the language file only now, and synced at once.
    if (!m_pendingLanguage.isEmpty()) {
        m_languageSettings.setValue(QString::fromLatin1(Language::ActiveLangKey), m_pendingLanguage);
        m_languageSettings.sync();
    }
    event->accept();
}

/*
 * Declares the contacts page widget, which holds an account tree, a contact table fed by a
 * QSqlQueryModel, a search field, a stacked pane of empty, detail and edit pages, and a
 * ContactKeyState panel. Public slots take the user's clicks, menu choices and context-menu
 * requests. Three private handlers take ContactBook's outcomes for reloading the list, updating a
 * contact and removing contacts, each given the account it ran for and an OperationResult. Signals
 * let the main window react to the window buttons, to mail filtering and to the two kinds of
 * quitting.
 */
#pragma once

#include "compose/ui/WriteMail.h"
#include "contacts/ContactBook.h"

#include <QPointer>
#include <QSettings>
#include <QWidget>

class ContactKeyState;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QSqlQueryModel;
class QStackedWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
namespace Ui { class ContactInfoForm; }

// The contacts page of the main window: the accounts, the chosen account's
// contacts as the secure mail service keeps them (cached in the account's
// database and read again from the service on every choice), and a contact's
// detail and edit pages.
class ContactInfoForm : public QWidget
{
    Q_OBJECT

public:
    // The three states of the right-hand pane, chosen through showPage; PageNull is the pane with
    // nothing selected.
    enum Page { PageNull = 0, PageDetailed = 1, PageEdit = 2 };

    explicit ContactInfoForm(QWidget *parent = nullptr);
    ~ContactInfoForm() override;

    QString currentAccount() const { return m_currentAccount; }
    Contact currentContact() const { return m_currentContact; }
    QString pendingLanguage() const { return m_pendingLanguage; }
    // The model the contact table reads; callers get the pointer, not a copy, so changing it
    // changes what the table shows.
    QSqlQueryModel *contactModel() const { return m_model; }
    ContactBook *contactBook() const { return m_book; }
    QMenu *externMenu() const { return m_menuExtern; }
    // The compose window opened last by "write mail".
    WriteMail *lastComposeWindow() const { return m_lastCompose; }

Q_SIGNALS:
    void signalUpdateMailInfoFormUserAccountList(int added);
    void signalGetAllMailByFillter(const QString &text);
    // The close button: the main window follows the close option.
    void signalQuitMailClient();
    // The menu's Quit: the program ends.
    void signalQuitProgram();
    void signalMainWindowMailButtonClicked();
    void signalMainWindowMinimizeButtonClicked();
    void signalMainWindowMaximizeButtonClicked();

public Q_SLOTS:
    void slotTreeWidgetContactFormMailAccountItemClicked(QTreeWidgetItem *item, int column);
    void slotTreeWidgetItemClicked();
    void slotUpdateTreeWidgetContactFormMailAccount(int added);
    void slotUpdateTreeWidgetContactFormMailAccountNoSignal();
    void slotLineEditSearchContactTextChanged(const QString &text);
    void slotTableViewContactFormContactListItemClicked(const QModelIndex &index);
    void slotPushButtonPageDetailedInfoEditClicked();
    void slotPushButtonPageEditPortraitClicked();
    void slotPushButtonPageEditSaveClicked();
    void slotPushButtonPageEditCancelClicked();
    void slotPushButtonPageEditDeleteClicked();
    void slotToolButtonContactFormMenuDeleteClicked();
    void slotToolButtonContactFormMenuAddNewContactClicked();
    void slotToolButtonContactFormMenuWriteMailClicked();
    void slotPushButtonPageDetailedAllMailClicked();
    void slotTableViewCustomContextMenuRequested(const QPoint &pos);
    void slotTreeWidgetCustomContextMenuRequested(const QPoint &pos);
    void slotLineEditCustomContextMenuRequested(const QPoint &pos);
    void slotMenuExternActionHelp();
    void openSystemSetting(int page);
    void slotMenuExternActionAbout();
    void slotActionLanguageSubMenuEN();
    void slotActionLanguageSubMenuCH();
    void slotActionLanguageSubMenuTC();
    void slotPushButtonMainWindowMinimizeClicked();
    void slotPushButtonMainWindowMaximizeClicked();
    void slotPushButtonMainWindowCloseClicked();
    void slotPushButtonMainWindowMailClicked();
    void slotContactInfoFormMaximized(bool restored);

protected:
    // Overridden so closing the page can be handled by the form instead of only by QWidget's
    // default.
    void closeEvent(QCloseEvent *event) override;

private:
    void fillAccountTree();
    void requestContactList();
    void refreshTable();
    void showContactDetail();
    void showPage(Page page);
    // Takes the service's data ids, so one call can remove several selected contacts as well as a
    // single one.
    void deleteContacts(const QStringList &dataIds);
    // The three language slots differ only in the suffix they hand to this.
    void languageRequested(const QString &suffix);
    void buildExternMenu();
    void showNotice(const char *title, const char *titleDis, const char *text, const char *textDis, int iconKind);
    bool confirmDelete();
    void setLogos();

    // Each handler receives the account the operation ran for along with its result, so a reply
    // can be told apart from the account now in m_currentAccount.
    void contactListReloaded(const QString &account, const OperationResult &result);
    void contactUpdated(const QString &account, const Contact &contact, const OperationResult &result);
    void contactsRemoved(const QString &account, const QStringList &dataIds, const OperationResult &result);

    Ui::ContactInfoForm *m_ui;
    QSettings m_languageSettings;
    ContactBook *m_book = nullptr;
    QSqlQueryModel *m_model = nullptr;
    QMenu *m_menuExtern = nullptr;

    // The account chosen in the tree; the contact list, searches and edits all work within it.
    QString m_currentAccount;
    Contact m_currentContact;
    // Path of the portrait picked on the edit page.
    QString m_portraitPath;
    QString m_pendingLanguage;
    // QPointer turns null once the compose window is destroyed, so lastComposeWindow() can return
    // nullptr even after a window was opened.
    QPointer<WriteMail> m_lastCompose;

    QTreeWidget *m_tree = nullptr;
    QTableView *m_table = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_labelNull = nullptr;
    QLabel *m_labelName = nullptr;
    QLabel *m_labelMail = nullptr;
    // ContactKeyState reads the key state itself from the account database through showFor, so it
    // needs only the account and the contact's address.
    ContactKeyState *m_keyState = nullptr;
    QLineEdit *m_editName = nullptr;
    QLineEdit *m_editMail = nullptr;
    QPushButton *m_buttonDetailedPortrait = nullptr;
    QPushButton *m_buttonEditPortrait = nullptr;
    QPushButton *m_buttonSave = nullptr;
    QPushButton *m_buttonMaximize = nullptr;
    QPushButton *m_buttonMenu = nullptr;
};

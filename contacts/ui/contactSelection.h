#pragma once

#include "app/ui/FramelessDialog.h"
#include "contacts/ContactBook.h"

#include <QStringList>

class QListWidget;
class QModelIndex;
class QSqlQueryModel;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
namespace Ui { class contactSelection; }

// The address picker of the compose window: an account's contacts from the
// secure mail service, from which the user picks addresses into a list the
// caller owns. The caller looks at the list only when the dialog was
// accepted.
class contactSelection : public FramelessDialog
{
    Q_OBJECT

public:
    contactSelection(QStringList &chosenAddresses, const QString &caption, QWidget *parent = nullptr);
    ~contactSelection() override;

    QString currentAccount() const { return m_currentAccount; }
    QSqlQueryModel *pickerModel() const { return m_model; }
    ContactBook *contactBook() const { return m_book; }

public Q_SLOTS:
    void slotTreeWidgetUserAccountItemClicked(QTreeWidgetItem *item, int column);
    void slotTableViewContactInfoItemClicked(const QModelIndex &index);
    void slotPushButtonToContactClicked();
    void slotPushButtonFromContactClicked();
    void slotPushButtonConfirmClicked();
    void slotPushButtonCancelClicked();

private:
    void contactListReloaded(const QString &account, const OperationResult &result);
    void refreshTable();
    void rebuildList();

    Ui::contactSelection *m_ui;
    QStringList &m_chosen;
    QString m_currentAccount;
    Contact m_currentContact;
    ContactBook *m_book = nullptr;
    QSqlQueryModel *m_model = nullptr;
    QTreeWidget *m_tree = nullptr;
    QTableView *m_table = nullptr;
    QListWidget *m_list = nullptr;
};

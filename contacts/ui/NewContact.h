#pragma once

#include "app/ui/FramelessDialog.h"
#include "app/OperationResult.h"

class ContactBook;
class AddressCompleter;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
namespace Ui { class NewContact; }

// Adds one contact to an account's address book on the secure mail
// service. Accepted once the service took it; a refusal keeps the dialog
// open with what was typed. The opener reloads its list afterwards.
class NewContact : public FramelessDialog
{
    Q_OBJECT

public:
    NewContact(const QString &ownerAccount, QWidget *parent = nullptr);
    ~NewContact() override;

    QString portraitPath() const { return m_portraitPath; }

public Q_SLOTS:
    void slotPushButtonNewContactPortraitClicked();
    void slotPushButtonNewContactSaveClicked();
    void slotPushButtonNewContactCancelClicked();

private:
    void added(const QString &account, const QString &dataId, const OperationResult &result);

    Ui::NewContact *m_ui;
    QString m_ownerAccount;
    QString m_portraitPath;
    ContactBook *m_book = nullptr;
    AddressCompleter *m_addressCompleter = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_mail = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_portrait = nullptr;
};

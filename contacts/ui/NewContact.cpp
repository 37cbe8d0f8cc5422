/*
 * Dialog that collects a name and a mail address for the owner account given at construction and
 * adds them through its own ContactBook. It finds the form's widgets by object name after setupUi,
 * so those names must match the form. Save checks both fields, disables itself and calls
 * ContactBook::add. The outcome comes back through signalAdded to added, which re-enables Save and
 * either accepts the dialog or shows an error while keeping what was typed. A chosen portrait is
 * only shown on its button and kept for portraitPath().
 */
#include "contacts/ui/NewContact.h"
#include "app/ClientEnvironment.h"
#include "app/LogCategories.h"

#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "accounts/ui/AddressCompleter.h"
#include "contacts/ContactBook.h"
#include "ui_NewContact.h"

#include <QDebug>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

NewContact::NewContact(const QString &ownerAccount, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::NewContact)
    , m_ownerAccount(ownerAccount)
{
    m_ui->setupUi(this);
    setWindowTitle(Language::pair("newContact_title", "newContactTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // With WA_DeleteOnClose the dialog is deleted once it is closed, accepted or rejected, so the
    // opener must read portraitPath() before then.
    setAttribute(Qt::WA_DeleteOnClose);
    findChild<QLabel *>(QStringLiteral("labelNewContactTitle"))->setText(windowTitle());

    m_book = new ContactBook(ClientEnvironment::fromConfig(), this);
    m_name = findChild<QLineEdit *>(QStringLiteral("lineEditNewContactUserName"));
    m_mail = findChild<QLineEdit *>(QStringLiteral("lineEditNewContactMailAddress"));
    m_save = findChild<QPushButton *>(QStringLiteral("pushButtonNewContactSave"));
    m_portrait = findChild<QPushButton *>(QStringLiteral("pushButtonNewContactPortrait"));
    m_portrait->setIcon(QIcon(QStringLiteral("Skin/tervalin_lxr_mrtx01.png")));

    m_addressCompleter = new AddressCompleter(m_mail, {}, ConfigSettings::completionDomains(), this);
    m_addressCompleter->setSingleAddress(true);
    connect(m_portrait, &QPushButton::clicked, this, &NewContact::slotPushButtonNewContactPortraitClicked);
    connect(m_save, &QPushButton::clicked, this, &NewContact::slotPushButtonNewContactSaveClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonNewContactCancel")), &QPushButton::clicked, this,
            &NewContact::slotPushButtonNewContactCancelClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonNewContactClose")), &QPushButton::clicked, this,
            &QWidget::close);
    connect(m_book, &ContactBook::signalAdded, this, &NewContact::added);
}

NewContact::~NewContact()
{
    delete m_ui;
}

void NewContact::slotPushButtonNewContactPortraitClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif)"));
    // An empty path means the file dialog was cancelled, so the earlier choice and icon stay.
    if (path.isEmpty())
        return;
    m_portraitPath = path;
    m_portrait->setIcon(QIcon(path));
}

void NewContact::slotPushButtonNewContactCancelClicked()
{
    reject();
}

void NewContact::slotPushButtonNewContactSaveClicked()
{
    // Both fields must hold more than blanks: a name of only spaces trims to empty and is refused
    // here.
    if (m_name->text().trimmed().isEmpty() || m_mail->text().trimmed().isEmpty()) {
        auto *box = new MsgBox(Language::pair("msg_title_error", "msgTitleError"),
                               Language::pair("msg_content_accountOrMailError", "msgContentAccountOrMailError"), 3, true);
        box->show();
        return;
    }
    // Save stays disabled until added runs, so repeated clicks cannot start a second add for the
    // same input.
    m_save->setEnabled(false);
    m_book->add(m_ownerAccount, m_mail->text().trimmed(), m_name->text(), QStringLiteral("1"));
}

void NewContact::added(const QString &, const QString &, const OperationResult &result)
{
    m_save->setEnabled(true);
    if (result) {
        accept();
        return;
    }
    // On failure the result's message goes only to the contacts log, and the user sees a generic
    // error. The fields keep their text so Save can be pressed again.
    qCDebug(lcContacts) << result.message;
    auto *box = new MsgBox(Language::pair("msg_title_error", "msgTitleError"),
                           Language::pair("msg_content_saveContactFailed", "msgContentSaveContactFailed"), 3, true);
    box->show();
}

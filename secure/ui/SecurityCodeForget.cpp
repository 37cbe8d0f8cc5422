/*
 * The reset variant of the proof dialog. It builds its own form and hands the named stack to the
 * shared base, which wires the flow and both pages. It then only sets the reset wording and reacts
 * to the StoreCode answer that the base passes on through codeStored().
 */
#include "secure/ui/SecurityCodeForget.h"

#include "app/Language.h"
#include "secure/ui/SecurityCodeWords.h"
#include "ui_SecurityCodeForget.h"

#include <QLineEdit>

SecurityCodeForget::SecurityCodeForget(const QString &account, QWidget *parent)
    : SecurityCodeProofDialog(account, true, parent)
    , m_ui(new Ui::SecurityCodeForget)
{
    m_ui->setupUi(this);
    // This must come after setupUi(), because bindForm() finds the children by name and gets null
    // before the form exists.
    bindForm("stackedWidgetSecurityCodeForget");
    setWindowTitle(Language::pair("securityCodeForget_title", "securityCodeForgetTitle"));
    m_lineEditBindingAccount->setPlaceholderText(
        Language::pair("securityCodeForget_lineEdit_bindingAccount", "securityCodeForgetLineEditBindingAccount"));
    m_lineEditVerificationCode->setPlaceholderText(
        Language::pair("securityCodeForget_lineEdit_verificationCode", "securityCodeForgetLineEditVerificationCode"));
}

SecurityCodeForget::~SecurityCodeForget()
{
    delete m_ui;
}

void SecurityCodeForget::slotSendHttpRequestForSettingSecurityCode(const OperationResult &result)
{
    // A refused store keeps the dialog open on page 1 so Save can be tried again.
    if (!result) {
        showSecondTip(SecurityCodeWords::refusalText(*m_flow, "msg_content_newSecurityCodeSettingFailed",
                                                     "msgContentNewSecurityCodeSettingFailed"));
        return;
    }
    accept();
}

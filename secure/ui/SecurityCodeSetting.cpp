/*
 * The first-binding variant of the proof dialog. It sets up its own form, lets the base wire the
 * named stack and the flow, and handles the StoreCode answer that the base passes on through
 * codeStored().
 */
#include "secure/ui/SecurityCodeSetting.h"

#include "app/Language.h"
#include "secure/ui/SecurityCodeWords.h"
#include "ui_SecurityCodeSetting.h"

#include <QLineEdit>

SecurityCodeSetting::SecurityCodeSetting(const QString &account, QWidget *parent)
    : SecurityCodeProofDialog(account, false, parent)
    , m_ui(new Ui::SecurityCodeSetting)
{
    m_ui->setupUi(this);
    // This comes after setupUi(), since bindForm() finds the children by name.
    bindForm("stackedWidgetSecurityCodeSetting");
    setWindowTitle(Language::pair("securityCodeSet_title", "securityCodeSetTitle"));
    m_lineEditBindingAccount->setPlaceholderText(
        Language::pair("securityCodeSet_lineEdit_bindingAccount", "securityCodeSetLineEditBindingAccount"));
    m_lineEditVerificationCode->setPlaceholderText(
        Language::pair("securityCodeSet_lineEdit_verificationCode", "securityCodeSetLineEditVerificationCode"));
}

SecurityCodeSetting::~SecurityCodeSetting()
{
    delete m_ui;
}

void SecurityCodeSetting::slotSettingSecurityCodeResponse(const OperationResult &result)
{
    // A refusal keeps page 1 open so the user can press Save again.
    if (!result) {
        showSecondTip(SecurityCodeWords::refusalText(*m_flow, "msg_content_modifyFailed", "msgContentModifyFailed"));
        return;
    }
    accept();
}

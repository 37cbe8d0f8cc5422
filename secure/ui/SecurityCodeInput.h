#pragma once

#include "app/ui/FramelessDialog.h"
#include "app/OperationResult.h"
#include "secure/SecurityCodeFlow.h"

class QLineEdit;
class QPushButton;
class QToolButton;
namespace Ui { class SecurityCodeInput; }

// Asks for the account's security code and has the service check it.
// Accepted when the service confirmed it; rejected when closed or when
// "Forget?" is pressed. The local count of tries ("securitytimes") follows
// the service's own: it never promises more tries than the service allows,
// and the service's block is explained with its wait.
class SecurityCodeInput : public FramelessDialog
{
    Q_OBJECT

public:
    explicit SecurityCodeInput(const QString &account, QWidget *parent = nullptr);
    ~SecurityCodeInput() override;

    QPushButton *forgetButton() const { return m_pushButtonSecurityCodeForget; }
    bool isRetrieveMode() const { return m_retrieveMode; }

Q_SIGNALS:
    // The user asked to reset the code after running out of tries.
    void signalEnterSystemSettingSecurityForget();

public Q_SLOTS:
    void slotPushButtonSecurityCodeConfirmClicked();
    void slotPushButtonSecurityCodeForgetClicked();
    void slotValidatingSecurityCodeResponse(const OperationResult &result);
    void slotLineEditSecurityCodeTextEdited(const QString &text);
    void slotEnterSystemSettingSecurityForget();

private:
    void showTip(const QString &text);
    void enterRetrieveMode(const QString &text);

    Ui::SecurityCodeInput *m_ui;
    QString m_account;
    SecurityCodeFlow *m_flow = nullptr;
    bool m_retrieveMode = false;

    QLineEdit *m_lineEditSecurityCode = nullptr;
    QPushButton *m_pushButtonSecurityCodeConfirm = nullptr;
    QPushButton *m_pushButtonSecurityCodeForget = nullptr;
    QToolButton *m_toolButtonWrongTip = nullptr;
    QPushButton *m_pushButtonClose = nullptr;
};

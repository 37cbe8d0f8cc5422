#pragma once

#include "app/ui/FramelessDialog.h"
#include "app/OperationResult.h"
#include "secure/SecurityCodeFlow.h"

#include <QString>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class VerificationCountdown;

// The two-page dialog that proves the binding account with a mailed (or
// texted) verification code and then stores a new security code: page 0
// binding account and verification code, page 1 the new code twice.
// `SecurityCodeSetting` binds a first account, `SecurityCodeForget` proves
// the stored one to reset a forgotten code. Accepted once the service
// stored the new code; rejected when closed.
class SecurityCodeProofDialog : public FramelessDialog
{
    Q_OBJECT

public:
    ~SecurityCodeProofDialog() override;

    QString account() const { return m_account; }

public Q_SLOTS:
    void slotPushButtonSendClicked();
    void slotPushButtonNextClicked();
    void slotPushButtonSaveClicked();
    void slotGettingVerificationCodeResponse(const OperationResult &result);
    void slotCheckVerificationCodeResponse(const OperationResult &result);
    void slotLineEditPageFirstTextChanged();
    void slotLineEditSecurityCodeTextChanged();
    void slotSendValidationCodeTimeOut();

protected:
    // `reset` false: bind the typed account; true: prove the stored one.
    SecurityCodeProofDialog(const QString &account, bool reset, QWidget *parent);
    // Finds the children of the form set up on this dialog, by name.
    void bindForm(const char *stackName);
    virtual void codeStored(const OperationResult &result) = 0;

    void showFirstTip(const QString &text);
    void showSecondTip(const QString &text);

    QString m_account;
    bool m_reset = false;
    SecurityCodeFlow *m_flow = nullptr;
    VerificationCountdown *m_countdown = nullptr;

    QStackedWidget *m_stack = nullptr;
    QLineEdit *m_lineEditBindingAccount = nullptr;
    QLineEdit *m_lineEditVerificationCode = nullptr;
    QPushButton *m_pushButtonSend = nullptr;
    QToolButton *m_toolButtonPageFirstTip = nullptr;
    QPushButton *m_pushButtonNext = nullptr;
    QLineEdit *m_lineEditNew = nullptr;
    QLineEdit *m_lineEditNewAgain = nullptr;
    QToolButton *m_toolButtonPageSecondTip = nullptr;
    QPushButton *m_pushButtonSave = nullptr;
    QPushButton *m_pushButtonClose = nullptr;

private:
    void answered(SecurityCodeFlow::Step step, const OperationResult &result);
    void setBusy(bool busy);
};

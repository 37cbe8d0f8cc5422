#pragma once

#include "secure/ui/SecurityCodeProofDialog.h"

namespace Ui { class SecurityCodeForget; }

// Resets a forgotten security code: proves the stored binding account with
// its verification code, then stores the new code and gives back every try.
class SecurityCodeForget : public SecurityCodeProofDialog
{
    Q_OBJECT

public:
    explicit SecurityCodeForget(const QString &account, QWidget *parent = nullptr);
    ~SecurityCodeForget() override;

public Q_SLOTS:
    void slotSendHttpRequestForSettingSecurityCode(const OperationResult &result);

protected:
    void codeStored(const OperationResult &result) override { slotSendHttpRequestForSettingSecurityCode(result); }

private:
    Ui::SecurityCodeForget *m_ui;
};

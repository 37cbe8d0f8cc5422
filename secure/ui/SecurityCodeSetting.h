#pragma once

#include "secure/ui/SecurityCodeProofDialog.h"

namespace Ui { class SecurityCodeSetting; }

// Sets a first security code: binds the typed account with its
// verification code, then stores the code ("havesetseccode" follows).
class SecurityCodeSetting : public SecurityCodeProofDialog
{
    Q_OBJECT

public:
    explicit SecurityCodeSetting(const QString &account, QWidget *parent = nullptr);
    ~SecurityCodeSetting() override;

public Q_SLOTS:
    void slotSettingSecurityCodeResponse(const OperationResult &result);

protected:
    void codeStored(const OperationResult &result) override { slotSettingSecurityCodeResponse(result); }

private:
    Ui::SecurityCodeSetting *m_ui;
};

#pragma once

#include "app/ui/FramelessDialog.h"
#include "app/OperationResult.h"
#include "secure/SecurityCodeFlow.h"

#include <QPointer>
#include <QSettings>

class MsgBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QToolButton;
class VerificationCountdown;
class getUserAccountInfo;
class loginDlg;
namespace Ui { class SystemSetting; }

// The settings dialog: the general options of "config.ini" and, per
// account, its identity, its servers and its security code. Apply saves
// the general, identity and server pages field by field: a refused field
// (an interval outside 5..120) keeps its stored value and the rest is
// saved. A security page takes part only when one of its fields has text;
// it is checked first and, when it refuses, nothing is saved and the page
// is shown with its tip. OK closes only once everything was taken, after
// a running security step was granted. It also adds and removes accounts.
// Deleted when closed; its notices outlive it.
class SystemSetting : public FramelessDialog
{
    Q_OBJECT

public:
    enum Page { GeneralPage = 0, AccountPage = 1 };
    enum AccountSubPage { IdentityPage = 0, ServerPage = 1, SecurityPage = 2 };
    enum SecuritySubPage { SecuritySet = 0, SecurityView = 1, SecurityModify = 2, SecurityForget = 3 };
    // What Apply did: all taken, something refused (shown), or a security
    // step still waiting for the service.
    enum ApplyOutcome { Applied, Refused, Pending };
    // Minutes between automatic checks the identity page takes.
    static constexpr int MinInterval = 5;
    static constexpr int MaxInterval = 120;

    SystemSetting(int page, int accountRow, int accountSubPage, QWidget *parent = nullptr);
    ~SystemSetting() override;

    QString currentAccount() const { return m_currentAccount; }

Q_SIGNALS:
    // 1 after an account was added, 0 after one was removed.
    void msgUserAccountNumChangedSignal(int added);
    // A security-code step was answered (granted or not).
    void signalSecurityStepAnswered(SecurityCodeFlow::Step step, bool granted);

public Q_SLOTS:
    void slotToolButtonSystemSettingGeneralClicked();
    void slotToolButtonSystemSettingAccountClicked();
    void slotPushButtonSystemSettingAccountSetClicked();
    void slotPushButtonSystemSettingAccountServerClicked();
    void slotPushButtonSystemSettingAccountSecurityClicked();
    void slotListWidgetAccountNameItemClicked(QListWidgetItem *item);
    void slotEnablePushButtonSystemSettingApply();
    void slotPushButtonSystemSettingApplyClicked();
    void slotPushButtonSystemSettingConfirmClicked();
    void slotPushButtonSystemSettingCancelClicked();
    void slotPushButtonSystemSettingAddAccountClicked();
    void slotPushButtonSystemSettingDeleteAccountClicked();
    void slotPushButtonSystemSettingMaximizeClicked();

    void slotPushButtonPageAccountSecuritySetSendClicked();
    void slotPushButtonPageAccountSecuritySetOKClicked();
    void slotPushButtonPageAccountSecurityViewModifyClicked();
    void slotPushButtonPageAccountSecurityModifyOKClicked();
    void slotPushButtonPageAccountSecurityModifyForgetClicked();
    void slotPushButtonPageAccountSecurityModifyBackClicked();
    void slotPushButtonPageAccountSecurityForgetSendClicked();
    void slotPushButtonPageAccountSecurityForgetOKClicked();
    void slotPushButtonPageAccountSecurityForgetBackClicked();
    void slotCheckOldSecurityCodeResponse(const OperationResult &result);
    void slotSendHttpRequestForSettingSecurityCode(const OperationResult &result);
    void slotGettingVerificationCodeResponse(const OperationResult &result);
    void slotCheckVerificationCodeResponse(const OperationResult &result);
    void slotChangeSecurityTimes();
    void slotSendValidationCodeTimeOut();
    void slotLineEditPageAccountSecurityModifyOldTextChanged();
    void slotLineEditPageAccountSecuritySetAccountTextChanged();
    void slotLineEditPageAccountSecuritySetSecurityCodeTextChanged();
    void slotLineEditPageAccountSecurityForgetAccountTextChanged();
    void slotLineEditPageAccountSecurityForgetSecurityTextChanged();

protected:
    // The form is laid out for its design size; a larger window (maximised)
    // stretches the frame and the page area and keeps the buttons at the
    // right and bottom edges.
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Anchor
    {
        QWidget *widget;
        QRect design;
        bool followRight;
        bool followBottom;
        bool growWidth;
        bool growHeight;
    };
    QList<Anchor> m_anchors;
    QSize m_designSize;
    void findChildren();
    void setUpFields();
    void loadGeneral();
    void fillAccountList();
    void loadAccount(const QString &address);
    void clearAccountFields();
    void showSecurityHome();
    void clearSecurityFields();
    bool securityTakesPart() const;
    bool validateSecurityPage();
    void showSecurityPage();
    ApplyOutcome apply();
    void saveGeneral();
    bool saveIdentity();
    void saveServer();
    void requestCode(QLineEdit *binding, QToolButton *tip, bool setPage);
    void answered(SecurityCodeFlow::Step step, const OperationResult &result);
    SecurityCodeFlow *flowForCurrentAccount();
    void showTip(QToolButton *tip, const QString &text);
    void showTip(QToolButton *tip, const char *key, const char *disambiguation);
    void notice(const char *key, const char *disambiguation);
    QToolButton *currentSecurityTip() const;

    Ui::SystemSetting *m_ui;
    getUserAccountInfo *m_accounts = nullptr;
    QSettings m_config;
    QString m_currentAccount;
    QString m_loadedInterval;
    SecurityCodeFlow *m_flow = nullptr;
    // OK was pressed while a security step waited: close once it is granted.
    bool m_closeWhenStored = false;
    VerificationCountdown *m_countdown = nullptr;
    // Which page the running verify or set-code step came from.
    int m_securityMode = SecuritySet;
    QPointer<MsgBox> m_msgBox;

    QStackedWidget *m_stackSettings = nullptr;
    QStackedWidget *m_stackAccount = nullptr;
    QStackedWidget *m_stackSecurity = nullptr;
    QListWidget *m_listAccounts = nullptr;
    QCheckBox *m_checkSetDefault = nullptr;
    QCheckBox *m_checkAutoStart = nullptr;
    QCheckBox *m_checkMinimize = nullptr;
    QCheckBox *m_checkClose = nullptr;
    QCheckBox *m_checkNewMessageTip = nullptr;
    QLineEdit *m_editAddress = nullptr;
    QLineEdit *m_editPassword = nullptr;
    QLineEdit *m_editDispName = nullptr;
    QLineEdit *m_editSendName = nullptr;
    QCheckBox *m_checkTime = nullptr;
    QLineEdit *m_editInterval = nullptr;
    // Says where the account's password is kept (keyring or account file).
    QLabel *m_labelPasswordPlace = nullptr;
    QLabel *m_labelMailType = nullptr;
    QLineEdit *m_editServerAccount = nullptr;
    QLineEdit *m_editRecServer = nullptr;
    QLineEdit *m_editRecPort = nullptr;
    QCheckBox *m_checkRecTls = nullptr;
    // The incoming caption: POP3 as designed, IMAP for an IMAP account.
    QLabel *m_labelRecServer = nullptr;
    QString m_pop3Caption;
    bool m_imapAccount = false;
    QLineEdit *m_editSendServer = nullptr;
    QLineEdit *m_editSendPort = nullptr;
    QCheckBox *m_checkSendTls = nullptr;
    // Plain sign-in allowed for this account's servers (config.ini), only
    // after the user confirmed the warning.
    QCheckBox *m_checkAllowPlain = nullptr;
    QLineEdit *m_setBinding = nullptr;
    QLineEdit *m_setCode = nullptr;
    QLineEdit *m_setFirst = nullptr;
    QLineEdit *m_setSecond = nullptr;
    QPushButton *m_setSend = nullptr;
    QToolButton *m_setTip = nullptr;
    QLineEdit *m_viewCode = nullptr;
    QLabel *m_viewBinding = nullptr;
    QLineEdit *m_modifyOld = nullptr;
    QLineEdit *m_modifyNew = nullptr;
    QLineEdit *m_modifyNewAgain = nullptr;
    QToolButton *m_modifyTip = nullptr;
    QLineEdit *m_forgetBinding = nullptr;
    QLineEdit *m_forgetCode = nullptr;
    QLineEdit *m_forgetNew = nullptr;
    QLineEdit *m_forgetNewAgain = nullptr;
    QPushButton *m_forgetSend = nullptr;
    QToolButton *m_forgetTip = nullptr;
    QPushButton *m_buttonApply = nullptr;
    QPushButton *m_buttonMaximize = nullptr;
};

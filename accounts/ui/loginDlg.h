#pragma once

#include "accounts/AccountSettings.h"
#include "accounts/AccountSetup.h"
#include "accounts/ServerDiscovery.h"
#include "app/ui/FramelessDialog.h"


class AddressCompleter;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
namespace Ui { class loginDlg; }

// Registers a mail account: derives the servers from the address (or takes
// them from the manual page, where the incoming server is a POP3 or an IMAP
// one), proves the login against the outgoing and the incoming server and
// only then creates the account. Accepted when an
// account was created. The tests run off the window's thread: the window
// stays live, and Cancel (or Escape, or the close button) ends a test in
// progress; with no test running they ask before leaving.
class loginDlg : public FramelessDialog
{
    Q_OBJECT

public:
    enum Page { HomePage = 0, ManualPage = 1, BoundPhonePage = 2 };
    // The rows of the manual page's server type.
    enum ServerType { Pop3Type = 0, ImapType = 1 };

    explicit loginDlg(QWidget *parent = nullptr);
    ~loginDlg() override;

    // A login test is running.
    bool isTesting() const;

public Q_SLOTS:
    void slotPushButtonHelpClicked();
    void slotPushButtonCloseClicked();
    void slotLineEditCustomContextMenuRequested(const QPoint &pos);
    void slotPushButtonPageLoginHomeCreateClicked();
    void slotPushButtonPageLoginHomeCancelClicked();
    void slotPushButtonPageLoginHomeManualSetClicked();
    void slotOnlineEditPageLoginHomeEmailAddressTextChanged(const QString &text);
    void slotPushButtonPageManualSetCreateClicked();
    void slotPushButtonPageManualSetCancelClicked();
    void slotPushButtonPageManualSetAutoSetClicked();
    void slotComboBoxPageManualSetServerTypeChanged(int index);
    void slotPushButtonPageBoundPhoneSendSecCodeClicked();
    void slotPushButtonPageBoundPhoneConfirmClicked();
    void slotPushButtonPageBoundPhoneCancelClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Starts the account setup (login tests, then creation); its outcome
    // shows on `tip`, or the dialog is accepted.
    void runSetup(const AccountSetup::Request &request, QToolButton *tip);
    void showOutcome(const OperationResult &result);
    // The automatic page: the servers found, confirmed where DNS could not
    // vouch for them, then the login test; on failure the manual page
    // opens with what was found.
    void discovered(const OperationResult &result, const ServerDiscovery::Found &found);
    void fillManualPage(const ServerDiscovery::Found &found);
    // Cancels a running test; false when none runs.
    bool cancelTest();
    void showTip(QToolButton *tip, const QString &text);
    void askAndLeave(bool ask);
    void setBusy(bool busy);

    Ui::loginDlg *m_ui;
    AccountSettings m_settings;
    AccountSetup *m_setup = nullptr;
    ServerDiscovery *m_discovery = nullptr;
    // The login test running is one of servers found from the address.
    bool m_testingFound = false;
    ServerDiscovery::Found m_found;
    TransportPolicy m_policy;
    QToolButton *m_runningTip = nullptr;
    AddressCompleter *m_completer = nullptr;

    QStackedWidget *m_stackedWidgetLogin = nullptr;
    QLineEdit *m_lineEditHomeAddress = nullptr;
    QLineEdit *m_lineEditHomePassword = nullptr;
    QLineEdit *m_lineEditManualAccount = nullptr;
    QLineEdit *m_lineEditManualPassword = nullptr;
    QLineEdit *m_lineEditManualRecServer = nullptr;
    QLineEdit *m_lineEditManualRecPort = nullptr;
    QLineEdit *m_lineEditManualSendServer = nullptr;
    QLineEdit *m_lineEditManualSendPort = nullptr;
    QToolButton *m_toolButtonHomeTip = nullptr;
    QToolButton *m_toolButtonManualTip = nullptr;
    QComboBox *m_comboManualServerType = nullptr;
    QCheckBox *m_checkManualRecSsl = nullptr;
    QLabel *m_labelManualRecServer = nullptr;
    QString m_popServerCaption;
    QList<QPushButton *> m_actionButtons;
};

#pragma once

#include "accounts/AccountSettings.h"
#include "accounts/AccountSetup.h"
#include "app/ui/FramelessDialog.h"


class QCompleter;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
namespace Ui { class loginDlg; }

// Registers a mail account: derives the servers from the address (or takes
// them from the manual page), proves the login against the SMTP server and
// only then creates the account. Accepted when an account was created.
class loginDlg : public FramelessDialog
{
    Q_OBJECT

public:
    enum Page { HomePage = 0, ManualPage = 1, BoundPhonePage = 2 };

    explicit loginDlg(QWidget *parent = nullptr);
    ~loginDlg() override;

    // The completion rows for what the address field holds.
    static QStringList completionsFor(const QString &text, const QStringList &domains);

public Q_SLOTS:
    void slotPushButtonHelpClicked();
    void slotPushButtonCloseClicked();
    void slotLineEditCustomContextMenuRequested(const QPoint &pos);
    void slotPushButtonPageLoginHomeCreateClicked();
    void slotPushButtonPageLoginHomeCancelClicked();
    void slotPushButtonPageLoginHomeManualSetClicked();
    void slotOnEmailChoosed(const QString &text);
    void slotOnlineEditPageLoginHomeEmailAddressTextChanged(const QString &text);
    void slotPushButtonPageManualSetCreateClicked();
    void slotPushButtonPageManualSetCancelClicked();
    void slotPushButtonPageManualSetAutoSetClicked();
    void slotPushButtonPageBoundPhoneSendSecCodeClicked();
    void slotPushButtonPageBoundPhoneConfirmClicked();
    void slotPushButtonPageBoundPhoneCancelClicked();

private:
    // Runs the account setup (login test, then creation) and shows its
    // outcome on `tip`. True when the dialog was accepted.
    bool runSetup(const AccountSetup::Request &request, QToolButton *tip);
    void showTip(QToolButton *tip, const QString &text);
    void askAndLeave(bool ask);
    void setBusy(bool busy);

    Ui::loginDlg *m_ui;
    AccountSettings m_settings;
    QStandardItemModel *m_completionModel = nullptr;
    QCompleter *m_completer = nullptr;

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
    QList<QPushButton *> m_actionButtons;
};

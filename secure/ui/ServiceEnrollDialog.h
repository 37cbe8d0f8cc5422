#pragma once

#include "app/ui/FramelessDialog.h"
#include "app/OperationResult.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ServiceEnrollment;
namespace Ui { class ServiceEnrollDialog; }

// Enrolls this device with the secure mail service for one account: "Send
// code" has the service mail a 6-digit code to the address (then waits out
// the resend interval), OK sends the typed code back. Accepted once the
// token is stored; a service of this machine that trusts a first enrollment
// is tried without a code as soon as the dialog opens.
class ServiceEnrollDialog : public FramelessDialog
{
    Q_OBJECT

public:
    explicit ServiceEnrollDialog(const QString &address, QWidget *parent = nullptr);
    ~ServiceEnrollDialog() override;

    // The text shown for a failed step: the catalogue's words for its kind,
    // with the service's own words (or the network's) quoted.
    static QString messageFor(const OperationResult &result, const QString &detail, int retryAfterSeconds);

public Q_SLOTS:
    void slotPushButtonServiceEnrollSendCodeClicked();
    void slotPushButtonServiceEnrollOkClicked();
    void slotPushButtonServiceEnrollCancelClicked();

private:
    void codeSent(const OperationResult &result);
    void finished(const OperationResult &result);
    void startCountdown(int seconds);
    void tick();
    void setBusy(bool busy);
    void showMessage(const QString &text);

    Ui::ServiceEnrollDialog *m_ui;
    QString m_address;
    ServiceEnrollment *m_enrollment = nullptr;
    QTimer *m_countdown = nullptr;
    int m_secondsLeft = 0;
    bool m_busy = false;
    bool m_tryingWithoutCode = false;
    QString m_sendCodeText;

    QLabel *m_labelAddress = nullptr;
    QLabel *m_labelMessage = nullptr;
    QLineEdit *m_lineEditCode = nullptr;
    QPushButton *m_pushButtonSendCode = nullptr;
    QPushButton *m_pushButtonOk = nullptr;
    QPushButton *m_pushButtonCancel = nullptr;
    QPushButton *m_pushButtonClose = nullptr;
};

/*
 * Runs one device enrollment for an address through a ServiceEnrollment the dialog owns. Send code
 * calls start(), which answers in codeSent() and starts the resend countdown. OK checks the typed
 * code and calls finish(), which answers in finished() and accepts the dialog on success.
 * setBusy() and tick() share m_secondsLeft, so the send button stays off until both the request
 * and the wait are over, and messageFor() puts every failure into words.
 */
#include "secure/ui/ServiceEnrollDialog.h"
#include "app/ClientEnvironment.h"

#include "app/Language.h"
#include "secure/ServiceEnrollment.h"
#include "ui_ServiceEnrollDialog.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

ServiceEnrollDialog::ServiceEnrollDialog(const QString &address, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::ServiceEnrollDialog)
    , m_address(address)
{
    m_ui->setupUi(this);
    // The widgets are looked up by object name, so this must follow setupUi(); a widget renamed in
    // the form would leave its pointer null.
    m_labelAddress = findChild<QLabel *>(QStringLiteral("labelServiceEnrollAddress"));
    m_labelMessage = findChild<QLabel *>(QStringLiteral("labelServiceEnrollMessage"));
    m_lineEditCode = findChild<QLineEdit *>(QStringLiteral("lineEditServiceEnrollCode"));
    m_pushButtonSendCode = findChild<QPushButton *>(QStringLiteral("pushButtonServiceEnrollSendCode"));
    m_pushButtonOk = findChild<QPushButton *>(QStringLiteral("pushButtonServiceEnrollOk"));
    m_pushButtonCancel = findChild<QPushButton *>(QStringLiteral("pushButtonServiceEnrollCancel"));
    m_pushButtonClose = findChild<QPushButton *>(QStringLiteral("pushButtonServiceEnrollClose"));

    setWindowTitle(Language::pair("serviceEnroll_title", "serviceEnrollTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    m_labelAddress->setText(address);
    // The form's own label for the send button, kept so tick() can put it back once a countdown
    // ends.
    m_sendCodeText = m_pushButtonSendCode->text();
    // Digits only, from none up to CodeLength of them, so a partial code can be typed; the exact
    // length is checked again on OK.
    m_lineEditCode->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(ServiceEnrollment::CodeLength)), m_lineEditCode));
    m_lineEditCode->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_pushButtonOk->setDefault(true);

    connect(m_pushButtonSendCode, &QPushButton::clicked, this,
            &ServiceEnrollDialog::slotPushButtonServiceEnrollSendCodeClicked);
    connect(m_pushButtonOk, &QPushButton::clicked, this, &ServiceEnrollDialog::slotPushButtonServiceEnrollOkClicked);
    connect(m_pushButtonCancel, &QPushButton::clicked, this,
            &ServiceEnrollDialog::slotPushButtonServiceEnrollCancelClicked);
    connect(m_pushButtonClose, &QPushButton::clicked, this,
            &ServiceEnrollDialog::slotPushButtonServiceEnrollCancelClicked);

    const ClientEnvironment env = ClientEnvironment::fromConfig();
    m_enrollment = new ServiceEnrollment(env, this);
    connect(m_enrollment, &ServiceEnrollment::signalCodeSent, this, &ServiceEnrollDialog::codeSent);
    connect(m_enrollment, &ServiceEnrollment::signalFinished, this, &ServiceEnrollDialog::finished);
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &ServiceEnrollDialog::tick);

    if (ServiceEnrollment::isLocalService(env.serviceBaseUrl)) {
        // The service of this machine trusts a first enrollment: no code to
        // ask for unless it refuses.
        m_tryingWithoutCode = true;
        setBusy(true);
        showMessage(Language::pair("serviceEnroll_content_working", "serviceEnrollContentWorking"));
        // An empty code marks the try without one; finished() reads m_tryingWithoutCode to tell
        // this attempt from one the user started.
        m_enrollment->finish(m_address, QString());
    }
}

ServiceEnrollDialog::~ServiceEnrollDialog()
{
    delete m_ui;
}

QString ServiceEnrollDialog::messageFor(const OperationResult &result, const QString &detail, int retryAfterSeconds)
{
    const QString quoted = OperationResult::quoted(detail);
    switch (result.code) {
    case OperationResult::RateLimited:
        // qMax keeps the shown wait at least 1, so a retryAfterSeconds of 0 or less is written as
        // 1.
        return Language::pair("serviceEnroll_content_blocked", "serviceEnrollContentBlocked")
            .arg(QString::number(qMax(retryAfterSeconds, 1)), quoted);
    case OperationResult::LoginFailed:
        return Language::pair("serviceEnroll_content_wrongCode", "serviceEnrollContentWrongCode").arg(quoted);
    case OperationResult::CertificateFailed:
        return Language::pair("serviceEnroll_content_certificateFailed", "serviceEnrollContentCertificateFailed")
            .arg(quoted);
    case OperationResult::CannotConnect:
    case OperationResult::TimedOut:
    case OperationResult::ProtocolError:
        return Language::pair("serviceEnroll_content_unreachable", "serviceEnrollContentUnreachable").arg(quoted);
    default:
        return Language::pair("serviceEnroll_content_refused", "serviceEnrollContentRefused").arg(quoted);
    }
}

void ServiceEnrollDialog::showMessage(const QString &text)
{
    m_labelMessage->setText(text);
}

void ServiceEnrollDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_pushButtonOk->setEnabled(!busy);
    // The send button also stays off while a countdown runs; tick() turns it back on when the
    // count reaches zero and the dialog is not busy.
    m_pushButtonSendCode->setEnabled(!busy && m_secondsLeft == 0);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void ServiceEnrollDialog::startCountdown(int seconds)
{
    m_secondsLeft = seconds;
    // The timer is not active yet, so this tick subtracts nothing and the button shows the full
    // count at once: for 60 it reads 60 now and 59 after the first second.
    tick();
    m_countdown->start();
}

void ServiceEnrollDialog::tick()
{
    // Only a running timer counts down, which is what lets startCountdown() call this to paint the
    // starting number.
    if (m_countdown->isActive())
        --m_secondsLeft;
    if (m_secondsLeft <= 0) {
        m_secondsLeft = 0;
        m_countdown->stop();
        m_pushButtonSendCode->setText(m_sendCodeText);
        // If the count ends while a request is out, the button stays off until setBusy(false)
        // turns it on.
        m_pushButtonSendCode->setEnabled(!m_busy);
        return;
    }
    m_pushButtonSendCode->setText(Language::pair("serviceEnroll_button_resendIn", "serviceEnrollButtonResendIn")
                                      .arg(m_secondsLeft));
    m_pushButtonSendCode->setEnabled(false);
}

void ServiceEnrollDialog::slotPushButtonServiceEnrollSendCodeClicked()
{
    // Checked here as well as by the button's enabled state, so this slot starts no second
    // request.
    if (m_busy || m_secondsLeft > 0)
        return;
    setBusy(true);
    showMessage(Language::pair("serviceEnroll_content_working", "serviceEnrollContentWorking"));
    m_enrollment->start(m_address);
}

void ServiceEnrollDialog::slotPushButtonServiceEnrollOkClicked()
{
    if (m_busy)
        return;
    const QString code = m_lineEditCode->text().trimmed();
    if (!ServiceEnrollment::isCodeWellFormed(code)) {
        showMessage(Language::pair("serviceEnroll_content_codeFormat", "serviceEnrollContentCodeFormat")
                        .arg(ServiceEnrollment::CodeLength));
        m_lineEditCode->setFocus();
        return;
    }
    setBusy(true);
    showMessage(Language::pair("serviceEnroll_content_working", "serviceEnrollContentWorking"));
    m_enrollment->finish(m_address, code);
}

// Cancel and the frame's close button both end here; rejecting makes ServiceEnrollGate return
// false.
void ServiceEnrollDialog::slotPushButtonServiceEnrollCancelClicked()
{
    reject();
}

void ServiceEnrollDialog::codeSent(const OperationResult &result)
{
    setBusy(false);
    // On success, the resend wait starts at ServiceEnrollment::ResendWaitSeconds and focus moves
    // to the code field.
    if (result) {
        showMessage(Language::pair("serviceEnroll_content_codeSent", "serviceEnrollContentCodeSent").arg(m_address));
        startCountdown(ServiceEnrollment::ResendWaitSeconds);
        m_lineEditCode->setFocus();
        return;
    }
    // A limit from the service counts down its own wait, so the button and the number in the
    // message agree.
    if (result.code == OperationResult::RateLimited)
        startCountdown(m_enrollment->retryAfterSeconds());
    showMessage(messageFor(result, m_enrollment->lastDetail(), m_enrollment->retryAfterSeconds()));
}

void ServiceEnrollDialog::finished(const OperationResult &result)
{
    // Read and cleared first, so only the automatic attempt from the constructor gets the softer
    // handling below; any later failure is reported in full.
    const bool withoutCode = m_tryingWithoutCode;
    m_tryingWithoutCode = false;
    setBusy(false);
    if (result) {
        accept();
        return;
    }
    if (withoutCode && (result.code == OperationResult::PeerRefused || result.code == OperationResult::LoginFailed)) {
        // Enrolled before, or the service wants proof after all: the code way.
        showMessage(Language::pair("serviceEnroll_content_sendCodeFirst", "serviceEnrollContentSendCodeFirst"));
        return;
    }
    showMessage(messageFor(result, m_enrollment->lastDetail(), m_enrollment->retryAfterSeconds()));
}

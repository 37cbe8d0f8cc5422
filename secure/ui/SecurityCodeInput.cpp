#include "secure/ui/SecurityCodeInput.h"

#include "app/Language.h"
#include "secure/ui/SecurityCodeWords.h"
#include "ui_SecurityCodeInput.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

SecurityCodeInput::SecurityCodeInput(const QString &account, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::SecurityCodeInput)
    , m_account(account)
{
    m_ui->setupUi(this);
    m_lineEditSecurityCode = findChild<QLineEdit *>(QStringLiteral("lineEditSecurityCode"));
    m_pushButtonSecurityCodeConfirm = findChild<QPushButton *>(QStringLiteral("pushButtonSecurityCodeConfirm"));
    m_pushButtonSecurityCodeForget = findChild<QPushButton *>(QStringLiteral("pushButtonSecurityCodeForget"));
    m_toolButtonWrongTip = findChild<QToolButton *>(QStringLiteral("toolButtonWrongTip"));
    m_pushButtonClose = findChild<QPushButton *>(QStringLiteral("pushButtonClose"));

    setWindowTitle(Language::pair("securityCodeInput_title", "securityCodeInputTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    m_lineEditSecurityCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), m_lineEditSecurityCode));
    m_lineEditSecurityCode->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_toolButtonWrongTip->hide();
    m_pushButtonSecurityCodeConfirm->setDefault(true);

    m_service = new SecurityCodeService(this);
    connect(m_service, &SecurityCodeService::signalFinished, this,
            [this](SecurityCodeService::Call call, const OperationResult &result) {
                if (call == SecurityCodeService::CheckCode)
                    slotValidatingSecurityCodeResponse(result);
            });
    connect(m_pushButtonSecurityCodeConfirm, &QPushButton::clicked, this,
            &SecurityCodeInput::slotPushButtonSecurityCodeConfirmClicked);
    connect(m_pushButtonSecurityCodeForget, &QPushButton::clicked, this,
            &SecurityCodeInput::slotPushButtonSecurityCodeForgetClicked);
    connect(m_pushButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_lineEditSecurityCode, &QLineEdit::textEdited, this, &SecurityCodeInput::slotLineEditSecurityCodeTextEdited);
    m_lineEditSecurityCode->setFocus();
}

SecurityCodeInput::~SecurityCodeInput()
{
    // A reply aborted while the children go must not reach a half-gone form.
    m_service->disconnect(this);
    delete m_ui;
}

void SecurityCodeInput::showTip(const QString &text)
{
    SecurityCodeWords::showTip(m_toolButtonWrongTip, text);
}

void SecurityCodeInput::enterRetrieveMode(const QString &text)
{
    m_retrieveMode = true;
    m_pushButtonSecurityCodeConfirm->setText(Language::pair("msgBox_retrieveSecurityCode", "msgBoxRetrieveSecurityCode"));
    showTip(text);
}

void SecurityCodeInput::slotPushButtonSecurityCodeConfirmClicked()
{
    if (m_retrieveMode) {
        slotEnterSystemSettingSecurityForget();
        return;
    }
    if (m_waiting)
        return;
    const QString code = m_lineEditSecurityCode->text();
    if (code.isEmpty()) {
        showTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    if (code.size() != SecurityCodeService::SecurityCodeLength) {
        showTip(Language::pair("msg_content_inputsLengthMustBeFour", "msgContentInputsLengthMustBeFour"));
        return;
    }
    m_triesBefore = SecurityCodeService::attemptsLeft(m_account);
    if (m_triesBefore <= 0) {
        showTip(Language::pair("msg_content_retrievePassword", "msgContentRetrievePassword"));
        return;
    }
    m_waiting = true;
    m_pushButtonSecurityCodeConfirm->setEnabled(false);
    m_service->checkCode(m_account, code);
}

void SecurityCodeInput::slotValidatingSecurityCodeResponse(const OperationResult &result)
{
    m_waiting = false;
    m_pushButtonSecurityCodeConfirm->setEnabled(true);
    if (result) {
        if (m_triesBefore != SecurityCodeService::FullAttempts)
            SecurityCodeService::writeAttemptsLeft(m_account, SecurityCodeService::FullAttempts);
        accept();
        return;
    }
    // No judgement of the code: the tries stay as they were.
    const QString unreachable = SecurityCodeWords::unreachableText(result);
    if (!unreachable.isEmpty()) {
        showTip(unreachable);
        return;
    }
    m_lineEditSecurityCode->clear();
    if (m_service->lastWasBlocked()) {
        // The service's own limit: it says how long it refuses every code.
        // One local try is kept, so the code can be entered once the wait
        // is over; the service judges it then.
        if (m_triesBefore > 1)
            SecurityCodeService::writeAttemptsLeft(m_account, 1);
        enterRetrieveMode(SecurityCodeWords::limitText(*m_service, result));
        return;
    }
    const int left = SecurityCodeService::attemptsAfterRefusal(m_triesBefore, m_service->triesLeft(), false);
    if (m_triesBefore > 1 && left > 0) {
        SecurityCodeService::writeAttemptsLeft(m_account, left);
        showTip(Language::pair("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft") + QString::number(left)
                + Language::pair("msg_content_securityTimesRight", "msgContentSecurityTimesRight"));
        return;
    }
    enterRetrieveMode(Language::pair("msg_content_retrievePassword", "msgContentRetrievePassword"));
}

void SecurityCodeInput::slotPushButtonSecurityCodeForgetClicked()
{
    reject();
}

void SecurityCodeInput::slotLineEditSecurityCodeTextEdited(const QString &text)
{
    m_toolButtonWrongTip->hide();
    if (text.size() >= SecurityCodeService::SecurityCodeLength)
        m_pushButtonSecurityCodeConfirm->setFocus();
}

void SecurityCodeInput::slotEnterSystemSettingSecurityForget()
{
    Q_EMIT signalEnterSystemSettingSecurityForget();
    reject();
}

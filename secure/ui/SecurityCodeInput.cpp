/*
 * Collects the account's security code, checks it locally and hands it to a SecurityCodeFlow,
 * whose CheckCode answer either accepts the dialog or shows why not. A wrong code shows the tries
 * left. A block, or no tries left, turns the confirm button into retrieve mode; pressing it then
 * emits signalEnterSystemSettingSecurityForget and rejects. While a check is pending, the confirm
 * button is disabled and further clicks are dropped.
 */
#include "secure/ui/SecurityCodeInput.h"

#include "app/ConfigSettings.h"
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
    // The children are found by object name rather than through m_ui, so renaming a widget in the
    // form leaves its pointer null.
    m_lineEditSecurityCode = findChild<QLineEdit *>(QStringLiteral("lineEditSecurityCode"));
    m_pushButtonSecurityCodeConfirm = findChild<QPushButton *>(QStringLiteral("pushButtonSecurityCodeConfirm"));
    m_pushButtonSecurityCodeForget = findChild<QPushButton *>(QStringLiteral("pushButtonSecurityCodeForget"));
    m_toolButtonWrongTip = findChild<QToolButton *>(QStringLiteral("toolButtonWrongTip"));
    m_pushButtonClose = findChild<QPushButton *>(QStringLiteral("pushButtonClose"));

    setWindowTitle(Language::pair("securityCodeInput_title", "securityCodeInputTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Once closed, the dialog deletes itself, so a caller must not keep its pointer past accept()
    // or reject().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // The validator allows digits only and caps no length; the confirm slot checks the length.
    // With the input method off, only direct key input reaches the field.
    m_lineEditSecurityCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), m_lineEditSecurityCode));
    m_lineEditSecurityCode->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_toolButtonWrongTip->hide();
    m_pushButtonSecurityCodeConfirm->setDefault(true);

    // The flow is a child and goes with the dialog. Only CheckCode answers matter here; answers
    // for other steps are ignored.
    m_flow = new SecurityCodeFlow(m_account, ConfigSettings::secureServiceBaseUrl(), TransportPolicy::fromSettings(), this);
    connect(m_flow, &SecurityCodeFlow::signalStepAnswered, this,
            [this](SecurityCodeFlow::Step step, const OperationResult &result) {
                if (step == SecurityCodeFlow::CheckCode)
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
    m_flow->disconnect(this);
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
    // In retrieve mode the button no longer submits a code; it leads to the reset path.
    if (m_retrieveMode) {
        slotEnterSystemSettingSecurityForget();
        return;
    }
    // A click while a check is pending is dropped, so only one request runs at a time.
    if (m_flow->isBusy())
        return;
    const QString code = m_lineEditSecurityCode->text();
    if (code.isEmpty()) {
        showTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    if (code.size() != SecurityCodeFlow::SecurityCodeLength) {
        showTip(Language::pair("msg_content_inputsLengthMustBeFour", "msgContentInputsLengthMustBeFour"));
        return;
    }
    // The button is enabled again in slotValidatingSecurityCodeResponse(), whatever the answer is.
    m_pushButtonSecurityCodeConfirm->setEnabled(false);
    m_flow->checkCode(code);
}

void SecurityCodeInput::slotValidatingSecurityCodeResponse(const OperationResult &result)
{
    m_pushButtonSecurityCodeConfirm->setEnabled(true);
    if (result) {
        accept();
        return;
    }
    // Example: a WrongCode refusal with triesLeft() of 2 shows the left text, then "2", then the
    // right text.
    switch (m_flow->refusal()) {
    case SecurityCodeFlow::Unreachable:
        // No judgement of the code: the tries stay as they were.
        showTip(SecurityCodeWords::unreachableText());
        return;
    case SecurityCodeFlow::WrongCode:
        m_lineEditSecurityCode->clear();
        showTip(Language::pair("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft")
                + QString::number(m_flow->triesLeft())
                + Language::pair("msg_content_securityTimesRight", "msgContentSecurityTimesRight"));
        return;
    default:
        // The service's block says how long it refuses every code; else
        // no try is left and only a reset helps.
        m_lineEditSecurityCode->clear();
        enterRetrieveMode(SecurityCodeWords::refusalText(*m_flow, "msg_content_retrievePassword",
                                                         "msgContentRetrievePassword"));
    }
}

void SecurityCodeInput::slotPushButtonSecurityCodeForgetClicked()
{
    // This only rejects. A caller that wants to act on the forget button can connect to the button
    // that forgetButton() returns.
    reject();
}

void SecurityCodeInput::slotLineEditSecurityCodeTextEdited(const QString &text)
{
    // Any edit hides a stale error. Once the full length is typed, focus moves to the confirm
    // button.
    m_toolButtonWrongTip->hide();
    if (text.size() >= SecurityCodeFlow::SecurityCodeLength)
        m_pushButtonSecurityCodeConfirm->setFocus();
}

void SecurityCodeInput::slotEnterSystemSettingSecurityForget()
{
    // The signal goes out while the dialog is still open, before reject() closes and frees it.
    Q_EMIT signalEnterSystemSettingSecurityForget();
    reject();
}

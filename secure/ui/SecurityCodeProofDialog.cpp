#include "secure/ui/SecurityCodeProofDialog.h"

#include "accounts/ui/LineEditMenu.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "secure/ui/SecurityCodeWords.h"
#include "secure/ui/VerificationCountdown.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QToolButton>

namespace {

template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

SecurityCodeProofDialog::SecurityCodeProofDialog(const QString &account, bool reset, QWidget *parent)
    : FramelessDialog(parent)
    , m_account(account)
    , m_reset(reset)
{
}

SecurityCodeProofDialog::~SecurityCodeProofDialog()
{
    // A reply aborted while the children go must not reach a half-gone form.
    if (m_service)
        m_service->disconnect(this);
}

void SecurityCodeProofDialog::bindForm(const char *stackName)
{
    m_stack = child<QStackedWidget>(this, stackName);
    m_lineEditBindingAccount = child<QLineEdit>(this, "lineEditBindingAccount");
    m_lineEditVerificationCode = child<QLineEdit>(this, "lineEditVerificationCode");
    m_pushButtonSend = child<QPushButton>(this, "pushButtonSend");
    m_toolButtonPageFirstTip = child<QToolButton>(this, "toolButtonPageFirstTip");
    m_pushButtonNext = child<QPushButton>(this, "pushButtonNext");
    m_lineEditNew = child<QLineEdit>(this, "lineEditNew");
    m_lineEditNewAgain = child<QLineEdit>(this, "lineEditNewAgain");
    m_toolButtonPageSecondTip = child<QToolButton>(this, "toolButtonPageSecondTip");
    m_pushButtonSave = child<QPushButton>(this, "pushButtonSave");
    m_pushButtonClose = child<QPushButton>(this, "pushButtonClose");

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // A digit string can still grow into an address, so a phone number
    // passes too; blanks and "+" do not.
    m_lineEditBindingAccount->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(.[a-zA-Z0-9_-]+)+$")), m_lineEditBindingAccount));
    const auto digitsOnly = [](QLineEdit *edit) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    };
    for (QLineEdit *edit : {m_lineEditVerificationCode, m_lineEditNew, m_lineEditNewAgain})
        digitsOnly(edit);
    for (QLineEdit *edit : {m_lineEditBindingAccount, m_lineEditVerificationCode, m_lineEditNew, m_lineEditNewAgain})
        connect(edit, &QLineEdit::customContextMenuRequested, edit, [edit] { LineEditMenu::showLineEditMenu(edit); });
    m_toolButtonPageFirstTip->hide();
    m_toolButtonPageSecondTip->hide();
    m_pushButtonNext->setDefault(true);

    m_service = new SecurityCodeService(this);
    connect(m_service, &SecurityCodeService::signalFinished, this, &SecurityCodeProofDialog::answered);
    m_countdown = new VerificationCountdown({m_pushButtonSend}, this);
    m_countdown->setUp(m_account);

    connect(m_pushButtonSend, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonSendClicked);
    connect(m_pushButtonNext, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonNextClicked);
    connect(m_pushButtonSave, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonSaveClicked);
    connect(m_pushButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit *edit : {m_lineEditBindingAccount, m_lineEditVerificationCode})
        connect(edit, &QLineEdit::textChanged, this, &SecurityCodeProofDialog::slotLineEditPageFirstTextChanged);
    for (QLineEdit *edit : {m_lineEditNew, m_lineEditNewAgain})
        connect(edit, &QLineEdit::textChanged, this, &SecurityCodeProofDialog::slotLineEditSecurityCodeTextChanged);

    m_stack->setCurrentIndex(0);
    m_lineEditBindingAccount->setFocus();
}

void SecurityCodeProofDialog::showFirstTip(const QString &text)
{
    SecurityCodeWords::showTip(m_toolButtonPageFirstTip, text);
}

void SecurityCodeProofDialog::showSecondTip(const QString &text)
{
    SecurityCodeWords::showTip(m_toolButtonPageSecondTip, text);
}

const char *SecurityCodeProofDialog::newCodeProblem(const QString &first, const QString &second,
                                                    const char **disambiguation)
{
    if (first.isEmpty() || second.isEmpty()) {
        *disambiguation = "msgContentInputCannotBeNull";
        return "msg_content_inputCannotBeNull";
    }
    if (first.size() != SecurityCodeService::SecurityCodeLength || second.size() != first.size()) {
        *disambiguation = "msgContentInputsLengthMustBeFour";
        return "msg_content_inputsLengthMustBeFour";
    }
    if (first != second) {
        *disambiguation = "msgContentInputsNotBeSame";
        return "msg_content_inputsNotBeSame";
    }
    return nullptr;
}

void SecurityCodeProofDialog::setBusy(bool busy)
{
    m_pushButtonNext->setEnabled(!busy);
    m_pushButtonSave->setEnabled(!busy);
}

void SecurityCodeProofDialog::slotPushButtonSendClicked()
{
    const QString binding = m_lineEditBindingAccount->text().trimmed();
    if (binding.isEmpty()) {
        showFirstTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    m_service->requestVerificationCode(m_account, binding);
    m_countdown->started(m_account);
    m_lineEditVerificationCode->setFocus();
}

void SecurityCodeProofDialog::slotPushButtonNextClicked()
{
    const QString binding = m_lineEditBindingAccount->text().trimmed();
    const QString code = m_lineEditVerificationCode->text();
    if (binding.isEmpty() || code.isEmpty()) {
        showFirstTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    if (code.size() != SecurityCodeService::VerificationCodeLength) {
        showFirstTip(Language::pair("msg_content_inputsLengthMustBeSix", "msgContentInputsLengthMustBeSix"));
        return;
    }
    if (m_reset
        && binding != getUserAccountInfo().readAccountValue(m_account, QString::fromLatin1(getUserAccountInfo::SettingsTable),
                                                            QStringLiteral("bindingaccount"))) {
        showFirstTip(Language::pair("securityCodeForget_wrongBindingAccount", "securityCodeForgetWrongBindingAccount"));
        return;
    }
    setBusy(true);
    m_service->verify(m_account, binding, code, m_reset);
}

void SecurityCodeProofDialog::slotPushButtonSaveClicked()
{
    const char *disambiguation = nullptr;
    if (const char *key = newCodeProblem(m_lineEditNew->text(), m_lineEditNewAgain->text(), &disambiguation)) {
        showSecondTip(Language::pair(key, disambiguation));
        return;
    }
    setBusy(true);
    m_service->setCode(m_account, m_lineEditNew->text());
}

void SecurityCodeProofDialog::answered(SecurityCodeService::Call call, const OperationResult &result)
{
    switch (call) {
    case SecurityCodeService::RequestCode:
        slotGettingVerificationCodeResponse(result);
        break;
    case SecurityCodeService::Verify:
        slotCheckVerificationCodeResponse(result);
        break;
    case SecurityCodeService::SetCode:
        setBusy(false);
        codeStored(result);
        break;
    default:
        break;
    }
}

void SecurityCodeProofDialog::slotGettingVerificationCodeResponse(const OperationResult &result)
{
    if (result)
        return;
    // The service sends codes only so often: say how long until it will.
    const QString limit = SecurityCodeWords::limitText(*m_service, result);
    if (!limit.isEmpty()) {
        m_countdown->waitAtLeast(m_service->retryAfterSeconds());
        showFirstTip(limit);
    } else if (!SecurityCodeWords::unreachableText(result).isEmpty()) {
        showFirstTip(SecurityCodeWords::unreachableText(result));
    }
}

void SecurityCodeProofDialog::slotCheckVerificationCodeResponse(const OperationResult &result)
{
    setBusy(false);
    if (!result) {
        QString text = SecurityCodeWords::limitText(*m_service, result);
        if (text.isEmpty())
            text = SecurityCodeWords::unreachableText(result);
        if (text.isEmpty())
            text = m_reset ? Language::pair("securityCodeForget_wrongVerificationCode",
                                            "securityCodeForgetWrongVerificationCode")
                           : Language::pair("wrong_verification_code", "wrongVerificationCode");
        showFirstTip(text);
        return;
    }
    if (!m_reset)
        getUserAccountInfo().writeBindingAccount(m_account, m_lineEditBindingAccount->text().trimmed());
    m_stack->setCurrentIndex(1);
    m_pushButtonSave->setDefault(true);
    m_lineEditNew->setFocus();
}

void SecurityCodeProofDialog::slotLineEditPageFirstTextChanged()
{
    m_toolButtonPageFirstTip->hide();
}

void SecurityCodeProofDialog::slotLineEditSecurityCodeTextChanged()
{
    m_toolButtonPageSecondTip->hide();
}

void SecurityCodeProofDialog::slotSendValidationCodeTimeOut()
{
    m_countdown->tick();
}

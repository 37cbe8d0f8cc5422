/*
 * The shared body of the setting and reset dialogs. bindForm() finds the named children that a
 * subclass's setupUi() created, sets validators, and wires the buttons to one SecurityCodeFlow and
 * to a VerificationCountdown on the send button. Page 0 requests a verification code and proves
 * the binding with it; a good ProveBinding answer switches to page 1, where Save stores the new
 * code. Flow answers come through answered(), which routes each step and leaves the StoreCode
 * result to the subclass's codeStored(). Until bindForm() runs, the widget pointers and m_flow
 * stay null.
 */
#include "secure/ui/SecurityCodeProofDialog.h"

#include "accounts/ui/LineEditMenu.h"
#include "app/ConfigSettings.h"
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

// This returns null when the form has no child of that name and type, so every name that
// bindForm() asks for must exist in the form.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

// The constructor builds no widgets and no flow; a subclass must call bindForm() after its own
// setupUi().
SecurityCodeProofDialog::SecurityCodeProofDialog(const QString &account, bool reset, QWidget *parent)
    : FramelessDialog(parent)
    , m_account(account)
    , m_reset(reset)
{
}

// m_flow is still null when bindForm() never ran, which is why the destructor checks it.
SecurityCodeProofDialog::~SecurityCodeProofDialog()
{
    // A reply aborted while the children go must not reach a half-gone form.
    if (m_flow)
        m_flow->disconnect(this);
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

    // The window setup matches SecurityCodeInput: frameless, translucent, and deleted once closed.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // A digit string can still grow into an address, so a phone number
    // passes too; blanks and "+" do not.
    m_lineEditBindingAccount->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(.[a-zA-Z0-9_-]+)+$")), m_lineEditBindingAccount));
    // Codes accept digits only. The input method is switched off so that only direct key input
    // reaches these fields.
    const auto digitsOnly = [](QLineEdit *edit) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    };
    for (QLineEdit *edit : {m_lineEditVerificationCode, m_lineEditNew, m_lineEditNewAgain})
        digitsOnly(edit);
    // customContextMenuRequested fires only when the form gives a field the custom context-menu
    // policy; the shared LineEditMenu then replaces Qt's default menu.
    for (QLineEdit *edit : {m_lineEditBindingAccount, m_lineEditVerificationCode, m_lineEditNew, m_lineEditNewAgain})
        connect(edit, &QLineEdit::customContextMenuRequested, edit, [edit] { LineEditMenu::showLineEditMenu(edit); });
    m_toolButtonPageFirstTip->hide();
    m_toolButtonPageSecondTip->hide();
    m_pushButtonNext->setDefault(true);

    // The flow and the countdown are children and are freed with the dialog. The countdown governs
    // the send button for this account.
    m_flow = new SecurityCodeFlow(m_account, ConfigSettings::secureServiceBaseUrl(), TransportPolicy::fromSettings(), this);
    connect(m_flow, &SecurityCodeFlow::signalStepAnswered, this, &SecurityCodeProofDialog::answered);
    m_countdown = new VerificationCountdown({m_pushButtonSend}, this);
    m_countdown->setUp(m_account);

    connect(m_pushButtonSend, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonSendClicked);
    connect(m_pushButtonNext, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonNextClicked);
    connect(m_pushButtonSave, &QPushButton::clicked, this, &SecurityCodeProofDialog::slotPushButtonSaveClicked);
    connect(m_pushButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    // Any edit on a page hides that page's tip, so a failure message stays only until the input
    // changes.
    for (QLineEdit *edit : {m_lineEditBindingAccount, m_lineEditVerificationCode})
        connect(edit, &QLineEdit::textChanged, this, &SecurityCodeProofDialog::slotLineEditPageFirstTextChanged);
    for (QLineEdit *edit : {m_lineEditNew, m_lineEditNewAgain})
        connect(edit, &QLineEdit::textChanged, this, &SecurityCodeProofDialog::slotLineEditSecurityCodeTextChanged);

    // The dialog always starts on page 0, whatever page the form was saved on.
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

void SecurityCodeProofDialog::setBusy(bool busy)
{
    m_pushButtonNext->setEnabled(!busy);
    m_pushButtonSave->setEnabled(!busy);
}

void SecurityCodeProofDialog::slotPushButtonSendClicked()
{
    // Only emptiness is checked before the request goes out. The countdown starts at once, not
    // when the answer arrives.
    const QString binding = m_lineEditBindingAccount->text().trimmed();
    if (binding.isEmpty()) {
        showFirstTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    m_flow->requestCode(binding);
    m_countdown->started();
    m_lineEditVerificationCode->setFocus();
}

void SecurityCodeProofDialog::slotPushButtonNextClicked()
{
    const QString binding = m_lineEditBindingAccount->text().trimmed();
    const QString code = m_lineEditVerificationCode->text();
    // Example: a filled binding with a code of the wrong length passes this check and gets the
    // length tip below.
    if (binding.isEmpty() || code.isEmpty()) {
        showFirstTip(Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull"));
        return;
    }
    if (code.size() != SecurityCodeFlow::VerificationCodeLength) {
        showFirstTip(Language::pair("msg_content_inputsLengthMustBeSix", "msgContentInputsLengthMustBeSix"));
        return;
    }
    // Next and Save stay disabled until the ProveBinding answer arrives;
    // slotCheckVerificationCodeResponse() enables them again.
    setBusy(true);
    // Both variants use one step; m_reset chooses whether the typed binding is bound fresh or
    // checked against the stored one.
    m_flow->proveBinding(m_reset ? SecurityCodeFlow::Reset : SecurityCodeFlow::Bind, binding, code);
}

void SecurityCodeProofDialog::slotPushButtonSaveClicked()
{
    // newCodeProblem() returns empty only when both entries are filled, have SecurityCodeLength
    // characters and are equal.
    const QString problem = SecurityCodeWords::newCodeProblem(m_lineEditNew->text(), m_lineEditNewAgain->text());
    if (!problem.isEmpty()) {
        showSecondTip(problem);
        return;
    }
    setBusy(true);
    // Busy is cleared when the StoreCode answer reaches answered().
    m_flow->storeCode(m_lineEditNew->text());
}

void SecurityCodeProofDialog::answered(SecurityCodeFlow::Step step, const OperationResult &result)
{
    // RequestCode leaves the busy state alone, since Send never set it. Answers for steps not
    // listed here, such as CheckCode, are ignored.
    switch (step) {
    case SecurityCodeFlow::RequestCode:
        slotGettingVerificationCodeResponse(result);
        break;
    case SecurityCodeFlow::ProveBinding:
        slotCheckVerificationCodeResponse(result);
        break;
    case SecurityCodeFlow::StoreCode:
        setBusy(false);
        // Busy is cleared before the subclass accepts or shows the refusal.
        codeStored(result);
        break;
    default:
        break;
    }
}

void SecurityCodeProofDialog::slotGettingVerificationCodeResponse(const OperationResult &result)
{
    // The countdown reads the flow's refusal itself and writes any message into page 0's tip.
    m_countdown->requestAnswered(*m_flow, result, m_toolButtonPageFirstTip);
}

void SecurityCodeProofDialog::slotCheckVerificationCodeResponse(const OperationResult &result)
{
    setBusy(false);
    // A wrong binding account is told apart first. Otherwise the wording depends on the variant,
    // and refusalText() puts the unreachable or limit text first.
    if (!result) {
        if (m_flow->refusal() == SecurityCodeFlow::WrongBinding)
            showFirstTip(Language::pair("securityCodeForget_wrongBindingAccount", "securityCodeForgetWrongBindingAccount"));
        else if (m_reset)
            showFirstTip(SecurityCodeWords::refusalText(*m_flow, "securityCodeForget_wrongVerificationCode",
                                                        "securityCodeForgetWrongVerificationCode"));
        else
            showFirstTip(SecurityCodeWords::refusalText(*m_flow, "wrong_verification_code", "wrongVerificationCode"));
        return;
    }
    // Save becomes the default button, so Enter on page 1 stores the code instead of proving the
    // binding again.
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
    // This only forwards the tick to the countdown.
    m_countdown->tick();
}

/*
 * Runs the settings dialog: a general page kept in an INI file through QSettings, and per-account
 * identity, server and security-code pages kept through AccountSettingsStore and ImapAccount. The
 * constructor caches the form's widgets, wires their signals, loads the stored values and opens
 * the requested page; choosing an account fills all account pages through loadAccount. Apply, and
 * OK through apply, saves the general, identity and server pages and, when codes were typed on the
 * shown security page, starts that page's step on a SecurityCodeFlow whose answers arrive later
 * through answered. There is one flow for the current account, replaced when the account changes,
 * and OK may wait for its StoreCode answer before closing. Resizing moves and stretches the
 * widgets recorded as anchors.
 */
#include "accounts/ui/SystemSetting.h"
#include "app/ClientEnvironment.h"
#include "accounts/ui/RemoteSendersPanel.h"
#include "app/SecretKeyring.h"
#include "app/LogCategories.h"

#include "accounts/ui/LineEditMenu.h"
#include "accounts/AccountSettingsStore.h"
#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/AutostartEntry.h"
#include "app/ConfigSettings.h"
#include "accounts/UserNotifier.h"
#include "app/Language.h"
#include "app/TransportPolicy.h"
#include "app/ui/MsgBox.h"
#include "secure/ServiceRevocation.h"
#include "secure/ServiceToken.h"
#include "secure/SecurityCodeService.h"
#include "secure/ui/SecurityCodeWords.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "secure/ui/VerificationCountdown.h"
#include "ui_SystemSetting.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// Finds a descendant by object name; a missing name trips the assert in debug builds and yields
// null otherwise.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return found;
}

} // namespace

// page chooses the general or account page, accountRow the account to load (negative means the
// first), and a positive accountSubPage the account tab to open.
SystemSetting::SystemSetting(int page, int accountRow, int accountSubPage, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::SystemSetting)
    , m_accounts(new getUserAccountInfo(this))
    , m_config(QString::fromLatin1(ConfigSettings::FileName), QSettings::IniFormat)
{
    m_ui->setupUi(this);
    // Must follow setupUi directly: every step below uses the pointers it fills in.
    findChildren();
    // Below the general options: senders allowed remote content, to withdraw.
    if (auto *general = findChild<QWidget *>(QStringLiteral("pageGeneral")))
        (new RemoteSendersPanel(general))->setGeometry(30, 245, 500, 150);
    // The size right after setupUi is the design size; resizeEvent adds only what the dialog grows
    // beyond it.
    m_designSize = minimumSize();
    // How each named widget follows a resize: the follow flags shift it by the growth, the grow
    // flags stretch it. The close button follows only the right edge, so widening by 100 moves it
    // 100 to the right.
    const struct
    {
        const char *name;
        bool followRight, followBottom, growWidth, growHeight;
    } anchors[] = {
        {"widgetSystemSettingMain", false, false, true, true},
        {"widgetSystemSettingHeader", false, false, true, false},
        {"widgetSystemSettingTitle", false, false, true, false},
        {"pushButtonSystemSettingMinimize", true, false, false, false},
        {"pushButtonSystemSettingMaximize", true, false, false, false},
        {"pushButtonSystemSettingClose", true, false, false, false},
        {"labelSystemSettingSideLine", false, false, false, true},
        {"stackedWidgetSystemSettings", false, false, true, true},
        {"labelSystemSettingSeperatorLine", false, true, true, false},
        {"pushButtonSystemSettingConfirm", true, true, false, false},
        {"pushButtonSystemSettingCancel", true, true, false, false},
        {"pushButtonSystemSettingApply", true, true, false, false},
    };
    // The geometry recorded now, at design size, is the base resizeEvent offsets; a name that is
    // not found is skipped.
    for (const auto &a : anchors) {
        if (auto *w = child<QWidget>(this, a.name))
            m_anchors.append({w, w->geometry(), a.followRight, a.followBottom, a.growWidth, a.growHeight});
    }
    setWindowTitle(Language::pair("systemSetting_title", "systemSettingTitle"));
    // With WA_DeleteOnClose every close() below also destroys the dialog.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // Created before the account is loaded, because loadAccount calls its setUp.
    m_countdown = new VerificationCountdown({m_setSend, m_forgetSend}, this);
    setUpFields();

    loadGeneral();
    fillAccountList();
    for (QToolButton *tip : {m_setTip, m_modifyTip, m_forgetTip})
        tip->hide();
    // Loading does not enable Apply by itself, since setText and setChecked do not emit textEdited
    // or clicked.
    m_buttonApply->setEnabled(false);

    if (page == AccountPage)
        slotToolButtonSystemSettingAccountClicked();
    else
        slotToolButtonSystemSettingGeneralClicked();
    // With no accounts, or a row past the end, item returns null and the account pages stay empty.
    if (QListWidgetItem *item = m_listAccounts->item(accountRow >= 0 ? accountRow : 0)) {
        m_listAccounts->setCurrentItem(item);
        slotListWidgetAccountNameItemClicked(item);
    }
    // Index 0 is the identity tab the stack already shows, so only later tabs are set.
    if (accountSubPage > 0) {
        m_stackAccount->setCurrentIndex(accountSubPage);
        // The security tab opens on its forget page, over whatever loadAccount's showSecurityHome
        // chose.
        if (accountSubPage == SecurityPage)
            m_stackSecurity->setCurrentIndex(SecurityForget);
    }
    // The dialog opens with nothing waiting to be applied.
    m_buttonApply->setEnabled(false);
}

SystemSetting::~SystemSetting()
{
    // A reply aborted while the children go must not reach a half-gone form.
    if (m_flow)
        m_flow->disconnect(this);
    // The Ui object is owned here; the widgets it points at go with the dialog's children.
    delete m_ui;
}

// Every widget the dialog uses is cached here by object name, so renaming one in the form needs
// the string here renamed with it.
void SystemSetting::findChildren()
{
    m_stackSettings = child<QStackedWidget>(this, "stackedWidgetSystemSettings");
    m_stackAccount = child<QStackedWidget>(this, "stackedWidgetAccount");
    m_stackSecurity = child<QStackedWidget>(this, "stackedWidgetSecurity");
    m_listAccounts = child<QListWidget>(this, "listWidgetAccountName");
    m_checkSetDefault = child<QCheckBox>(this, "checkBoxPageGeneralSetDefault");
    m_checkAutoStart = child<QCheckBox>(this, "checkBoxPageGeneralAutoStart");
    m_checkMinimize = child<QCheckBox>(this, "checkBoxPageGeneralMinimize");
    m_checkClose = child<QCheckBox>(this, "checkBoxPageGeneralClose");
    m_checkNewMessageTip = child<QCheckBox>(this, "checkBoxPageGeneralNewMessageTip");
    m_editAddress = child<QLineEdit>(this, "lineEditPageAccountSetEmailAddress");
    m_editPassword = child<QLineEdit>(this, "lineEditPageAccountSetPassword");
    m_editDispName = child<QLineEdit>(this, "lineEditPageAccountSetDispName");
    m_editSendName = child<QLineEdit>(this, "lineEditPageAccountSetSendName");
    m_checkTime = child<QCheckBox>(this, "checkBoxPageAccountSetTime");
    m_editInterval = child<QLineEdit>(this, "lineEditPageAccountSetTimeInterval");
    // A label the form lacks, placed 18 px below the interval field, as wide as the password field
    // reaches and 48 px high; loadAccount fills it with where the password is kept.
    m_labelPasswordPlace = new QLabel(m_editPassword->parentWidget());
    m_labelPasswordPlace->setObjectName(QStringLiteral("labelPageAccountPasswordPlace"));
    m_labelPasswordPlace->setWordWrap(true);
    m_labelPasswordPlace->setGeometry(0, m_editInterval->geometry().bottom() + 18,
                                      m_editPassword->geometry().right(), 48);
    m_labelPasswordPlace->setStyleSheet(QStringLiteral("color: #6b6b6b;"));
    m_labelMailType = child<QLabel>(this, "labelPageAccountServerMailType");
    m_editServerAccount = child<QLineEdit>(this, "lineEditPageAccountServerAccount");
    m_editRecServer = child<QLineEdit>(this, "lineEditPageAccountServerRecServer");
    m_editRecPort = child<QLineEdit>(this, "lineEditPageAccountServerRecPort");
    m_checkRecTls = child<QCheckBox>(this, "checkBoxPageAccountServerRecServer");
    m_labelRecServer = child<QLabel>(this, "labelPageAccountServerRecServer");
    // The form's receive caption, restored whenever a POP3 account is shown after an IMAP one
    // replaced it.
    m_pop3Caption = m_labelRecServer->text();
    m_editSendServer = child<QLineEdit>(this, "lineEditPageAccountServerSendServer");
    m_editSendPort = child<QLineEdit>(this, "lineEditPageAccountServerSendPort");
    m_checkSendTls = child<QCheckBox>(this, "checkBoxPageAccountServerSendServer");
    m_checkAllowPlain = child<QCheckBox>(this, "checkBoxPageAccountServerAllowPlain");
    m_setBinding = child<QLineEdit>(this, "lineEditPageAccountSecuritySetBindingAccount");
    m_setCode = child<QLineEdit>(this, "lineEditPageAccountSecuritySetVerificationCode");
    m_setFirst = child<QLineEdit>(this, "lineEditPageAccountSecuritySetFirst");
    m_setSecond = child<QLineEdit>(this, "lineEditPageAccountSecuritySetSecond");
    m_setSend = child<QPushButton>(this, "pushButtonPageAccountSecuritySetSend");
    m_setTip = child<QToolButton>(this, "toolButtonPageAccountSecuritySetTip");
    m_viewCode = child<QLineEdit>(this, "lineEditPageAccountSecurityViewCode");
    m_viewBinding = child<QLabel>(this, "labelPageAccountSecurityViewBindingAccount");
    m_modifyOld = child<QLineEdit>(this, "lineEditPageAccountSecurityModifyOld");
    m_modifyNew = child<QLineEdit>(this, "lineEditPageAccountSecurityModifyNew");
    m_modifyNewAgain = child<QLineEdit>(this, "lineEditPageAccountSecurityModifyNewAgain");
    m_modifyTip = child<QToolButton>(this, "toolButtonPageAccountSecurityModifyTip");
    m_forgetBinding = child<QLineEdit>(this, "lineEditPageAccountSecurityForgetBindingAccount");
    m_forgetCode = child<QLineEdit>(this, "lineEditPageAccountSecurityForgetVerificationCode");
    m_forgetNew = child<QLineEdit>(this, "lineEditPageAccountSecurityForgetNew");
    m_forgetNewAgain = child<QLineEdit>(this, "lineEditPageAccountSecurityForgetNewAgain");
    m_forgetSend = child<QPushButton>(this, "pushButtonPageAccountSecurityForgetSend");
    m_forgetTip = child<QToolButton>(this, "toolButtonPageAccountSecurityForgetTip");
    m_buttonApply = child<QPushButton>(this, "pushButtonSystemSettingApply");
    m_buttonMaximize = child<QPushButton>(this, "pushButtonSystemSettingMaximize");
}

void SystemSetting::setUpFields()
{
    // The validator bounds the interval to 5..120; saveIdentity checks the range again on save.
    m_editInterval->setValidator(new QIntValidator(5, 120, m_editInterval));
    const QRegularExpression digits(QStringLiteral("[0-9]+$"));
    for (QLineEdit *edit : {m_editRecPort, m_editSendPort})
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
    // Code fields take digits only and have input methods switched off, as the password field does
    // below.
    for (QLineEdit *edit : {m_setCode, m_setFirst, m_setSecond, m_modifyOld, m_modifyNew, m_modifyNewAgain, m_forgetCode,
                            m_forgetNew, m_forgetNewAgain}) {
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    m_editPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    const QRegularExpression binding(QStringLiteral("^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(.[a-zA-Z0-9_-]+)+$"));
    for (QLineEdit *edit : {m_setBinding, m_forgetBinding})
        edit->setValidator(new QRegularExpressionValidator(binding, edit));
    // Every line edit of the dialog, security pages included, gets the shared menu instead of Qt's
    // own; the edit is the connection's context, so the connection goes with it.
    for (QLineEdit *edit : QWidget::findChildren<QLineEdit *>()) {
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QLineEdit::customContextMenuRequested, edit, [edit] { LineEditMenu::showLineEditMenu(edit); });
    }
    // The view page shows a fixed mask, never the stored code.
    m_viewCode->setText(QStringLiteral("****"));
    m_setBinding->setPlaceholderText(
        Language::pair("securityCodeSet_lineEdit_bindingAccount", "securityCodeSetLineEditBindingAccount"));
    m_setCode->setPlaceholderText(
        Language::pair("securityCodeSet_lineEdit_verificationCode", "securityCodeSetLineEditVerificationCode"));
    m_forgetBinding->setPlaceholderText(
        Language::pair("securityCodeForget_lineEdit_bindingAccount", "securityCodeForgetLineEditBindingAccount"));
    m_forgetCode->setPlaceholderText(
        Language::pair("securityCodeForget_lineEdit_verificationCode", "securityCodeForgetLineEditVerificationCode"));
    // The account page's three tabs show which one is open.
    for (const char *name : {"pushButtonSystemSettingAccountSet", "pushButtonSystemSettingAccountServer",
                             "pushButtonSystemSettingAccountSecurity"}) {
        auto *tab = child<QPushButton>(this, name);
        tab->setCheckable(true);
        tab->setAutoExclusive(true);
    }
    // Keeps the tab buttons in step when the stack is switched from code, not only by clicks; the
    // names must stay in the stack's page order, identity, server, security.
    connect(m_stackAccount, &QStackedWidget::currentChanged, this, [this](int index) {
        static const char *const tabs[] = {"pushButtonSystemSettingAccountSet", "pushButtonSystemSettingAccountServer",
                                           "pushButtonSystemSettingAccountSecurity"};
        if (index >= 0 && index < 3)
            child<QPushButton>(this, tabs[index])->setChecked(true);
    });
    // currentChanged does not fire when the stack already shows index 0, so the first tab is
    // checked here.
    child<QPushButton>(this, "pushButtonSystemSettingAccountSet")->setChecked(true);

    // Passwords readable on the way: only with the user's word for it.
    connect(m_checkAllowPlain, &QCheckBox::clicked, this, [this](bool on) {
        // Only switching the box on asks, naming the receive server; a refusal unchecks it again,
        // though the clicked connection below has already enabled Apply.
        if (on
            && !UserNotifier::current()->ask(UserNotifier::TitleConfirm,
                                             {"msg_content_allowPlainWarning", "msgContentAllowPlainWarning"},
                                             m_editRecServer->text().trimmed()))
            m_checkAllowPlain->setChecked(false);
    });
    // Every edit of the general, identity and server pages enables Apply.
    for (QCheckBox *box : {m_checkSetDefault, m_checkAutoStart, m_checkMinimize, m_checkClose, m_checkNewMessageTip,
                           m_checkTime, m_checkRecTls, m_checkSendTls, m_checkAllowPlain})
        connect(box, &QCheckBox::clicked, this, &SystemSetting::slotEnablePushButtonSystemSettingApply);
    // textEdited fires only on user input, never on setText, so loading an account leaves Apply as
    // it is.
    for (QLineEdit *edit : {m_editAddress, m_editPassword, m_editDispName, m_editSendName, m_editInterval, m_editRecServer,
                            m_editRecPort, m_editSendServer, m_editSendPort})
        connect(edit, &QLineEdit::textEdited, this, &SystemSetting::slotEnablePushButtonSystemSettingApply);
    // Codes typed into a security page are applied too (that page then
    // takes part in Apply).
    for (QLineEdit *edit : m_stackSecurity->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, &SystemSetting::slotEnablePushButtonSystemSettingApply);

    // Connects a named button's clicked signal to a member of this dialog, base-class members such
    // as showMinimized included.
    const auto clicked = [this](const char *name, void (SystemSetting::*slot)()) {
        connect(child<QAbstractButton>(this, name), &QAbstractButton::clicked, this, slot);
    };
    clicked("toolButtonSystemSettingGeneral", &SystemSetting::slotToolButtonSystemSettingGeneralClicked);
    clicked("toolButtonSystemSettingAccount", &SystemSetting::slotToolButtonSystemSettingAccountClicked);
    clicked("pushButtonSystemSettingAccountSet", &SystemSetting::slotPushButtonSystemSettingAccountSetClicked);
    clicked("pushButtonSystemSettingAccountServer", &SystemSetting::slotPushButtonSystemSettingAccountServerClicked);
    clicked("pushButtonSystemSettingAccountSecurity", &SystemSetting::slotPushButtonSystemSettingAccountSecurityClicked);
    clicked("pushButtonSystemSettingApply", &SystemSetting::slotPushButtonSystemSettingApplyClicked);
    clicked("pushButtonSystemSettingConfirm", &SystemSetting::slotPushButtonSystemSettingConfirmClicked);
    clicked("pushButtonSystemSettingCancel", &SystemSetting::slotPushButtonSystemSettingCancelClicked);
    // The title bar's close button acts as Cancel: it closes without saving.
    clicked("pushButtonSystemSettingClose", &SystemSetting::slotPushButtonSystemSettingCancelClicked);
    clicked("pushButtonSystemSettingMinimize", &QWidget::showMinimized);
    clicked("pushButtonSystemSettingMaximize", &SystemSetting::slotPushButtonSystemSettingMaximizeClicked);
    clicked("pushButtonSystemSettingAddAccount", &SystemSetting::slotPushButtonSystemSettingAddAccountClicked);
    clicked("pushButtonSystemSettingDeleteAccount", &SystemSetting::slotPushButtonSystemSettingDeleteAccountClicked);
    clicked("pushButtonPageAccountSecuritySetSend", &SystemSetting::slotPushButtonPageAccountSecuritySetSendClicked);
    clicked("pushButtonPageAccountSecuritySetOK", &SystemSetting::slotPushButtonPageAccountSecuritySetOKClicked);
    clicked("pushButtonPageAccountSecurityViewModify", &SystemSetting::slotPushButtonPageAccountSecurityViewModifyClicked);
    clicked("pushButtonPageAccountSecurityModifyOK", &SystemSetting::slotPushButtonPageAccountSecurityModifyOKClicked);
    clicked("pushButtonPageAccountSecurityModifyForget", &SystemSetting::slotPushButtonPageAccountSecurityModifyForgetClicked);
    clicked("pushButtonPageAccountSecurityModifyBack", &SystemSetting::slotPushButtonPageAccountSecurityModifyBackClicked);
    clicked("pushButtonPageAccountSecurityForgetSend", &SystemSetting::slotPushButtonPageAccountSecurityForgetSendClicked);
    clicked("pushButtonPageAccountSecurityForgetOK", &SystemSetting::slotPushButtonPageAccountSecurityForgetOKClicked);
    clicked("pushButtonPageAccountSecurityForgetBack", &SystemSetting::slotPushButtonPageAccountSecurityForgetBackClicked);
    connect(m_listAccounts, &QListWidget::itemClicked, this, &SystemSetting::slotListWidgetAccountNameItemClicked);

    // Typing in any field of a page hides that page's tip, so an old error goes once the user
    // corrects it; the modify page reuses one slot for all three fields.
    connect(m_modifyOld, &QLineEdit::textChanged, this, &SystemSetting::slotLineEditPageAccountSecurityModifyOldTextChanged);
    for (QLineEdit *edit : {m_modifyNew, m_modifyNewAgain})
        connect(edit, &QLineEdit::textChanged, this, &SystemSetting::slotLineEditPageAccountSecurityModifyOldTextChanged);
    for (QLineEdit *edit : {m_setBinding, m_setCode})
        connect(edit, &QLineEdit::textChanged, this, &SystemSetting::slotLineEditPageAccountSecuritySetAccountTextChanged);
    for (QLineEdit *edit : {m_setFirst, m_setSecond})
        connect(edit, &QLineEdit::textChanged, this,
                &SystemSetting::slotLineEditPageAccountSecuritySetSecurityCodeTextChanged);
    for (QLineEdit *edit : {m_forgetBinding, m_forgetCode})
        connect(edit, &QLineEdit::textChanged, this, &SystemSetting::slotLineEditPageAccountSecurityForgetAccountTextChanged);
    for (QLineEdit *edit : {m_forgetNew, m_forgetNewAgain})
        connect(edit, &QLineEdit::textChanged, this,
                &SystemSetting::slotLineEditPageAccountSecurityForgetSecurityTextChanged);
}

// ---- loading -------------------------------------------------------------

void SystemSetting::loadGeneral()
{
    // Synced first, so values written through other QSettings objects are read.
    m_config.sync();
    const std::pair<QCheckBox *, const char *> boxes[] = {{m_checkSetDefault, ConfigSettings::SetDefaultKey},
                                                          {m_checkAutoStart, ConfigSettings::AutoStartKey},
                                                          {m_checkMinimize, ConfigSettings::MinimizeKey},
                                                          {m_checkClose, ConfigSettings::CloseKey},
                                                          {m_checkNewMessageTip, ConfigSettings::NewMessageTipKey}};
    // A missing key reads as unchecked.
    for (const auto &[box, key] : boxes)
        box->setChecked(m_config.value(QString::fromLatin1(key), false).toBool());
}

void SystemSetting::fillAccountList()
{
    m_listAccounts->clear();
    // Each item's text is the account address, the key that loadAccount and deletion use.
    m_listAccounts->addItems(m_accounts->loadAccountList());
}

void SystemSetting::slotListWidgetAccountNameItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    loadAccount(item->text());
}

void SystemSetting::loadAccount(const QString &address)
{
    // The key for every later save and security step until another account is loaded.
    m_currentAccount = address;
    const AccountSettingsStore store(address);
    // A stored port of 0 shows as an empty field rather than "0".
    const auto portText = [](quint16 port) { return port ? QString::number(port) : QString(); };
    m_editAddress->setText(address);
    m_editPassword->setText(store.password(ConfigSettings::storedValueKey()));
    // Label and tooltip say whether the password lives in the keyring or in the account file, as
    // SecretKeyring::available reports.
    const QString place = SecretKeyring::available()
        ? Language::pair("systemSetting_passwordInKeyring", "systemSettingPasswordInKeyring")
        : Language::pair("systemSetting_passwordInAccountFile", "systemSettingPasswordInAccountFile");
    m_editPassword->setToolTip(place);
    m_labelPasswordPlace->setText(place);
    m_editDispName->setText(store.displayName());
    m_editSendName->setText(store.senderName());
    m_checkTime->setChecked(store.autoCheck());
    // Kept as text so saveIdentity can tell whether the interval changed.
    m_loadedInterval = QString::number(store.checkInterval());
    m_editInterval->setText(m_loadedInterval);

    m_editServerAccount->setText(address);
    m_labelMailType->setText(store.mailType());
    m_editRecServer->setText(store.receiveServer());
    m_editRecPort->setText(portText(store.receivePort()));
    m_checkRecTls->setChecked(store.receiveTls());
    m_editSendServer->setText(store.sendServer());
    m_editSendPort->setText(portText(store.sendPort()));
    m_checkSendTls->setChecked(store.sendTls());
    // An IMAP account's server is the one its sync uses.
    const std::optional<ImapAccount> imap = ImapAccount::forAddress(address);
    m_imapAccount = imap.has_value();
    // For an IMAP account the caption and the four receive widgets come from ImapAccount and
    // override the values from the store.
    m_labelRecServer->setText(m_imapAccount ? Language::pair("systemSetting_incomingImap", "systemSettingIncomingImap")
                                            : m_pop3Caption);
    if (imap) {
        m_labelMailType->setText(QLatin1String(AccountSetup::ImapMailType));
        m_editRecServer->setText(imap->host);
        m_editRecPort->setText(QString::number(imap->port));
        // For IMAP the TLS box means implicit TLS; saveServer turns an unchecked box into
        // StartTls.
        m_checkRecTls->setChecked(imap->implicit());
    }
    const QStringList plainAllowed = ConfigSettings::plainAllowedServers();
    // The box is on when either the receive or the send host, trimmed and lower-cased, is in the
    // list.
    m_checkAllowPlain->setChecked(plainAllowed.contains(m_editRecServer->text().trimmed().toLower())
                                  || plainAllowed.contains(m_editSendServer->text().trimmed().toLower()));

    // Codes typed for one account never carry over to the next, and the security tab returns to
    // its home page.
    clearSecurityFields();
    showSecurityHome();
    m_countdown->setUp(m_currentAccount);
}

SecurityCodeFlow *SystemSetting::flowForCurrentAccount()
{
    // One flow per account: its waiting step and count of tries belong to that account.
    if (m_flow && m_flow->account() == m_currentAccount)
        return m_flow;
    if (m_flow) {
        // The other account's step may still answer: not to this page.
        m_flow->disconnect(this);
        m_flow->deleteLater();
    }
    // The new flow is a child of the dialog, and all its answers reach answered.
    m_flow = new SecurityCodeFlow(m_currentAccount, ConfigSettings::secureServiceBaseUrl(), TransportPolicy::fromSettings(),
                                  this);
    connect(m_flow, &SecurityCodeFlow::signalStepAnswered, this, &SystemSetting::answered);
    return m_flow;
}

void SystemSetting::showSecurityHome()
{
    const AccountSettingsStore store(m_currentAccount);
    // An account with a code shows its masked binding account on the view page; one without goes
    // to the set page.
    if (store.hasSecurityCode()) {
        m_viewBinding->setText(SecurityCodeService::maskBindingAccount(store.bindingAccount()));
        m_stackSecurity->setCurrentIndex(SecurityView);
    } else {
        m_stackSecurity->setCurrentIndex(SecuritySet);
    }
}

void SystemSetting::clearSecurityFields()
{
    // Clears all eleven code and binding fields and hides the three tips; the view page's mask is
    // left in place.
    for (QLineEdit *edit : {m_setBinding, m_setCode, m_setFirst, m_setSecond, m_modifyOld, m_modifyNew, m_modifyNewAgain,
                            m_forgetBinding, m_forgetCode, m_forgetNew, m_forgetNewAgain})
        edit->clear();
    for (QToolButton *tip : {m_setTip, m_modifyTip, m_forgetTip})
        tip->hide();
}

void SystemSetting::clearAccountFields()
{
    // With the current account empty, saveIdentity and saveServer store nothing and
    // securityTakesPart answers false.
    m_currentAccount.clear();
    for (QLineEdit *edit : {m_editAddress, m_editPassword, m_editDispName, m_editSendName, m_editInterval,
                            m_editServerAccount, m_editRecServer, m_editRecPort, m_editSendServer, m_editSendPort})
        edit->clear();
    for (QCheckBox *box : {m_checkTime, m_checkRecTls, m_checkSendTls, m_checkAllowPlain})
        box->setChecked(false);
    m_labelMailType->clear();
    m_imapAccount = false;
    m_labelRecServer->setText(m_pop3Caption);
    m_viewBinding->clear();
    clearSecurityFields();
}

// ---- pages ---------------------------------------------------------------

void SystemSetting::slotToolButtonSystemSettingGeneralClicked()
{
    child<QToolButton>(this, "toolButtonSystemSettingGeneral")->setChecked(true);
    m_stackSettings->setCurrentIndex(GeneralPage);
}

void SystemSetting::slotToolButtonSystemSettingAccountClicked()
{
    child<QToolButton>(this, "toolButtonSystemSettingAccount")->setChecked(true);
    m_stackSettings->setCurrentIndex(AccountPage);
}

void SystemSetting::slotPushButtonSystemSettingAccountSetClicked()
{
    m_stackAccount->setCurrentIndex(IdentityPage);
}

void SystemSetting::slotPushButtonSystemSettingAccountServerClicked()
{
    m_stackAccount->setCurrentIndex(ServerPage);
}

void SystemSetting::slotPushButtonSystemSettingAccountSecurityClicked()
{
    m_stackAccount->setCurrentIndex(SecurityPage);
}

void SystemSetting::slotEnablePushButtonSystemSettingApply()
{
    m_buttonApply->setEnabled(true);
}

void SystemSetting::resizeEvent(QResizeEvent *event)
{
    FramelessDialog::resizeEvent(event);
    // Growth is never negative, so widgets never shrink below their design geometry. For a design
    // size of 800 by 600 resized to 900 by 650, dx is 100 and dy is 50: a widget growing in height
    // gains 50 px, one following the bottom edge moves 50 px down.
    const int dx = qMax(0, width() - m_designSize.width());
    const int dy = qMax(0, height() - m_designSize.height());
    for (const Anchor &a : std::as_const(m_anchors)) {
        QRect r = a.design;
        r.translate(a.followRight ? dx : 0, a.followBottom ? dy : 0);
        r.setWidth(r.width() + (a.growWidth ? dx : 0));
        r.setHeight(r.height() + (a.growHeight ? dy : 0));
        a.widget->setGeometry(r);
    }
}

void SystemSetting::slotPushButtonSystemSettingMaximizeClicked()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void SystemSetting::slotPushButtonSystemSettingCancelClicked()
{
    close();
}

void SystemSetting::slotPushButtonSystemSettingConfirmClicked()
{
    // A refused field stays in front of the user; a security step still
    // waiting closes the dialog once the service took the code.
    switch (apply()) {
    case Applied:
        close();
        break;
    case Pending:
        // answered closes the dialog after a successful StoreCode, or shows the security page when
        // a step is refused.
        m_closeWhenStored = true;
        break;
    case Refused:
        break;
    }
}

// ---- apply ---------------------------------------------------------------

bool SystemSetting::securityTakesPart() const
{
    // Only codes the user typed: an untouched page, shown or not, never
    // holds back the other pages.
    if (m_currentAccount.isEmpty())
        return false;
    // Only the shown security page is checked; the view code is skipped because it always holds
    // the mask.
    for (const QLineEdit *edit : m_stackSecurity->currentWidget()->findChildren<QLineEdit *>()) {
        if (edit != m_viewCode && !edit->text().isEmpty())
            return true;
    }
    return false;
}

QToolButton *SystemSetting::currentSecurityTip() const
{
    // The view page has no tip of its own, so it falls back to the set page's.
    switch (m_stackSecurity->currentIndex()) {
    case SecurityModify:
        return m_modifyTip;
    case SecurityForget:
        return m_forgetTip;
    default:
        return m_setTip;
    }
}

void SystemSetting::showSecurityPage()
{
    // Brings the account page and its security tab to the front so the tip is seen.
    slotToolButtonSystemSettingAccountClicked();
    m_stackAccount->setCurrentIndex(SecurityPage);
}

bool SystemSetting::validateSecurityPage()
{
    QString problem;
    // Trimmed, so a field of spaces counts as empty.
    const auto filled = [](std::initializer_list<const QLineEdit *> edits) {
        for (const QLineEdit *edit : edits) {
            if (edit->text().trimmed().isEmpty())
                return false;
        }
        return true;
    };
    // Set needs a binding account and a verification code, then the new code pair must pass
    // newCodeProblem. Modify needs three fields of SecurityCodeLength and equal new entries.
    // Forget needs both fields, a code of VerificationCodeLength, the stored binding account and
    // an acceptable new pair. The view page always passes.
    switch (m_stackSecurity->currentIndex()) {
    case SecuritySet:
        problem = filled({m_setBinding, m_setCode})
                      ? SecurityCodeWords::newCodeProblem(m_setFirst->text(), m_setSecond->text())
                      : Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
        break;
    case SecurityModify:
        if (m_modifyOld->text().size() != SecurityCodeFlow::SecurityCodeLength
            || m_modifyNew->text().size() != SecurityCodeFlow::SecurityCodeLength
            || m_modifyNewAgain->text().size() != SecurityCodeFlow::SecurityCodeLength)
            problem = Language::pair("msg_content_inputsLengthMustBeFour", "msgContentInputsLengthMustBeFour");
        else if (m_modifyNew->text() != m_modifyNewAgain->text())
            problem = Language::pair("msg_content_inputsNotBeSame", "msgContentInputsNotBeSame");
        break;
    case SecurityForget:
        if (!filled({m_forgetBinding, m_forgetCode}))
            problem = Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
        else if (m_forgetCode->text().size() != SecurityCodeFlow::VerificationCodeLength)
            problem = Language::pair("msg_content_inputsLengthMustBeSix", "msgContentInputsLengthMustBeSix");
        else if (m_forgetBinding->text().trimmed() != AccountSettingsStore(m_currentAccount).bindingAccount())
            problem = Language::pair("systemSetting_wrongBindingAccount", "systemSettingWrongBindingAccount");
        else
            problem = SecurityCodeWords::newCodeProblem(m_forgetNew->text(), m_forgetNewAgain->text());
        break;
    default:
        break;
    }
    // An empty problem means the page is acceptable; otherwise the page and its tip come to the
    // front.
    if (problem.isEmpty())
        return true;
    showSecurityPage();
    showTip(currentSecurityTip(), problem);
    return false;
}

void SystemSetting::slotPushButtonSystemSettingApplyClicked()
{
    apply();
}

SystemSetting::ApplyOutcome SystemSetting::apply()
{
    // The security page is checked before anything is stored, so a refused code leaves every page
    // unsaved.
    const bool security = securityTakesPart();
    if (security && !validateSecurityPage())
        return Refused;
    // With no accounts the method returns before saving anything, the general page included.
    if (m_listAccounts->count() == 0)
        return Applied;
    saveGeneral();
    const bool identityTaken = saveIdentity();
    saveServer();
    bool pending = false;
    // The step starts through the page's own OK slot. If that slot stops before asking the
    // service, the flow is not busy and the result is Refused, after the general, identity and
    // server pages were already stored.
    if (security && m_stackSecurity->currentIndex() != SecurityView) {
        switch (m_stackSecurity->currentIndex()) {
        case SecurityModify:
            slotPushButtonPageAccountSecurityModifyOKClicked();
            break;
        case SecurityForget:
            slotPushButtonPageAccountSecurityForgetOKClicked();
            break;
        default:
            slotPushButtonPageAccountSecuritySetOKClicked();
            break;
        }
        pending = m_flow && m_flow->isBusy();
        if (!pending)
            return Refused;
    } else {
        // Without typed codes the security tab returns to its home page.
        clearSecurityFields();
        showSecurityHome();
    }
    loadGeneral();
    if (!m_currentAccount.isEmpty()) {
        // The identity and server pages show what was stored; the security
        // step under way keeps its fields and page.
        const int securityIndex = m_stackSecurity->currentIndex();
        const int accountIndex = m_stackAccount->currentIndex();
        const QString refusedInterval = m_editInterval->text();
        QList<QPair<QLineEdit *, QString>> keep;
        for (QLineEdit *edit : m_stackSecurity->findChildren<QLineEdit *>())
            keep.append({edit, edit->text()});
        loadAccount(m_currentAccount);
        for (const auto &[edit, text] : std::as_const(keep))
            edit->setText(text);
        m_stackSecurity->setCurrentIndex(securityIndex);
        m_stackAccount->setCurrentIndex(accountIndex);
        // The refused value stays in its field to be mended.
        if (!identityTaken)
            m_editInterval->setText(refusedInterval);
    }
    // Apply stays enabled only while the interval is refused.
    m_buttonApply->setEnabled(!identityTaken);
    if (!identityTaken)
        return Refused;
    return pending ? Pending : Applied;
}

void SystemSetting::saveGeneral()
{
    const std::pair<QCheckBox *, const char *> boxes[] = {{m_checkSetDefault, ConfigSettings::SetDefaultKey},
                                                          {m_checkAutoStart, ConfigSettings::AutoStartKey},
                                                          {m_checkMinimize, ConfigSettings::MinimizeKey},
                                                          {m_checkClose, ConfigSettings::CloseKey},
                                                          {m_checkNewMessageTip, ConfigSettings::NewMessageTipKey}};
    // All five boxes are written, then synced to the file.
    for (const auto &[box, key] : boxes)
        m_config.setValue(QString::fromLatin1(key), box->isChecked());
    m_config.sync();
    const QString appName = Language::pair("systemSetting_appName", "systemSettingAppName");
    // The autostart entry is set or removed to match the box; a failure is only logged, and only
    // when enabling.
    if (!AutostartEntry::set(m_checkAutoStart->isChecked(), appName, QCoreApplication::applicationFilePath())
        && m_checkAutoStart->isChecked())
        qCDebug(lcAccounts) << "add start menu quick start error---";
}

bool SystemSetting::saveIdentity()
{
    // Nothing is stored when no account is loaded or the address field no longer equals the
    // account, and that counts as accepted.
    if (m_currentAccount.isEmpty() || m_editAddress->text() != m_currentAccount)
        return true;
    AccountSettingsStore store(m_currentAccount);
    // The other identity fields are stored before the interval is checked, so a refused interval
    // still leaves them saved.
    store.setPassword(m_editPassword->text(), ConfigSettings::storedValueKey());
    store.setDisplayName(m_editDispName->text());
    store.setSenderName(m_editSendName->text());
    store.setAutoCheck(m_checkTime->isChecked());
    // The field's validator lets 121..999 through as text still being
    // typed: the range is checked here, and only this field is refused.
    bool isNumber = false;
    const int interval = m_editInterval->text().toInt(&isNumber);
    // Empty or non-numeric text makes toInt fail and gets the same notice as a value below
    // MinInterval.
    if (!isNumber || interval < MinInterval) {
        notice("msg_content_minTimeInterval", "msgContentMinTimeInterval");
        return false;
    }
    if (interval > MaxInterval) {
        notice("msg_content_maxTimeInterval", "msgContentMaxTimeInterval");
        return false;
    }
    store.setCheckInterval(interval);
    // Compared as numbers turned to text: typing "030" where 30 was stored gives "30" and no
    // notice.
    if (QString::number(interval) != m_loadedInterval) {
        // The running check keeps its period until the next start.
        notice("msg_content_effectiveAfterRestart", "msgContentEffectiveAfterRestart");
        // A second Apply with the same value does not repeat the notice.
        m_loadedInterval = QString::number(interval);
    }
    return true;
}

void SystemSetting::saveServer()
{
    if (m_currentAccount.isEmpty())
        return;
    AccountSettingsStore store(m_currentAccount);
    store.setMailType(m_labelMailType->text());
    bool keepIncoming = false;
    if (m_imapAccount) {
        ImapAccount imap;
        imap.host = m_editRecServer->text().trimmed();
        bool isNumber = false;
        // An empty field makes toInt fail, which keeps the old server.
        imap.port = m_editRecPort->text().toInt(&isNumber);
        imap.tls = m_checkRecTls->isChecked() ? ImapAccount::ImplicitTls : ImapAccount::StartTls;
        // Without a server the account would silently turn into a POP3 one:
        // the one it had stays, in both places.
        keepIncoming = imap.host.isEmpty() || !isNumber || imap.port < 1 || imap.port > 65535
            || !ImapAccount::save(getUserAccountInfo::openAccountDatabase(m_currentAccount), imap);
        // A port of 70000 or 0, an empty host or a failed save keeps the server the account had
        // and tells the user.
        if (keepIncoming)
            notice("systemSetting_imapServerKept", "systemSettingImapServerKept");
    }
    // A POP3 account always stores the receive fields; an IMAP account only when its own save
    // succeeded.
    if (!keepIncoming) {
        store.setReceiveServer(m_editRecServer->text().trimmed());
        // An empty port field stores 0, which loadAccount shows as empty again.
        store.setReceivePort(quint16(m_editRecPort->text().toUInt()));
        store.setReceiveTls(m_checkRecTls->isChecked());
    }
    store.setSendServer(m_editSendServer->text().trimmed());
    store.setSendPort(quint16(m_editSendPort->text().toUInt()));
    store.setSendTls(m_checkSendTls->isChecked());
    // Both hosts are added or removed together following the box; an empty host is skipped and a
    // host already listed is not added twice.
    QStringList plainAllowed = ConfigSettings::plainAllowedServers();
    for (const QLineEdit *edit : {m_editRecServer, m_editSendServer}) {
        const QString host = edit->text().trimmed().toLower();
        if (host.isEmpty())
            continue;
        if (!m_checkAllowPlain->isChecked())
            plainAllowed.removeAll(host);
        else if (!plainAllowed.contains(host))
            plainAllowed << host;
    }
    ConfigSettings::setPlainAllowedServers(plainAllowed);
}

void SystemSetting::notice(const char *key, const char *disambiguation)
{
    // Parented to the dialog's own parent, not to the dialog: OK closes
    // (and deletes) the dialog right after Apply, and the notice must stay.
    m_msgBox = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"), Language::pair(key, disambiguation), 0, true,
                          false, parentWidget());
    // show returns at once, so several notices from one Apply can be open together; m_msgBox
    // points only at the last.
    m_msgBox->show();
}

// ---- accounts ------------------------------------------------------------

void SystemSetting::slotPushButtonSystemSettingAddAccountClicked()
{
    // Modal; on acceptance the list is refilled, the count change announced with 1, and the
    // settings dialog closed.
    loginDlg dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    fillAccountList();
    Q_EMIT msgUserAccountNumChangedSignal(1);
    close();
}

void SystemSetting::slotPushButtonSystemSettingDeleteAccountClicked()
{
    QListWidgetItem *item = m_listAccounts->currentItem();
    if (!item)
        return;
    const QString address = item->text();
    auto *ask = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                           Language::pair("msg_content_confirmDeleteAt", "msgContentConfirmDeleteAt").arg(address), 1,
                           false, false, this);
    // Any answer other than 1 leaves the account in place.
    if (ask->exec() != 1)
        return;
    if (ServiceToken::exists(address)) {
        // The request carries the token from the moment it is made, so the
        // account can go at once; the revocation finishes on its own.
        auto *revocation = new ServiceRevocation(ClientEnvironment::fromConfig(), QCoreApplication::instance());
        connect(revocation, &ServiceRevocation::signalRevoked, revocation, [revocation](const OperationResult &r) {
            if (!r)
                qCDebug(lcAccounts) << r.message;
            revocation->deleteLater();
        });
        revocation->revokeThisDevice(address);
    }
    // The account is removed whatever the revocation's outcome; a failure is only logged.
    const OperationResult removed = m_accounts->removeAccount(address);
    if (!removed)
        qCDebug(lcAccounts) << removed.message;
    fillAccountList();
    // The first remaining account is loaded, or all account fields are emptied when none is left.
    if (QListWidgetItem *first = m_listAccounts->item(0)) {
        m_listAccounts->setCurrentItem(first);
        slotListWidgetAccountNameItemClicked(first);
    } else {
        clearAccountFields();
    }
    // 0 announces a removal, as 1 announced an addition.
    Q_EMIT msgUserAccountNumChangedSignal(0);
}

// ---- security pages ------------------------------------------------------

void SystemSetting::showTip(QToolButton *tip, const QString &text)
{
    SecurityCodeWords::showTip(tip, text);
}

void SystemSetting::showTip(QToolButton *tip, const char *key, const char *disambiguation)
{
    SecurityCodeWords::showTip(tip, key, disambiguation);
}

void SystemSetting::requestCode(QLineEdit *binding, QToolButton *tip, bool setPage)
{
    // On the set page a binding account containing '@' must end in ".com"; the forget page skips
    // that test.
    const QString text = binding->text().trimmed();
    if (text.isEmpty()) {
        showTip(tip, "msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
        return;
    }
    if (setPage && text.contains(QLatin1Char('@')) && !text.endsWith(QLatin1String(".com"))) {
        showTip(tip, "msg_content_wrongAccountFormat", "msgContentWrongAccountFormat");
        return;
    }
    // Nothing is asked when the enrolment gate refuses.
    if (!ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    // Remembers which page asked, so the answer's tip lands on it.
    m_securityMode = setPage ? SecuritySet : SecurityForget;
    flowForCurrentAccount()->requestCode(text);
    // The countdown starts as soon as the request is sent, before the service answers.
    m_countdown->started();
}

void SystemSetting::slotPushButtonPageAccountSecuritySetSendClicked()
{
    requestCode(m_setBinding, m_setTip, true);
}

void SystemSetting::slotPushButtonPageAccountSecurityForgetSendClicked()
{
    requestCode(m_forgetBinding, m_forgetTip, false);
}

void SystemSetting::slotPushButtonPageAccountSecuritySetOKClicked()
{
    // Switching the stack first makes validateSecurityPage check this page, whichever page was
    // shown.
    m_stackSecurity->setCurrentIndex(SecuritySet);
    if (!validateSecurityPage() || !ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecuritySet;
    // The first new-code field is sent; validation has already compared it with its repeat.
    flowForCurrentAccount()->setCode(m_setBinding->text(), m_setCode->text(), m_setFirst->text());
}

void SystemSetting::slotPushButtonPageAccountSecurityViewModifyClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityModify);
}

void SystemSetting::slotPushButtonPageAccountSecurityModifyOKClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityModify);
    if (!validateSecurityPage() || !ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecurityModify;
    // Only the first new-code entry is sent; validation ensured the repeat matches.
    flowForCurrentAccount()->changeCode(m_modifyOld->text(), m_modifyNew->text());
}

void SystemSetting::slotPushButtonPageAccountSecurityModifyForgetClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityForget);
}

void SystemSetting::slotPushButtonPageAccountSecurityModifyBackClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityView);
}

void SystemSetting::slotPushButtonPageAccountSecurityForgetOKClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityForget);
    if (!validateSecurityPage() || !ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecurityForget;
    // The verification code proves the binding account; the first new entry becomes the code.
    flowForCurrentAccount()->resetCode(m_forgetBinding->text(), m_forgetCode->text(), m_forgetNew->text());
}

void SystemSetting::slotPushButtonPageAccountSecurityForgetBackClicked()
{
    // Goes to the view page when a code exists, otherwise to the set page.
    showSecurityHome();
}

void SystemSetting::answered(SecurityCodeFlow::Step step, const OperationResult &result)
{
    switch (step) {
    case SecurityCodeFlow::RequestCode:
        slotGettingVerificationCodeResponse(result);
        break;
    case SecurityCodeFlow::ProveBinding:
        slotCheckVerificationCodeResponse(result);
        break;
    case SecurityCodeFlow::CheckCode:
        slotCheckOldSecurityCodeResponse(result);
        break;
    case SecurityCodeFlow::StoreCode:
        slotSendHttpRequestForSettingSecurityCode(result);
        break;
    }
    // Emitted after the page has shown the answer, with only whether it succeeded.
    Q_EMIT signalSecurityStepAnswered(step, bool(result));
    // OK waited for this sequence: it ends here, granted or not.
    const bool sequenceOver = !result || step == SecurityCodeFlow::StoreCode;
    // A request for a verification code never ends OK's wait. For OK on the modify page, a refused
    // CheckCode shows the security page, a granted one keeps waiting, and a granted StoreCode
    // closes the dialog.
    if (m_closeWhenStored && sequenceOver && step != SecurityCodeFlow::RequestCode) {
        m_closeWhenStored = false;
        if (result)
            close();
        else
            showSecurityPage();
    }
}

void SystemSetting::slotGettingVerificationCodeResponse(const OperationResult &result)
{
    // The tip follows the page that asked for the code.
    m_countdown->requestAnswered(*m_flow, result, m_securityMode == SecurityForget ? m_forgetTip : m_setTip);
}

void SystemSetting::slotCheckVerificationCodeResponse(const OperationResult &result)
{
    // A granted binding proof shows nothing; only a refusal gets a tip.
    if (result)
        return;
    showTip(m_securityMode == SecuritySet ? m_setTip : m_forgetTip,
            m_flow->refusal() == SecurityCodeFlow::WrongBinding
                ? Language::pair("systemSetting_wrongBindingAccount", "systemSettingWrongBindingAccount")
                : SecurityCodeWords::refusalText(*m_flow, "wrong_verification_code", "wrongVerificationCode"));
}

void SystemSetting::slotCheckOldSecurityCodeResponse(const OperationResult &result)
{
    if (result)
        return;
    switch (m_flow->refusal()) {
    case SecurityCodeFlow::WrongCode:
        // The tries left from the flow sit between the two texts.
        showTip(m_modifyTip, Language::pair("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft")
                                 + QString::number(m_flow->triesLeft())
                                 + Language::pair("msg_content_securityTimesRight", "msgContentSecurityTimesRight"));
        break;
    case SecurityCodeFlow::NoTriesLeft:
        showTip(m_modifyTip, "msg_content_securityTimesZero", "msgContentSecurityTimesZero");
        // The page's own lock is short; the service keeps its own count.
        QTimer::singleShot(60000, this, &SystemSetting::slotChangeSecurityTimes);
        break;
    default:
        showTip(m_modifyTip, SecurityCodeWords::refusalText(*m_flow, "msg_content_securityTimesZero",
                                                            "msgContentSecurityTimesZero"));
        break;
    }
}

void SystemSetting::slotSendHttpRequestForSettingSecurityCode(const OperationResult &result)
{
    if (!result) {
        // The page that asked shows why, so the user sees it.
        QToolButton *tip = m_securityMode == SecurityModify   ? m_modifyTip
                           : m_securityMode == SecurityForget ? m_forgetTip
                                                              : m_setTip;
        showTip(tip, SecurityCodeWords::refusalText(*m_flow, "msg_content_newSecurityCodeSettingFailed",
                                                    "msgContentNewSecurityCodeSettingFailed"));
        return;
    }
    // Success empties the fields and shows the view page, since the account now has a code.
    clearSecurityFields();
    showSecurityHome();
}

void SystemSetting::slotChangeSecurityTimes()
{
    // Without a current account there is no flow to restore.
    if (!m_currentAccount.isEmpty())
        flowForCurrentAccount()->restoreTries();
}

void SystemSetting::slotSendValidationCodeTimeOut()
{
    // Forwards one tick to the countdown, which keeps the Send buttons' state.
    m_countdown->tick();
}

void SystemSetting::slotLineEditPageAccountSecurityModifyOldTextChanged()
{
    // Typing in any modify field hides its tip; textChanged also fires when clearSecurityFields
    // empties the fields.
    m_modifyTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecuritySetAccountTextChanged()
{
    // The set page's binding and verification fields hide the set tip.
    m_setTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecuritySetSecurityCodeTextChanged()
{
    // The set page's two new-code fields hide the same set tip.
    m_setTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecurityForgetAccountTextChanged()
{
    // The forget page's binding and verification fields hide the forget tip.
    m_forgetTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecurityForgetSecurityTextChanged()
{
    // The forget page's two new-code fields hide the same forget tip.
    m_forgetTip->hide();
}

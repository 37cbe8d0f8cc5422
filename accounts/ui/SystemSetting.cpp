#include "accounts/ui/SystemSetting.h"
#include "app/LogCategories.h"

#include "accounts/ui/LineEditMenu.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/AutostartEntry.h"
#include "app/ConfigSettings.h"
#include "accounts/UserNotifier.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "secure/ServiceRevocation.h"
#include "secure/ServiceToken.h"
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

template <typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return found;
}

const QString SettingsTable = QString::fromLatin1(getUserAccountInfo::SettingsTable);
const QString ServerTable = QString::fromLatin1(getUserAccountInfo::ServerTable);

bool isOn(const QString &text)
{
    return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The code rule of every new security code: both filled, 4 long, equal.
const char *newCodeProblem(const QString &first, const QString &second, const char **disambiguation)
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

} // namespace

SystemSetting::SystemSetting(int page, int accountRow, int accountSubPage, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::SystemSetting)
    , m_accounts(new getUserAccountInfo(this))
    , m_config(QString::fromLatin1(ConfigSettings::FileName), QSettings::IniFormat)
{
    m_ui->setupUi(this);
    findChildren();
    m_designSize = minimumSize();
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
    for (const auto &a : anchors) {
        if (auto *w = child<QWidget>(this, a.name))
            m_anchors.append({w, w->geometry(), a.followRight, a.followBottom, a.growWidth, a.growHeight});
    }
    setWindowTitle(Language::pair("systemSetting_title", "systemSettingTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    m_service = new SecurityCodeService(this);
    connect(m_service, &SecurityCodeService::signalFinished, this, &SystemSetting::answered);
    m_countdown = new VerificationCountdown({m_setSend, m_forgetSend}, this);
    setUpFields();

    loadGeneral();
    fillAccountList();
    for (QToolButton *tip : {m_setTip, m_modifyTip, m_forgetTip})
        tip->hide();
    m_buttonApply->setEnabled(false);

    if (page == AccountPage)
        slotToolButtonSystemSettingAccountClicked();
    else
        slotToolButtonSystemSettingGeneralClicked();
    if (QListWidgetItem *item = m_listAccounts->item(accountRow >= 0 ? accountRow : 0)) {
        m_listAccounts->setCurrentItem(item);
        slotListWidgetAccountNameItemClicked(item);
    }
    if (accountSubPage > 0) {
        m_stackAccount->setCurrentIndex(accountSubPage);
        if (accountSubPage == SecurityPage)
            m_stackSecurity->setCurrentIndex(SecurityForget);
    }
    m_buttonApply->setEnabled(false);
}

SystemSetting::~SystemSetting()
{
    // A reply aborted while the children go must not reach a half-gone form.
    m_service->disconnect(this);
    delete m_ui;
}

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
    m_labelMailType = child<QLabel>(this, "labelPageAccountServerMailType");
    m_editServerAccount = child<QLineEdit>(this, "lineEditPageAccountServerAccount");
    m_editRecServer = child<QLineEdit>(this, "lineEditPageAccountServerRecServer");
    m_editRecPort = child<QLineEdit>(this, "lineEditPageAccountServerRecPort");
    m_checkRecTls = child<QCheckBox>(this, "checkBoxPageAccountServerRecServer");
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
    m_editInterval->setValidator(new QIntValidator(5, 120, m_editInterval));
    const QRegularExpression digits(QStringLiteral("[0-9]+$"));
    for (QLineEdit *edit : {m_editRecPort, m_editSendPort})
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
    for (QLineEdit *edit : {m_setCode, m_setFirst, m_setSecond, m_modifyOld, m_modifyNew, m_modifyNewAgain, m_forgetCode,
                            m_forgetNew, m_forgetNewAgain}) {
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    m_editPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    const QRegularExpression binding(QStringLiteral("^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(.[a-zA-Z0-9_-]+)+$"));
    for (QLineEdit *edit : {m_setBinding, m_forgetBinding})
        edit->setValidator(new QRegularExpressionValidator(binding, edit));
    for (QLineEdit *edit : QWidget::findChildren<QLineEdit *>()) {
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QLineEdit::customContextMenuRequested, edit, [edit] { LineEditMenu::showLineEditMenu(edit); });
    }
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
    connect(m_stackAccount, &QStackedWidget::currentChanged, this, [this](int index) {
        static const char *const tabs[] = {"pushButtonSystemSettingAccountSet", "pushButtonSystemSettingAccountServer",
                                           "pushButtonSystemSettingAccountSecurity"};
        if (index >= 0 && index < 3)
            child<QPushButton>(this, tabs[index])->setChecked(true);
    });
    child<QPushButton>(this, "pushButtonSystemSettingAccountSet")->setChecked(true);

    // Passwords readable on the way: only with the user's word for it.
    connect(m_checkAllowPlain, &QCheckBox::clicked, this, [this](bool on) {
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
    for (QLineEdit *edit : {m_editAddress, m_editPassword, m_editDispName, m_editSendName, m_editInterval, m_editRecServer,
                            m_editRecPort, m_editSendServer, m_editSendPort})
        connect(edit, &QLineEdit::textEdited, this, &SystemSetting::slotEnablePushButtonSystemSettingApply);
    // Codes typed into a security page are applied too (that page then
    // takes part in Apply).
    for (QLineEdit *edit : m_stackSecurity->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, &SystemSetting::slotEnablePushButtonSystemSettingApply);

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
    m_config.sync();
    const std::pair<QCheckBox *, const char *> boxes[] = {{m_checkSetDefault, ConfigSettings::SetDefaultKey},
                                                          {m_checkAutoStart, ConfigSettings::AutoStartKey},
                                                          {m_checkMinimize, ConfigSettings::MinimizeKey},
                                                          {m_checkClose, ConfigSettings::CloseKey},
                                                          {m_checkNewMessageTip, ConfigSettings::NewMessageTipKey}};
    for (const auto &[box, key] : boxes)
        box->setChecked(m_config.value(QString::fromLatin1(key), false).toBool());
}

void SystemSetting::fillAccountList()
{
    m_listAccounts->clear();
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
    m_currentAccount = address;
    const auto value = [this](const QString &table, const char *column) {
        return m_accounts->readAccountValue(m_currentAccount, table, QString::fromLatin1(column));
    };
    m_editAddress->setText(value(SettingsTable, "mailaddress"));
    m_editPassword->setText(getUserAccountInfo::decodeStoredValue(value(SettingsTable, "password")));
    m_editDispName->setText(value(SettingsTable, "displayname"));
    m_editSendName->setText(value(SettingsTable, "sendername"));
    m_checkTime->setChecked(isOn(value(SettingsTable, "settime")));
    m_loadedInterval = value(SettingsTable, "interval");
    m_editInterval->setText(m_loadedInterval);

    m_editServerAccount->setText(value(ServerTable, "mailaddress"));
    m_labelMailType->setText(value(ServerTable, "mailtype"));
    m_editRecServer->setText(value(ServerTable, "recserver"));
    m_editRecPort->setText(value(ServerTable, "recport"));
    m_checkRecTls->setChecked(isOn(value(ServerTable, "recssl")));
    m_editSendServer->setText(value(ServerTable, "sendserver"));
    m_editSendPort->setText(value(ServerTable, "sendport"));
    m_checkSendTls->setChecked(isOn(value(ServerTable, "sendssl")));
    const QStringList plainAllowed = ConfigSettings::plainAllowedServers();
    m_checkAllowPlain->setChecked(plainAllowed.contains(m_editRecServer->text().trimmed().toLower())
                                  || plainAllowed.contains(m_editSendServer->text().trimmed().toLower()));

    clearSecurityFields();
    showSecurityHome();
    m_countdown->setUp(m_currentAccount);
}

void SystemSetting::showSecurityHome()
{
    if (SecurityCodeService::hasCodeLocally(m_currentAccount)) {
        m_viewBinding->setText(SecurityCodeService::maskBindingAccount(
            m_accounts->readAccountValue(m_currentAccount, SettingsTable, QStringLiteral("bindingaccount"))));
        m_stackSecurity->setCurrentIndex(SecurityView);
    } else {
        m_stackSecurity->setCurrentIndex(SecuritySet);
    }
}

void SystemSetting::clearSecurityFields()
{
    for (QLineEdit *edit : {m_setBinding, m_setCode, m_setFirst, m_setSecond, m_modifyOld, m_modifyNew, m_modifyNewAgain,
                            m_forgetBinding, m_forgetCode, m_forgetNew, m_forgetNewAgain})
        edit->clear();
    for (QToolButton *tip : {m_setTip, m_modifyTip, m_forgetTip})
        tip->hide();
}

void SystemSetting::clearAccountFields()
{
    m_currentAccount.clear();
    for (QLineEdit *edit : {m_editAddress, m_editPassword, m_editDispName, m_editSendName, m_editInterval,
                            m_editServerAccount, m_editRecServer, m_editRecPort, m_editSendServer, m_editSendPort})
        edit->clear();
    for (QCheckBox *box : {m_checkTime, m_checkRecTls, m_checkSendTls, m_checkAllowPlain})
        box->setChecked(false);
    m_labelMailType->clear();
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
    slotPushButtonSystemSettingApplyClicked();
    close();
}

// ---- apply ---------------------------------------------------------------

bool SystemSetting::securityTakesPart() const
{
    if (m_currentAccount.isEmpty())
        return false;
    if (m_stackAccount->currentIndex() == SecurityPage)
        return true;
    const QWidget *page = m_stackSecurity->currentWidget();
    for (const QLineEdit *edit : page->findChildren<QLineEdit *>()) {
        if (edit != m_viewCode && !edit->text().isEmpty())
            return true;
    }
    return false;
}

QToolButton *SystemSetting::currentSecurityTip() const
{
    switch (m_stackSecurity->currentIndex()) {
    case SecurityModify:
        return m_modifyTip;
    case SecurityForget:
        return m_forgetTip;
    default:
        return m_setTip;
    }
}

bool SystemSetting::validateSecurityPage()
{
    const char *disambiguation = nullptr;
    const char *key = nullptr;
    switch (m_stackSecurity->currentIndex()) {
    case SecuritySet:
        if (m_setBinding->text().trimmed().isEmpty() || m_setCode->text().isEmpty()) {
            key = "msg_content_inputCannotBeNull";
            disambiguation = "msgContentInputCannotBeNull";
        } else {
            key = newCodeProblem(m_setFirst->text(), m_setSecond->text(), &disambiguation);
        }
        break;
    case SecurityModify:
        if (m_modifyOld->text().size() != SecurityCodeService::SecurityCodeLength
            || m_modifyNew->text().size() != SecurityCodeService::SecurityCodeLength
            || m_modifyNewAgain->text().size() != SecurityCodeService::SecurityCodeLength) {
            key = "msg_content_inputsLengthMustBeFour";
            disambiguation = "msgContentInputsLengthMustBeFour";
        } else if (m_modifyNew->text() != m_modifyNewAgain->text()) {
            key = "msg_content_inputsNotBeSame";
            disambiguation = "msgContentInputsNotBeSame";
        }
        break;
    case SecurityForget:
        if (m_forgetBinding->text().trimmed().isEmpty() || m_forgetCode->text().isEmpty()) {
            key = "msg_content_inputCannotBeNull";
            disambiguation = "msgContentInputCannotBeNull";
        } else {
            key = newCodeProblem(m_forgetNew->text(), m_forgetNewAgain->text(), &disambiguation);
        }
        break;
    default:
        break;
    }
    if (!key)
        return true;
    showTip(currentSecurityTip(), key, disambiguation);
    return false;
}

void SystemSetting::slotPushButtonSystemSettingApplyClicked()
{
    const bool security = securityTakesPart();
    if (security && !validateSecurityPage())
        return;
    if (m_listAccounts->count() == 0)
        return;
    saveGeneral();
    const int securityPage = m_stackSecurity->currentIndex();
    if (security && securityPage == SecurityModify && !m_modifyNew->text().isEmpty()) {
        slotPushButtonPageAccountSecurityModifyOKClicked();
    } else if (security && securityPage == SecurityForget && !m_forgetNew->text().isEmpty()) {
        slotPushButtonPageAccountSecurityForgetOKClicked();
    } else if (security && securityPage == SecuritySet && !m_setFirst->text().isEmpty()) {
        slotPushButtonPageAccountSecuritySetOKClicked();
    } else {
        saveIdentity();
        saveServer();
        clearSecurityFields();
        showSecurityHome();
    }
    loadGeneral();
    if (!m_currentAccount.isEmpty()) {
        // Only the identity and server pages: a security step may be under way.
        const QString pendingSecurity = m_currentAccount;
        const int securityIndex = m_stackSecurity->currentIndex();
        const int accountIndex = m_stackAccount->currentIndex();
        QList<QPair<QLineEdit *, QString>> keep;
        for (QLineEdit *edit : m_stackSecurity->findChildren<QLineEdit *>())
            keep.append({edit, edit->text()});
        loadAccount(pendingSecurity);
        for (const auto &[edit, text] : std::as_const(keep))
            edit->setText(text);
        m_stackSecurity->setCurrentIndex(securityIndex);
        m_stackAccount->setCurrentIndex(accountIndex);
    }
    m_buttonApply->setEnabled(false);
}

void SystemSetting::saveGeneral()
{
    const std::pair<QCheckBox *, const char *> boxes[] = {{m_checkSetDefault, ConfigSettings::SetDefaultKey},
                                                          {m_checkAutoStart, ConfigSettings::AutoStartKey},
                                                          {m_checkMinimize, ConfigSettings::MinimizeKey},
                                                          {m_checkClose, ConfigSettings::CloseKey},
                                                          {m_checkNewMessageTip, ConfigSettings::NewMessageTipKey}};
    for (const auto &[box, key] : boxes)
        m_config.setValue(QString::fromLatin1(key), box->isChecked());
    m_config.sync();
    const QString appName = Language::pair("systemSetting_appName", "systemSettingAppName");
    if (!AutostartEntry::set(m_checkAutoStart->isChecked(), appName, QCoreApplication::applicationFilePath())
        && m_checkAutoStart->isChecked())
        qCDebug(lcAccounts) << "add start menu quick start error---";
}

void SystemSetting::saveIdentity()
{
    if (m_currentAccount.isEmpty())
        return;
    if (m_editInterval->text().toInt() < 5) {
        notice("msg_content_minTimeInterval", "msgContentMinTimeInterval");
        return;
    }
    if (m_editAddress->text() != m_currentAccount)
        return;
    const QString interval = m_editInterval->text();
    m_accounts->writeAccountValues(
        m_currentAccount, SettingsTable,
        {{QStringLiteral("password"), getUserAccountInfo::encodeStoredValue(m_editPassword->text())},
         {QStringLiteral("displayname"), m_editDispName->text()},
         {QStringLiteral("sendername"), m_editSendName->text()},
         {QStringLiteral("settime"), m_checkTime->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
         {QStringLiteral("interval"), interval}});
    if (interval != m_loadedInterval) {
        // The running check keeps its period until the next start.
        notice("msg_content_effectiveAfterRestart", "msgContentEffectiveAfterRestart");
        m_loadedInterval = interval;
    }
}

void SystemSetting::saveServer()
{
    if (m_currentAccount.isEmpty())
        return;
    const auto flag = [](QCheckBox *box) { return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
    m_accounts->writeAccountValues(m_currentAccount, ServerTable,
                                   {{QStringLiteral("mailtype"), m_labelMailType->text()},
                                    {QStringLiteral("recserver"), m_editRecServer->text().trimmed()},
                                    {QStringLiteral("recssl"), flag(m_checkRecTls)},
                                    {QStringLiteral("recport"), m_editRecPort->text()},
                                    {QStringLiteral("sendserver"), m_editSendServer->text().trimmed()},
                                    {QStringLiteral("sendssl"), flag(m_checkSendTls)},
                                    {QStringLiteral("sendport"), m_editSendPort->text()}});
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
    m_msgBox = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"), Language::pair(key, disambiguation), 0, true,
                          false, this);
    m_msgBox->show();
}

// ---- accounts ------------------------------------------------------------

void SystemSetting::slotPushButtonSystemSettingAddAccountClicked()
{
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
    if (ask->exec() != 1)
        return;
    if (ServiceToken::exists(address)) {
        // The request carries the token from the moment it is made, so the
        // account can go at once; the revocation finishes on its own.
        auto *revocation = new ServiceRevocation(QCoreApplication::instance());
        connect(revocation, &ServiceRevocation::signalRevoked, revocation, [revocation](const OperationResult &r) {
            if (!r)
                qCDebug(lcAccounts) << r.message;
            revocation->deleteLater();
        });
        revocation->revokeThisDevice(address);
    }
    const OperationResult removed = m_accounts->removeAccount(address);
    if (!removed)
        qCDebug(lcAccounts) << removed.message;
    fillAccountList();
    if (QListWidgetItem *first = m_listAccounts->item(0)) {
        m_listAccounts->setCurrentItem(first);
        slotListWidgetAccountNameItemClicked(first);
    } else {
        clearAccountFields();
    }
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

QString SystemSetting::refusalText(const OperationResult &result, const char *key, const char *disambiguation) const
{
    QString text = SecurityCodeWords::limitText(*m_service, result);
    if (text.isEmpty())
        text = SecurityCodeWords::unreachableText(result);
    return text.isEmpty() ? Language::pair(key, disambiguation) : text;
}

void SystemSetting::requestCode(QLineEdit *binding, QToolButton *tip, bool setPage)
{
    const QString text = binding->text().trimmed();
    if (text.isEmpty()) {
        showTip(tip, "msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
        return;
    }
    if (setPage && text.contains(QLatin1Char('@')) && !text.endsWith(QLatin1String(".com"))) {
        showTip(tip, "msg_content_wrongAccountFormat", "msgContentWrongAccountFormat");
        return;
    }
    if (!ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = setPage ? SecuritySet : SecurityForget;
    m_service->requestVerificationCode(m_currentAccount, text);
    m_countdown->started(m_currentAccount);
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
    m_stackSecurity->setCurrentIndex(SecuritySet);
    if (!validateSecurityPage())
        return;
    if (!ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecuritySet;
    m_service->verify(m_currentAccount, m_setBinding->text().trimmed(), m_setCode->text(), false);
}

void SystemSetting::slotPushButtonPageAccountSecurityViewModifyClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityModify);
}

void SystemSetting::slotPushButtonPageAccountSecurityModifyOKClicked()
{
    m_stackSecurity->setCurrentIndex(SecurityModify);
    if (!validateSecurityPage())
        return;
    if (!ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecurityModify;
    m_service->checkCode(m_currentAccount, m_modifyOld->text());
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
    if (m_forgetBinding->text().trimmed().isEmpty() || m_forgetCode->text().isEmpty()) {
        showTip(m_forgetTip, "msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
        return;
    }
    if (m_forgetCode->text().size() != SecurityCodeService::VerificationCodeLength) {
        showTip(m_forgetTip, "msg_content_inputsLengthMustBeSix", "msgContentInputsLengthMustBeSix");
        return;
    }
    if (m_forgetBinding->text().trimmed()
        != m_accounts->readAccountValue(m_currentAccount, SettingsTable, QStringLiteral("bindingaccount"))) {
        showTip(m_forgetTip, "systemSetting_wrongBindingAccount", "systemSettingWrongBindingAccount");
        return;
    }
    if (!validateSecurityPage())
        return;
    if (!ServiceEnrollGate::ensureEnrolled(m_currentAccount, this))
        return;
    m_securityMode = SecurityForget;
    m_service->verify(m_currentAccount, m_forgetBinding->text().trimmed(), m_forgetCode->text(), true);
}

void SystemSetting::slotPushButtonPageAccountSecurityForgetBackClicked()
{
    showSecurityHome();
}

void SystemSetting::answered(SecurityCodeService::Call call, const OperationResult &result)
{
    switch (call) {
    case SecurityCodeService::RequestCode:
        slotGettingVerificationCodeResponse(result);
        break;
    case SecurityCodeService::Verify:
        slotCheckVerificationCodeResponse(result);
        break;
    case SecurityCodeService::CheckCode:
        slotCheckOldSecurityCodeResponse(result);
        break;
    case SecurityCodeService::SetCode:
        slotSendHttpRequestForSettingSecurityCode(result);
        break;
    default:
        break;
    }
    Q_EMIT signalSecurityStepAnswered(call, bool(result));
}

void SystemSetting::slotGettingVerificationCodeResponse(const OperationResult &result)
{
    if (result)
        return;
    const QString limit = SecurityCodeWords::limitText(*m_service, result);
    QToolButton *tip = m_securityMode == SecurityForget ? m_forgetTip : m_setTip;
    if (!limit.isEmpty()) {
        m_countdown->waitAtLeast(m_service->retryAfterSeconds());
        showTip(tip, limit);
    } else if (!SecurityCodeWords::unreachableText(result).isEmpty()) {
        showTip(tip, SecurityCodeWords::unreachableText(result));
    }
}

void SystemSetting::slotCheckVerificationCodeResponse(const OperationResult &result)
{
    const bool setPage = m_securityMode == SecuritySet;
    if (!result) {
        showTip(setPage ? m_setTip : m_forgetTip, refusalText(result, "wrong_verification_code", "wrongVerificationCode"));
        return;
    }
    if (setPage) {
        m_accounts->writeBindingAccount(m_currentAccount, m_setBinding->text().trimmed());
        m_service->setCode(m_currentAccount, m_setFirst->text());
    } else {
        m_service->setCode(m_currentAccount, m_forgetNew->text());
    }
}

void SystemSetting::slotCheckOldSecurityCodeResponse(const OperationResult &result)
{
    if (result) {
        m_service->setCode(m_currentAccount, m_modifyNew->text());
        return;
    }
    const QString unreachable = SecurityCodeWords::unreachableText(result);
    if (!unreachable.isEmpty()) {
        showTip(m_modifyTip, unreachable);
        return;
    }
    const int t = SecurityCodeService::attemptsLeft(m_currentAccount);
    const bool blocked = m_service->lastWasBlocked();
    const int left = SecurityCodeService::attemptsAfterRefusal(t, m_service->triesLeft(), blocked);
    if (blocked) {
        // The service's own block, with its wait.
        SecurityCodeService::writeAttemptsLeft(m_currentAccount, 0);
        showTip(m_modifyTip, SecurityCodeWords::limitText(*m_service, result));
        QTimer::singleShot(60000, this, &SystemSetting::slotChangeSecurityTimes);
    } else if (t > 0 && left > 0) {
        SecurityCodeService::writeAttemptsLeft(m_currentAccount, left);
        showTip(m_modifyTip, Language::pair("msg_content_securityTimesLeft", "msgContentSecurityTimesLeft")
                                 + QString::number(left)
                                 + Language::pair("msg_content_securityTimesRight", "msgContentSecurityTimesRight"));
    } else {
        SecurityCodeService::writeAttemptsLeft(m_currentAccount, 0);
        showTip(m_modifyTip, "msg_content_securityTimesZero", "msgContentSecurityTimesZero");
        QTimer::singleShot(60000, this, &SystemSetting::slotChangeSecurityTimes);
    }
}

void SystemSetting::slotSendHttpRequestForSettingSecurityCode(const OperationResult &result)
{
    if (!result) {
        // The page that asked shows why, so the user sees it.
        QToolButton *tip = m_securityMode == SecurityModify   ? m_modifyTip
                           : m_securityMode == SecurityForget ? m_forgetTip
                                                              : m_setTip;
        showTip(tip, refusalText(result, "msg_content_newSecurityCodeSettingFailed", "msgContentNewSecurityCodeSettingFailed"));
        return;
    }
    m_accounts->writeSecurityCodeState(m_currentAccount, true);
    if (SecurityCodeService::attemptsLeft(m_currentAccount) != SecurityCodeService::FullAttempts)
        SecurityCodeService::writeAttemptsLeft(m_currentAccount, SecurityCodeService::FullAttempts);
    clearSecurityFields();
    showSecurityHome();
}

void SystemSetting::slotChangeSecurityTimes()
{
    if (!m_currentAccount.isEmpty())
        SecurityCodeService::writeAttemptsLeft(m_currentAccount, SecurityCodeService::FullAttempts);
}

void SystemSetting::slotSendValidationCodeTimeOut()
{
    m_countdown->tick();
}

void SystemSetting::slotLineEditPageAccountSecurityModifyOldTextChanged()
{
    m_modifyTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecuritySetAccountTextChanged()
{
    m_setTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecuritySetSecurityCodeTextChanged()
{
    m_setTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecurityForgetAccountTextChanged()
{
    m_forgetTip->hide();
}

void SystemSetting::slotLineEditPageAccountSecurityForgetSecurityTextChanged()
{
    m_forgetTip->hide();
}

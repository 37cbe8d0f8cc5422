/*
 * Adds a mail account in two ways. On the home page the user gives an address and password,
 * ServerDiscovery looks up the servers, and AccountSetup tests the result, after the user confirms
 * servers found through unverified DNS. On the manual page the user types the servers and
 * AccountSetup tests them directly. A found setup that fails for a real reason moves its servers
 * onto the manual page for the user to correct. The outcome handler reads state that runSetup and
 * discovered leave behind: m_settings, m_runningTip, m_testingFound and m_found. Cancel, Close and
 * Escape first stop a running test, and only a later press leaves the dialog.
 */
#include "accounts/ui/loginDlg.h"
#include "accounts/ui/AddressCompleter.h"

#include "accounts/ui/LineEditMenu.h"
#include "accounts/AccountAddress.h"
#include "accounts/UserNotifier.h"
#include "app/ConfigSettings.h"
#include "app/DiscoverySettings.h"
#include "app/HelpPage.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "ui_loginDlg.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>

loginDlg::loginDlg(QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::loginDlg)
{
    m_ui->setupUi(this);
    m_stackedWidgetLogin = findChild<QStackedWidget *>(QStringLiteral("stackedWidgetLogin"));
    m_lineEditHomeAddress = findChild<QLineEdit *>(QStringLiteral("lineEditPageLoginHomeEmailAddress"));
    m_lineEditHomePassword = findChild<QLineEdit *>(QStringLiteral("lineEditPageLoginHomePassword"));
    m_lineEditManualAccount = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetAccount"));
    m_lineEditManualPassword = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetPassword"));
    m_lineEditManualRecServer = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetRecServer"));
    m_lineEditManualRecPort = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetRecPort"));
    m_lineEditManualSendServer = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetSendServer"));
    m_lineEditManualSendPort = findChild<QLineEdit *>(QStringLiteral("lineEditPageManualSetSendPort"));
    m_toolButtonHomeTip = findChild<QToolButton *>(QStringLiteral("toolButtonPageHomeWrongTip"));
    m_toolButtonManualTip = findChild<QToolButton *>(QStringLiteral("toolButtonPageManualWrongTip"));
    m_comboManualServerType = findChild<QComboBox *>(QStringLiteral("comboBoxPageManualSetServerType"));
    m_checkManualRecSsl = findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetRecSsl"));
    m_labelManualRecServer = findChild<QLabel *>(QStringLiteral("labelPageManualSetRecServer"));
    // The designed caption is the POP3 one; it is kept so the server-type slot can put it back
    // after switching to IMAP and back.
    m_popServerCaption = m_labelManualRecServer->text();
    connect(m_comboManualServerType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &loginDlg::slotComboBoxPageManualSetServerTypeChanged);

    setWindowTitle(Language::pair("loginDlg_title", "loginDlgTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // Each named button is connected to its slot and collected in m_actionButtons, which is the
    // list setBusy walks.
    const struct
    {
        const char *name;
        void (loginDlg::*slot)();
    } buttons[] = {
        {"pushButtonHelp", &loginDlg::slotPushButtonHelpClicked},
        {"pushButtonClose", &loginDlg::slotPushButtonCloseClicked},
        {"pushButtonPageLoginHomeCreate", &loginDlg::slotPushButtonPageLoginHomeCreateClicked},
        {"pushButtonPageLoginHomeCancel", &loginDlg::slotPushButtonPageLoginHomeCancelClicked},
        {"pushButtonPageLoginHomeManualSet", &loginDlg::slotPushButtonPageLoginHomeManualSetClicked},
        {"pushButtonPageManualSetCreate", &loginDlg::slotPushButtonPageManualSetCreateClicked},
        {"pushButtonPageManualSetCancel", &loginDlg::slotPushButtonPageManualSetCancelClicked},
        {"pushButtonPageManualSetAutoSet", &loginDlg::slotPushButtonPageManualSetAutoSetClicked},
        {"pushButtonPageBoundPhoneSendSecCode", &loginDlg::slotPushButtonPageBoundPhoneSendSecCodeClicked},
        {"pushButtonPageBoundPhoneConfirm", &loginDlg::slotPushButtonPageBoundPhoneConfirmClicked},
        {"pushButtonPageBoundPhoneCancel", &loginDlg::slotPushButtonPageBoundPhoneCancelClicked},
    };
    for (const auto &b : buttons) {
        auto *button = findChild<QPushButton *>(QString::fromLatin1(b.name));
        connect(button, &QPushButton::clicked, this, b.slot);
        m_actionButtons.append(button);
    }

    // Every line edit in the form shares one context-menu slot, which finds its edit through
    // sender().
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QLineEdit::customContextMenuRequested, this, &loginDlg::slotLineEditCustomContextMenuRequested);
    }
    // No input-method composition in password fields: what is typed is what
    // the server gets.
    m_lineEditHomePassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_lineEditManualPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_lineEditHomePassword->setEchoMode(QLineEdit::Password);
    m_lineEditManualPassword->setEchoMode(QLineEdit::Password);

    // Both tips start hidden with the input-error text; showTip later replaces the text each time
    // one is shown.
    const QString inputError = Language::pair("loginDlg_wrongTip_inputError", "loginDlgWrongTipInputError");
    for (QToolButton *tip : {m_toolButtonHomeTip, m_toolButtonManualTip}) {
        tip->setIcon(QIcon(QStringLiteral("Skin/cuowu.png")));
        tip->setText(inputError);
        tip->hide();
    }

    // The user's own address: only the provider domains are offered, and
    // nothing is written unless a row is chosen.
    m_completer = new AddressCompleter(m_lineEditHomeAddress, {}, ConfigSettings::completionDomains(), this);
    m_completer->setSingleAddress(true);
    // textEdited fires only on user typing, so fields filled by the code leave the tip as it is.
    connect(m_lineEditHomeAddress, &QLineEdit::textEdited, this,
            &loginDlg::slotOnlineEditPageLoginHomeEmailAddressTextChanged);

    // The user's transport policy is read once here; runSetup goes back to it for every test
    // except a found one that is running from the home page.
    m_policy = TransportPolicy::fromSettings();
    m_setup = new AccountSetup(m_policy, this);
    connect(m_setup, &AccountSetup::signalFinished, this, &loginDlg::showOutcome);
    // Discovery takes the same policy as setup, plus the resolver and HTTPS port from the
    // discovery settings in the configuration.
    ServerDiscovery::Options options;
    options.policy = m_policy;
    const DiscoverySettings discovery = DiscoverySettings::fromConfig();
    options.nameserver = discovery.nameserver;
    options.nameserverPort = discovery.nameserverPort;
    options.httpsPort = discovery.httpsPort;
    m_discovery = new ServerDiscovery(options, this);
    connect(m_discovery, &ServerDiscovery::signalFinished, this, &loginDlg::discovered);

    m_stackedWidgetLogin->setCurrentIndex(HomePage);
    m_lineEditHomeAddress->setFocus();
}

loginDlg::~loginDlg()
{
    delete m_ui;
}

void loginDlg::slotOnlineEditPageLoginHomeEmailAddressTextChanged(const QString &)
{
    m_toolButtonHomeTip->hide();
}

void loginDlg::slotLineEditCustomContextMenuRequested(const QPoint &)
{
    LineEditMenu::showLineEditMenu(qobject_cast<QLineEdit *>(sender()));
}

void loginDlg::showTip(QToolButton *tip, const QString &text)
{
    tip->setText(text);
    tip->show();
}

bool loginDlg::isTesting() const
{
    // True while either the discovery or the account test runs.
    return m_setup->isRunning() || m_discovery->isRunning();
}

void loginDlg::setBusy(bool busy)
{
    // While a test runs only the ways out stay: a second click must not
    // start another test underneath the first.
    static const QStringList stayEnabled{QStringLiteral("pushButtonHelp"), QStringLiteral("pushButtonClose"),
                                         QStringLiteral("pushButtonPageLoginHomeCancel"),
                                         QStringLiteral("pushButtonPageManualSetCancel")};
    // Buttons are matched by object name, so renaming one of the four exit buttons in the form
    // would disable it during a test.
    for (QPushButton *b : m_actionButtons) {
        if (!stayEnabled.contains(b->objectName()))
            b->setEnabled(!busy);
    }
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void loginDlg::runSetup(const AccountSetup::Request &request, QToolButton *tip)
{
    // A second request while a test runs is dropped, not queued.
    if (m_setup->isRunning())
        return;
    // A manual-page test, or a home-page test not started by discovered, clears m_testingFound and
    // restores m_policy. For a Guess source discovered leaves m_testingFound false, so the policy
    // it set from the found servers is replaced here by m_policy.
    if (tip != m_toolButtonHomeTip || !m_testingFound) {
        m_testingFound = false;
        m_setup->setTransportPolicy(m_policy);
    }
    // Kept so showOutcome can name the server of the failed step in its notice.
    m_settings = request.settings;
    m_runningTip = tip;
    tip->hide();
    setBusy(true);
    // The request is copied so the stored-value key can be added without changing the caller's
    // request.
    AccountSetup::Request keyed = request;
    keyed.storedValueKey = ConfigSettings::storedValueKey();
    m_setup->start(keyed);
}

void loginDlg::showOutcome(const OperationResult &result)
{
    setBusy(false);
    // With no tip recorded, the outcome is shown on the home page.
    QToolButton *tip = m_runningTip ? m_runningTip : m_toolButtonHomeTip;
    const AccountSetup::Step step = m_setup->failedStep();
    // Only the incoming name is trimmed; a failure in any step other than Incoming names the
    // outgoing server.
    const QString server = step == AccountSetup::Incoming ? m_settings.recserver.trimmed() : m_settings.sendserver;
    // Which server failed leads the tip, so a wrong POP port is not taken
    // for a wrong password.
    const QString where = step == AccountSetup::Incoming
        ? Language::pair("loginDlg_wrongTip_incoming", "loginDlgWrongTipIncoming") + QLatin1Char(' ')
        : step == AccountSetup::Outgoing ? Language::pair("loginDlg_wrongTip_outgoing", "loginDlgWrongTipOutgoing") + QLatin1Char(' ')
                                         : QString();
    // Only a found test that really failed falls back. Success, a cancel, a busy setup, or a
    // repeated account leave the user on the page where they were.
    const bool fallBack = m_testingFound && result.code != OperationResult::Ok && result.code != OperationResult::Cancelled
        && result.code != OperationResult::Busy && result.code != OperationResult::AlreadyExists;
    // Cleared before the switch, so a later test starts with no found state.
    m_testingFound = false;
    if (fallBack) {
        // What was found stays in sight on the manual page, for the user to mend.
        fillManualPage(m_found);
        tip = m_toolButtonManualTip;
    }
    switch (result.code) {
    case OperationResult::Ok:
        // Ok is the only outcome that closes the dialog, with acceptance.
        accept();
        return;
    case OperationResult::AlreadyExists:
        // The repeated-account notice was shown; the dialog stays as it is.
    case OperationResult::Cancelled:
    case OperationResult::Busy:
        break;
    // Input errors carry no server prefix, since no server was reached.
    case OperationResult::InvalidInput:
        showTip(tip, Language::pair("loginDlg_wrongTip_inputError", "loginDlgWrongTipInputError"));
        break;
    case OperationResult::LoginFailed:
        showTip(tip, where + Language::pair("msg_content_logginFailed", "msgContentLogginFailed"));
        break;
    case OperationResult::TlsRequired:
        showTip(tip, where + Language::pair("msg_content_tlsRequired", "msgContentTlsRequired"));
        break;
    case OperationResult::CertificateFailed:
        // The host does not fit the one-line tip; the message box has room.
        tip->hide();
        // The failing server name goes into the message box as its argument.
        UserNotifier::current()->notice(UserNotifier::TitleError,
                                        {"msg_content_certificateFailed", "msgContentCertificateFailed"},
                                        UserNotifier::Warning, server);
        break;
    case OperationResult::StorageFailed:
        showTip(tip, Language::pair("msg_content_createAccountFailed", "msgContentCreateAccountFailed"));
        break;
    default:
        // Any code not listed, for example a connection failure, gets the connect-failed text led
        // by the failed side.
        showTip(tip, where + Language::pair("msg_content_connectServerFailed", "msgContentConnectServerFailed"));
        break;
    }
}

bool loginDlg::cancelTest()
{
    // Discovery is checked first, and at most one of the two is cancelled per call. True tells the
    // caller that the press was used to stop a test and must not also close the dialog.
    if (m_discovery->isRunning()) {
        m_discovery->cancel();
        return true;
    }
    if (!m_setup->isRunning())
        return false;
    m_setup->cancel();
    return true;
}

void loginDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape takes the close button's way: a running test ends, typed
    // input is not thrown away without asking.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        slotPushButtonCloseClicked();
        return;
    }
    FramelessDialog::keyPressEvent(event);
}

void loginDlg::slotPushButtonPageLoginHomeCreateClicked()
{
    // Ignored while either test runs, even though setBusy already disables this button.
    if (m_setup->isRunning() || m_discovery->isRunning())
        return;
    const QString address = m_lineEditHomeAddress->text().trimmed();
    // The address is checked after trimming, but the password must only be non-empty; it is sent
    // as typed.
    if (!AccountAddress::isValid(address) || m_lineEditHomePassword->text().isEmpty()) {
        showTip(m_toolButtonHomeTip, Language::pair("loginDlg_wrongTip_inputError", "loginDlgWrongTipInputError"));
        return;
    }
    setBusy(true);
    // The error tip doubles as a progress line while discovery runs.
    showTip(m_toolButtonHomeTip, Language::pair("loginDlg_discovering", "loginDlgDiscovering"));
    m_discovery->start(address);
}

namespace {

QString serverText(const DiscoveredServer &s)
{
    // Any protocol other than IMAP or POP3 is labelled SMTP; for example IMAP, host
    // imap.example.org, port 993 gives "IMAP imap.example.org:993".
    const char *protocol = s.protocol == DiscoveredServer::Imap ? "IMAP" : s.protocol == DiscoveredServer::Pop3 ? "POP3" : "SMTP";
    return QStringLiteral("%1 %2:%3").arg(QLatin1String(protocol), s.host).arg(s.port);
}

QString sourceText(ServerDiscovery::Source source)
{
    switch (source) {
    case ServerDiscovery::Autoconfig:
    // Both document-based sources share one text; Guess and any source not listed fall to the
    // default.
    case ServerDiscovery::WellKnown:
        return Language::pair("loginDlg_source_document", "loginDlgSourceDocument");
    case ServerDiscovery::DnsSrv:
        return Language::pair("loginDlg_source_srv", "loginDlgSourceSrv");
    case ServerDiscovery::MxDomain:
        return Language::pair("loginDlg_source_mx", "loginDlgSourceMx");
    default:
        return Language::pair("loginDlg_source_guess", "loginDlgSourceGuess");
    }
}

} // namespace

void loginDlg::discovered(const OperationResult &result, const ServerDiscovery::Found &found)
{
    // A cancelled discovery ends silently. Any other failure shows only the generic input error,
    // because no server was tried.
    if (!result) {
        setBusy(false);
        if (result.code == OperationResult::Cancelled)
            m_toolButtonHomeTip->hide();
        else
            showTip(m_toolButtonHomeTip, Language::pair("loginDlg_wrongTip_inputError", "loginDlgWrongTipInputError"));
        return;
    }
    // Stored for showOutcome, which fills the manual page from it if this test fails.
    m_found = found;
    const QString incoming = serverText(found.incoming);
    const QString outgoing = serverText(found.outgoing);
    if (found.toConfirm) {
        // No password goes to servers that unverified DNS named, unless the user agrees.
        // The box deletes itself when closed.
        auto *box = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                               Language::pair("msg_content_confirmFoundServers", "msgContentConfirmFoundServers")
                                   .arg(incoming, outgoing),
                               1, false);
        box->setObjectName(QStringLiteral("confirmFoundServers"));
        // Anything other than agreement stops the test and puts the found servers on the manual
        // page without sending the password.
        if (box->exec() != 1) {
            setBusy(false);
            fillManualPage(found);
            return;
        }
    }
    // Cleared here because runSetup sets the busy state again on its own.
    setBusy(false);
    // The written guess fails as it always did, on the automatic page.
    m_testingFound = found.source != ServerDiscovery::Guess;
    // Set before runSetup; with m_testingFound true and the home tip, runSetup keeps this policy.
    m_setup->setTransportPolicy(found.policy(m_policy));
    // The address is read from the field again after trimming, so edits made while the confirm box
    // was open count.
    AccountSetup::Request request = found.request(m_lineEditHomeAddress->text().trimmed(), m_lineEditHomePassword->text());
    runSetup(request, m_toolButtonHomeTip);
    // The tip names what is being tried while the test runs.
    showTip(m_toolButtonHomeTip,
            Language::pair("loginDlg_found", "loginDlgFound").arg(sourceText(found.source), incoming, outgoing));
}

void loginDlg::fillManualPage(const ServerDiscovery::Found &found)
{
    // Switching pages first copies the address and password and fills default server names; the
    // found values below then overwrite the server fields.
    slotPushButtonPageLoginHomeManualSetClicked();
    // The password is left empty because the manual page already took it from the home field.
    const AccountSetup::Request r = found.request(m_lineEditHomeAddress->text().trimmed(), QString());
    // A change of index runs the server-type slot, which may rewrite the port and server; the
    // lines below set them to the found values afterwards.
    m_comboManualServerType->setCurrentIndex(r.imap ? ImapType : Pop3Type);
    m_lineEditManualRecServer->setText(r.settings.recserver);
    m_lineEditManualRecPort->setText(r.settings.recport);
    m_checkManualRecSsl->setChecked(r.settings.recssl);
    m_lineEditManualSendServer->setText(r.settings.sendserver);
    m_lineEditManualSendPort->setText(r.settings.sendport);
    findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetSendSsl"))->setChecked(r.settings.sendssl);
}

void loginDlg::slotPushButtonPageLoginHomeManualSetClicked()
{
    const QString address = m_lineEditHomeAddress->text().trimmed();
    // The trimmed address is written back, so both pages hold the same text.
    m_lineEditHomeAddress->setText(address);
    m_lineEditManualAccount->setText(address);
    if (address.contains(QLatin1Char('@')) && address.contains(QLatin1String(".com"))) {
        const QString domain = address.section(QLatin1Char('@'), 1);
        const bool imap = m_comboManualServerType->currentIndex() == ImapType;
        m_lineEditManualRecServer->setText((imap ? QStringLiteral("imap.") : QStringLiteral("pop.")) + domain);
        m_lineEditManualSendServer->setText(QStringLiteral("smtp.") + domain);
    }
    // The password moves with the user, so it need not be typed twice.
    m_lineEditManualPassword->setText(m_lineEditHomePassword->text());
    m_stackedWidgetLogin->setCurrentIndex(ManualPage);
    m_toolButtonHomeTip->hide();
    m_toolButtonManualTip->hide();
}

void loginDlg::slotPushButtonPageManualSetAutoSetClicked()
{
    // Copies the manual account and password back, so a later home-page Create uses them.
    m_lineEditHomeAddress->setText(m_lineEditManualAccount->text());
    m_lineEditHomePassword->setText(m_lineEditManualPassword->text());
    m_stackedWidgetLogin->setCurrentIndex(HomePage);
    m_toolButtonHomeTip->hide();
    m_toolButtonManualTip->hide();
}

void loginDlg::slotComboBoxPageManualSetServerTypeChanged(int index)
{
    const bool imap = index == ImapType;
    m_labelManualRecServer->setText(imap ? Language::pair("loginDlg_imapServer", "loginDlgImapServer")
                                         : m_popServerCaption);
    // The other kind's usual port and name follow the choice; anything the
    // user typed of his own stays.
    const struct
    {
        const char *pop;
        const char *imap;
    } ports[] = {{"110", "143"}, {"995", "993"}};
    const QString port = m_lineEditManualRecPort->text().trimmed();
    for (const auto &p : ports) {
        // A port is swapped only when it is the other kind's standard number. Switching to IMAP
        // turns 110 into 143 and 995 into 993, while a port such as 2110 stays.
        if (port == QLatin1String(imap ? p.pop : p.imap))
            m_lineEditManualRecPort->setText(QLatin1String(imap ? p.imap : p.pop));
    }
    const QString server = m_lineEditManualRecServer->text().trimmed();
    const QString from = imap ? QStringLiteral("pop.") : QStringLiteral("imap.");
    // The prefix test ignores case, but the new prefix is lowercase; pop.example.org becomes
    // imap.example.org, while mail.example.org stays.
    if (server.startsWith(from, Qt::CaseInsensitive))
        m_lineEditManualRecServer->setText((imap ? QStringLiteral("imap.") : QStringLiteral("pop.")) + server.mid(from.size()));
    m_toolButtonManualTip->hide();
}

void loginDlg::slotPushButtonPageManualSetCreateClicked()
{
    const bool imap = m_comboManualServerType->currentIndex() == ImapType;
    // IMAP uses the setup's fixed mail-type name; for every other choice the combo's visible text
    // is sent as the mail type.
    const QString mailType = imap ? QString::fromLatin1(AccountSetup::ImapMailType) : m_comboManualServerType->currentText();
    runSetup(AccountSetup::manual(mailType, m_lineEditManualAccount->text(), m_lineEditManualPassword->text(),
                                  m_lineEditManualRecServer->text(), m_lineEditManualRecPort->text(),
                                  m_lineEditManualSendServer->text(), m_lineEditManualSendPort->text(),
                                  m_checkManualRecSsl->isChecked(),
                                  findChild<QCheckBox *>(QStringLiteral("checkBoxPageManualSetSendSsl"))->isChecked()),
             m_toolButtonManualTip);
}

void loginDlg::askAndLeave(bool ask)
{
    // With nothing typed there is nothing to lose, so the dialog closes without asking.
    if (!ask) {
        reject();
        return;
    }
    auto *box = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                           Language::pair("msg_content_quitConfirm", "msgContentQuitConfirm"), 1, false);
    // The dialog is rejected only when the confirm box is accepted; any other answer keeps it
    // open.
    if (box->exec() == QDialog::Accepted)
        reject();
}

void loginDlg::slotPushButtonPageLoginHomeCancelClicked()
{
    // The first press during a test only stops it. Without a test, the user is asked only when the
    // home address field has text.
    if (!cancelTest())
        askAndLeave(!m_lineEditHomeAddress->text().isEmpty());
}

void loginDlg::slotPushButtonPageManualSetCancelClicked()
{
    if (!cancelTest())
        askAndLeave(!m_lineEditHomeAddress->text().isEmpty());
}

void loginDlg::slotPushButtonCloseClicked()
{
    // Close also counts text on the manual page, since the user may have typed only there.
    if (!cancelTest())
        askAndLeave(!m_lineEditHomeAddress->text().isEmpty() || !m_lineEditManualAccount->text().isEmpty());
}

void loginDlg::slotPushButtonHelpClicked()
{
    QDesktopServices::openUrl(HelpPage::url());
}

void loginDlg::slotPushButtonPageBoundPhoneSendSecCodeClicked()
{
    // The phone page is reachable from no path of the dialog; sending a code
    // belongs to the security-code flows.
}

void loginDlg::slotPushButtonPageBoundPhoneConfirmClicked()
{
    // Confirm runs the same discovery path as the home page's Create.
    slotPushButtonPageLoginHomeCreateClicked();
}

void loginDlg::slotPushButtonPageBoundPhoneCancelClicked()
{
    m_stackedWidgetLogin->setCurrentIndex(HomePage);
}


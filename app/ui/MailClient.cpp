/*
 * Builds the main window: it creates the mail view, the contact view and the tray, and wires their
 * signals to the window's slots. It fits the window to the primary screen and restores the saved
 * geometry. Minimise and close re-read the options file on each click to choose between
 * minimising, hiding to the tray and closing. Closing clears temporary files, saves the geometry
 * and any pending language, and ends the program when no other window is visible. An
 * application-wide event filter and the mouse handlers make the frameless window resizable and
 * movable.
 */
#include "app/ui/MailClient.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ui/FrameHitTest.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ui/ScreenLockWatch.h"
#include "app/ui/SystemTray.h"
#include "app/ui/WindowPlacement.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/ViewMail.h"
#include "compose/MailtoLink.h"
#include "compose/ui/WriteMail.h"
#include "contacts/ui/ContactInfoForm.h"
#include "secure/LockKeySession.h"
#include "secure/MailSealer.h"
#include "ui_MailClient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

// Window geometry is kept in this store, which is separate from the settings file that m_options
// reads.
QSettings optionStore()
{
    return QSettings(QStringLiteral("Mail Client"), QStringLiteral("option.ini"));
}

} // namespace

MailClient::MailClient(bool firstRun, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MailClient)
    , m_accounts(new getUserAccountInfo)
{
    m_ui->setupUi(this);
    m_mailView = new MailInfoForm(firstRun, this);
    m_contactView = new ContactInfoForm(this);
    m_tray = new SystemTray(this);
    m_stack = findChild<QStackedWidget *>(QStringLiteral("stackedWidgetMainWindow"));

    // Opened locked mail and the lock keys go when the idle time passes or
    // the desktop locks its screen; the security code is asked for again.
    LockKeySession::setIdleSeconds(60 * ConfigSettings::lockKeyIdleMinutes());
    connect(new ScreenLockWatch(this), &ScreenLockWatch::screenLocked, this, [] {
        LockKeySession::dropAll();
        MailSealer::forgetOpened();
    });
    connect(m_tray, &SystemTray::signalToNotifyMainWindow, this, &MailClient::slotProcessSystemTrayIconClicked);
    connect(m_mailView, &MailInfoForm::signalMainWindowMinimizeButtonClicked, this,
            &MailClient::slotPushButtonMainWindowMinimizeClicked);
    connect(m_mailView, &MailInfoForm::signalMainWindowMaximizeButtonClicked, this,
            &MailClient::slotPushButtonMainWindowMaximizeClicked);
    connect(m_mailView, &MailInfoForm::signalUpdateContactFormUserAccountList, m_contactView,
            &ContactInfoForm::slotUpdateTreeWidgetContactFormMailAccountNoSignal);
    connect(m_mailView, &MailInfoForm::signalQuitMailClient, this, &MailClient::slotPushButtonMainWindowCloseClicked);
    connect(m_mailView, &MailInfoForm::signalQuitProgram, this, &MailClient::slotQuitProgram);
    connect(m_mailView, &MailInfoForm::signalContactFormButtonClicked, this,
            &MailClient::slotPushButtonMainWindowContactClicked);
    connect(m_contactView, &ContactInfoForm::signalMainWindowMinimizeButtonClicked, this,
            &MailClient::slotPushButtonMainWindowMinimizeClicked);
    connect(m_contactView, &ContactInfoForm::signalMainWindowMaximizeButtonClicked, this,
            &MailClient::slotPushButtonMainWindowMaximizeClicked);
    connect(m_contactView, &ContactInfoForm::signalUpdateMailInfoFormUserAccountList, m_mailView,
            &MailInfoForm::slotUpdateTreeWidgetMailFormBoxNoSignal);
    connect(m_contactView, &ContactInfoForm::signalGetAllMailByFillter, this, &MailClient::slotGetAllMailInfoByFillter);
    connect(m_contactView, &ContactInfoForm::signalQuitMailClient, this, &MailClient::slotPushButtonMainWindowCloseClicked);
    connect(m_contactView, &ContactInfoForm::signalQuitProgram, this, &MailClient::slotQuitProgram);
    connect(m_contactView, &ContactInfoForm::signalMainWindowMailButtonClicked, this,
            &MailClient::slotPushButtonMainWindowMailClicked);
    connect(this, &MailClient::signalNotifyMaximized, m_mailView, &MailInfoForm::slotMailInfoFormMaximized);
    connect(this, &MailClient::signalNotifyMaximized, m_contactView, &ContactInfoForm::slotContactInfoFormMaximized);

    setWindowTitle(Language::pair("mailClient_title", "mailClientTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Without a primary screen, the window keeps its designed sizes and no saved geometry is
    // restored.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // A small or highly scaled screen has less room than the written
        // minimum: the window never starts wider or taller than the screen.
        const QSize room = minimumSize().boundedTo(available.size());
        // Example: a minimum of 1290×680 on an available area of 1280×720 becomes 1280×680, for
        // both the window and its central widget.
        for (QWidget *w : {static_cast<QWidget *>(this), centralWidget()})
            w->setMinimumSize(w->minimumSize().boundedTo(room));
        // The stack sits inside the central widget's margins (its shadow
        // border): it gets the room less those, or the window grows past
        // the screen by them.
        const QMargins margins = centralWidget()->layout() ? centralWidget()->layout()->contentsMargins() : QMargins();
        // Example: with margins of 10 on each side, a room of 1280×680 leaves 1260×660 for the
        // stack and its pages.
        const QSize inner = room.shrunkBy(margins);
        // Only the pages the form placed in the stack are bounded here. The two views are added to
        // the stack after this block.
        for (QWidget *w : m_stack->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            w->setMinimumSize(w->minimumSize().boundedTo(inner));
        m_stack->setMinimumSize(m_stack->minimumSize().boundedTo(inner));
        // The bound also keeps initialSize's minimum fallback inside a screen that is smaller than
        // it.
        resize(initialSize(available.size()).boundedTo(available.size()));
        // Saved geometry replaces the computed size. If the restore fails, for example because
        // nothing was saved yet, the computed size stays. A restored window that is not maximised
        // is passed through WindowPlacement::fitted with the available area.
        if (restoreGeometry(optionStore().value(QStringLiteral("mainWindow/geometry")).toByteArray())
            && !isMaximized())
            setGeometry(WindowPlacement::fitted(geometry(), available));
    }

    m_stack->addWidget(m_mailView);
    m_stack->addWidget(m_contactView);
    m_stack->setCurrentWidget(m_mailView);
    // This file is read again after sync() on every minimise and close, so changes written to it
    // meanwhile take effect without a restart.
    m_options = new QSettings(QString::fromLatin1(ConfigSettings::FileName), QSettings::IniFormat);
    // Presses on a child's border band still resize the frameless window.
    qApp->installEventFilter(this);
}

MailClient::~MailClient()
{
    qApp->removeEventFilter(this);
    delete m_accounts;
    delete m_mailView;
    delete m_contactView;
    delete m_tray;
    delete m_options;
    delete m_ui;
}

QSize MailClient::initialSize(const QSize &available)
{
    const int w = available.width() * 3 / 4;
    const int h = available.height() * 3 / 4;
    // Both sides must exceed the minimum. On 1920×1040, three quarters is 1440×780, which is kept.
    // On 1600×900 it is 1200×675, where the width falls short, so 1290×680 is returned.
    if (w > MinimumWidth && h > MinimumHeight)
        return QSize(w, h);
    return QSize(MinimumWidth, MinimumHeight);
}

void MailClient::hideToTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void MailClient::slotPushButtonMainWindowMinimizeClicked()
{
    // sync() picks up changes to the file since the last read. A missing key counts as false, so
    // by default minimise hides the window to the tray.
    m_options->sync();
    if (m_options->value(QString::fromLatin1(ConfigSettings::MinimizeKey), false).toBool())
        showMinimized();
    else
        hideToTray();
}

void MailClient::slotPushButtonMainWindowMaximizeClicked()
{
    if (isMaximized()) {
        showNormal();
        Q_EMIT signalNotifyMaximized(true);
    } else {
        showMaximized();
        Q_EMIT signalNotifyMaximized(false);
    }
}

void MailClient::slotPushButtonMainWindowCloseClicked()
{
    m_options->sync();
    // With the close option unset, which defaults to false, the close button hides the window to
    // the tray instead of ending the program.
    if (m_options->value(QString::fromLatin1(ConfigSettings::CloseKey), false).toBool())
        close();
    else
        hideToTray();
}

void MailClient::slotQuitProgram()
{
    // close() runs closeEvent, which always accepts and ends the program once no other window is
    // visible.
    close();
}

void MailClient::slotPushButtonMainWindowMailClicked()
{
    m_stack->setCurrentWidget(m_mailView);
}

void MailClient::slotPushButtonMainWindowContactClicked()
{
    m_stack->setCurrentWidget(m_contactView);
    m_contactView->slotTreeWidgetItemClicked();
}

void MailClient::slotProcessSystemTrayIconClicked(int request)
{
    switch (request) {
    case SystemTray::ShowWindow:
        // Back in the state it was left in: a maximised window stays so.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
        break;
    case SystemTray::HideWindow:
        hideToTray();
        break;
    case SystemTray::QuitProgram:
        slotQuitProgram();
        break;
    default:
        break;
    }
}

void MailClient::slotGetAllMailInfoByFillter(const QString &text)
{
    m_mailView->searchField()->setText(text);
    slotPushButtonMainWindowMailClicked();
}

void MailClient::dispatchArguments(const QStringList &arguments)
{
    bool opened = false;
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // Each argument is classified by its URL scheme. mailto opens a compose window, file:
        // links open as files, and any other scheme of two or more letters is only logged.
        // Everything else is taken as a plain path. That covers a relative name with no scheme,
        // and a path like C:\mail.eml, whose one-letter scheme is its drive.
        const QUrl url(argument);
        if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
            opened |= openMailtoLink(argument) != nullptr;
        } else if (url.isLocalFile()) {
            opened |= openMailFile(url.toLocalFile()) != nullptr;
        } else if (url.scheme().size() > 1) {
            qCDebug(lcApp) << "no handler for" << argument;
        } else {
            opened |= openMailFile(argument) != nullptr;
        }
    }
    // If nothing opened, whether because there were no arguments or because each one failed, the
    // main window is brought to the front instead.
    if (!opened)
        slotProcessSystemTrayIconClicked(SystemTray::ShowWindow);
}

WriteMail *MailClient::openMailtoLink(const QString &link)
{
    MailtoLink::Fields fields;
    // A link that fails to parse opens nothing. The null result counts as not opened in
    // dispatchArguments.
    if (!MailtoLink::parse(link, &fields))
        return nullptr;
    WriteMail *window = m_mailView->openCompose(WriteMail::NewMail);
    if (!window)
        return nullptr;
    window->fillFromLink(fields);
    window->raise();
    window->activateWindow();
    return window;
}

ViewMail *MailClient::openMailFile(const QString &path)
{
    QString error;
    ViewMail *window = ViewMail::openMailFile(path, &error);
    if (!window) {
        qCDebug(lcApp) << "cannot open the mail file" << path << error;
        // The failure is logged with its reason and also shown to the user. Null is returned so
        // the caller counts nothing as opened.
        auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                               Language::pair("msg_content_openMailFileFailed", "msgContentOpenMailFileFailed"), 2, true);
        box->show();
        return nullptr;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void MailClient::closeEvent(QCloseEvent *event)
{
    // Screenshots taken for mails; folders inside stay.
    QDir tmp(QStringLiteral("tmp"));
    // Only files are listed, including hidden and system ones, so subfolders of tmp are left
    // alone. A missing tmp folder lists nothing.
    for (const QString &file : tmp.entryList(QDir::Files | QDir::Hidden | QDir::System))
        tmp.remove(file);
    // Geometry is saved on every close, including the maximised state, and the constructor
    // restores it at the next start.
    optionStore().setValue(QStringLiteral("mainWindow/geometry"), saveGeometry());
    // Either view may hold a language picked during this session, and it is only written now. If
    // both hold one, the contact view's is written last and wins.
    for (const QString &pending : {m_mailView->pendingLanguage(), m_contactView->pendingLanguage()}) {
        if (!pending.isEmpty()) {
            QSettings language(QString::fromLatin1(Language::SettingsFile), QSettings::IniFormat);
            language.setValue(QString::fromLatin1(Language::ActiveLangKey), pending);
        }
    }
    // This is set before quit can run, so the lastWindowClosed handler set up in main sees the
    // window as closed.
    m_closed = true;
    event->accept();
    m_tray->icon()->hide();
    // A hidden window in the tray kept the program alive; with this window
    // gone the program ends once no other window is open.
    bool othersOpen = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        othersOpen |= w != this && w->isVisible() && w->isWindow() && !w->inherits("QMenu");
    if (!othersOpen)
        QCoreApplication::quit();
}

bool MailClient::eventFilter(QObject *watched, QEvent *event)
{
    // This sees presses on every widget of the application, and startFrameResizeFromChild ignores
    // those in other windows. A press it takes is eaten, so the child never receives it.
    if (startFrameResizeFromChild(this, watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void MailClient::mousePressEvent(QMouseEvent *event)
{
    // A left press that the platform turns into a system move goes no further. Otherwise, or for
    // other buttons, WindowDragger moves the window itself.
    if (event->button() == Qt::LeftButton && startFrameMove(this))
        return;
    m_dragger.press(event);
}

void MailClient::mouseMoveEvent(QMouseEvent *event)
{
    m_dragger.move(this, event);
}

void MailClient::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragger.release(this, event);
}

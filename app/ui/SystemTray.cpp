/*
 * Puts the program's icon in the notification area with a menu of show, minimize and quit, and
 * turns each choice, and a click or double-click on the icon, into signalToNotifyMainWindow with a
 * Request value; the main window decides what happens. The menu belongs to the main window, while
 * the actions have no parent and are freed in the destructor.
 */
#include "app/ui/SystemTray.h"

#include "app/Language.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QWidget>

SystemTray::SystemTray(QWidget *mainWindow)
    : m_show(new QAction(Language::pair("system_tray_dispMain", "systemTrayDispMain")))
    , m_minimize(new QAction(Language::pair("system_tray_dispMini", "systemTrayDispMini")))
    , m_quit(new QAction(Language::pair("system_tray_dispQuit", "systemTrayDispQuit")))
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(new QMenu(mainWindow))
{
    m_menu->addAction(m_show);
    m_menu->addSeparator();
    m_menu->addAction(m_minimize);
    m_menu->addSeparator();
    m_menu->addAction(m_quit);
    m_menu->setFixedSize(160, 130);
    m_menu->setStyleSheet(QStringLiteral(
        "QMenu{background-color: white;padding: 0px;font:14px;} QMenu::item{background-color: transparent;padding:10px;"
        "padding-left:30px;} QMenu::item:selected{background-color: #6f8ea8;color: white;}QMenu::separator{height:1px;"
        "background: #e1e1e1;margin:2px 0px 2px 0px;}"));
    // The skin is drawn at build time into Skin/, not compiled in; the
    // resource path is kept for a build that compiles it in.
    const QString compiled = QStringLiteral(":/images/Skin/systemtray.ico");
    // The resource path is tried first; otherwise the file is read relative to the current folder.
    m_icon->setIcon(QIcon(QFile::exists(compiled) ? compiled : QStringLiteral("Skin/systemtray.ico")));
    m_icon->setToolTip(Language::pair("mailClient_title", "mailClientTitle"));
    m_icon->setContextMenu(m_menu);

    connect(m_show, &QAction::triggered, this, &SystemTray::slotShowMainWindow);
    connect(m_minimize, &QAction::triggered, this, &SystemTray::slotMinimizeWindow);
    connect(m_quit, &QAction::triggered, this, &SystemTray::slotQuitWindow);
    connect(m_icon, &QSystemTrayIcon::activated, this, &SystemTray::iconActivated);
    m_icon->show();
}

SystemTray::~SystemTray()
{
    // The actions have no parent, so they are deleted here; the menu is left to the main window,
    // which owns it.
    delete m_show;
    delete m_minimize;
    delete m_quit;
    // The icon is a child of this object; deleting it first removes it from the children, so it is
    // not deleted twice.
    delete m_icon;
}

void SystemTray::slotShowMainWindow()
{
    // The Request values travel as plain ints: 0 shows, 1 hides, 2 quits.
    Q_EMIT signalToNotifyMainWindow(ShowWindow);
}

void SystemTray::slotMinimizeWindow()
{
    Q_EMIT signalToNotifyMainWindow(HideWindow);
}

void SystemTray::slotQuitWindow()
{
    Q_EMIT signalToNotifyMainWindow(QuitProgram);
}

void SystemTray::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A context click only opens the menu, and a middle click does nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        slotShowMainWindow();
}

#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWidget;

// The program's icon in the notification area with its menu; it only
// tells the main window what the user asked for.
class SystemTray : public QObject
{
    Q_OBJECT

public:
    enum Request { ShowWindow = 0, HideWindow = 1, QuitProgram = 2 };

    explicit SystemTray(QWidget *mainWindow);
    ~SystemTray() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    void signalToNotifyMainWindow(int request);

public Q_SLOTS:
    void slotShowMainWindow();
    void slotMinimizeWindow();
    void slotQuitWindow();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QAction *m_show;
    QAction *m_minimize;
    QAction *m_quit;
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
};

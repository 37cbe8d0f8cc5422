#pragma once

#include "app/ui/WindowDragger.h"

#include <QMainWindow>
#include <QSettings>

class ContactInfoForm;
class MailInfoForm;
class QStackedWidget;
class SystemTray;
class ViewMail;
class WriteMail;
class getUserAccountInfo;
namespace Ui { class MailClient; }

// The main window: frameless and translucent, it hosts the views in a stack,
// decides what minimise and close mean, owns the tray icon, keeps its
// geometry and cleans up when it closes.
class MailClient : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int MinimumWidth = 1290;
    static constexpr int MinimumHeight = 680;

    explicit MailClient(bool firstRun, QWidget *parent = nullptr);
    ~MailClient() override;

    MailInfoForm *mailView() const { return m_mailView; }
    ContactInfoForm *contactView() const { return m_contactView; }
    SystemTray *tray() const { return m_tray; }
    // Three quarters of the available area when both exceed the minimum,
    // else the minimum.
    static QSize initialSize(const QSize &available);
    // Whether closing has gone through (the program may then end).
    bool hasClosed() const { return m_closed; }

Q_SIGNALS:
    // After a maximise toggle: false when now maximised, true when restored.
    void signalNotifyMaximized(bool restored);

public Q_SLOTS:
    void slotPushButtonMainWindowMinimizeClicked();
    void slotPushButtonMainWindowMaximizeClicked();
    void slotPushButtonMainWindowCloseClicked();
    void slotPushButtonMainWindowMailClicked();
    void slotPushButtonMainWindowContactClicked();
    void slotProcessSystemTrayIconClicked(int request);
    // The menus' and the tray's Quit: closes whatever the close option
    // says, so the program ends and a pending language is written.
    void slotQuitProgram();
    void slotGetAllMailInfoByFillter(const QString &text);
    // What a start of the program asked for, this one's or a later one's
    // (handed over by InstanceChannel): each mail file (a path or a file:
    // link) opens in a mail window of its own; with nothing to open, the
    // window comes to the front.
    void dispatchArguments(const QStringList &arguments);
    // A mail saved as a file in a standalone mail window; a file that cannot
    // be read is reported. The window, or null.
    ViewMail *openMailFile(const QString &path);
    // A new mail of the current account filled from a mailto link.
    WriteMail *openMailtoLink(const QString &link);

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Hides to the tray, or minimises where the desktop has no tray, so the
    // window never becomes unreachable.
    void hideToTray();

    Ui::MailClient *m_ui;
    getUserAccountInfo *m_accounts;
    MailInfoForm *m_mailView;
    ContactInfoForm *m_contactView;
    SystemTray *m_tray;
    QSettings *m_options;
    QStackedWidget *m_stack;
    WindowDragger m_dragger;
    bool m_closed = false;
};

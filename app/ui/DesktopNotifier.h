#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// Notices through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), with a "default"
// action: a click on the notice, or its Open button, reports the key the
// notice was sent with. Calls are asynchronous, so a slow or hung service
// never holds up the program.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *Service = "org.freedesktop.Notifications";
    static constexpr const char *Path = "/org/freedesktop/Notifications";
    static constexpr const char *Interface = "org.freedesktop.Notifications";
    // How long a notice stays, in milliseconds (the service may differ).
    static constexpr int ExpireMs = 10000;

    explicit DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    // Whether a notification service runs on the bus now.
    bool isAvailable() const;
    // Sends a notice; `openText` labels the default action. signalShown
    // or signalFailed follows.
    void notify(const QString &appName, const QString &summary, const QString &body, const QString &openText,
                const QString &key);

Q_SIGNALS:
    void signalShown(uint id, const QString &key);
    void signalFailed(const QString &key, const QString &message);
    // The user chose the notice of `key`.
    void signalActivated(const QString &key);

private Q_SLOTS:
    // Connected by name: QtDBus delivers bus signals to slots named so.
    void slotActionInvoked(uint id, const QString &action);
    void slotNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, QString> m_keys;
};

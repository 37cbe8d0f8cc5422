#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the desktop locks its screen. Screen lockers announce it on the
// session bus with ActiveChanged(true) under the freedesktop name or their
// desktop's own (GNOME, MATE, Cinnamon); whichever sends it counts.
class ScreenLockWatch : public QObject
{
    Q_OBJECT

public:
    explicit ScreenLockWatch(QObject *parent = nullptr);
    ScreenLockWatch(const QDBusConnection &bus, QObject *parent = nullptr);

    // False where no session bus answers (the watch then never fires).
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void screenLocked();

private Q_SLOTS:
    void activeChanged(bool active);

private:
    bool m_watching = false;
};

/*
 * Subscribes to ActiveChanged at each known screen-saver object path and interface on the given
 * bus, and turns a true argument into screenLocked. m_watching ends up true if at least one
 * subscription succeeded; a bus that is not connected subscribes to nothing and leaves it false.
 */
#include "app/ui/ScreenLockWatch.h"
#include "app/LogCategories.h"

#include <QDBusError>
#include <QDebug>

namespace {

struct Locker
{
    const char *path;
    const char *interface;
};

// Five entries; the first two share the freedesktop interface under different object paths.
constexpr Locker Lockers[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
};

} // namespace

ScreenLockWatch::ScreenLockWatch(QObject *parent)
    : ScreenLockWatch(QDBusConnection::sessionBus(), parent)
{
}

ScreenLockWatch::ScreenLockWatch(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // A copy, since connecting needs a non-const connection.
    QDBusConnection connection(bus);
    for (const Locker &locker : Lockers) {
        // Any sender: the locker's bus name differs between desktops.
        m_watching |= connection.connect(QString(), QString::fromLatin1(locker.path),
                                         QString::fromLatin1(locker.interface), QStringLiteral("ActiveChanged"), this,
                                         SLOT(activeChanged(bool)));
    }
    if (!m_watching)
        qCDebug(lcApp) << "screen lock not watched:" << connection.lastError().message();
}

void ScreenLockWatch::activeChanged(bool active)
{
    // ActiveChanged(false), sent when the screen unlocks, is ignored.
    if (active)
        Q_EMIT screenLocked();
}

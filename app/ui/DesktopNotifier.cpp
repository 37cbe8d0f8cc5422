#include "app/ui/DesktopNotifier.h"

#include "app/LogCategories.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

// Notices of a long session are dropped by the service when it closes
// them; this caps what is kept should a service never say so.
constexpr int MaxTracked = 256;

} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    const QString service = QString::fromLatin1(Service);
    const QString path = QString::fromLatin1(Path);
    const QString iface = QString::fromLatin1(Interface);
    m_bus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this, SLOT(slotActionInvoked(uint, QString)));
    m_bus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                  SLOT(slotNotificationClosed(uint, uint)));
}

bool DesktopNotifier::isAvailable() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    return m_bus.interface()->isServiceRegistered(QString::fromLatin1(Service)).value();
}

void DesktopNotifier::notify(const QString &appName, const QString &summary, const QString &body,
                             const QString &openText, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                       QString::fromLatin1(Interface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    // Body markup is optional for services; the texts are the mail's, so
    // they go escaped whatever the service does with them.
    call << appName << uint(0) << QStringLiteral("mail-unread") << summary << body.toHtmlEscaped()
         << QStringList{QStringLiteral("default"), openText} << hints << int(ExpireMs);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCDebug(lcApp) << "desktop notice failed:" << reply.error().message();
            Q_EMIT signalFailed(key, reply.error().message());
            return;
        }
        if (m_keys.size() >= MaxTracked)
            m_keys.erase(m_keys.begin());
        m_keys.insert(reply.value(), key);
        Q_EMIT signalShown(reply.value(), key);
    });
}

void DesktopNotifier::slotActionInvoked(uint id, const QString &action)
{
    const auto it = m_keys.constFind(id);
    if (it == m_keys.constEnd() || action != QLatin1String("default"))
        return;
    Q_EMIT signalActivated(*it);
}

void DesktopNotifier::slotNotificationClosed(uint id, uint)
{
    // ActionInvoked comes before the close it causes.
    m_keys.remove(id);
}

#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSqlRecord>
#include <QString>

class DesktopNotifier;
class ViewMail;

// Tells of new mail: a desktop notice with the sender and subject where the
// desktop runs a notification service, else (or when the user chose so)
// the sliding popup. Choosing the notice opens the mail in a window of its
// own, as a click on the popup does.
class NewMailNotice : public QObject
{
    Q_OBJECT

public:
    // config.ini: true keeps the popup even where desktop notices work.
    static constexpr const char *PopupOnlyKey = "Notifications/PopupOnly";

    explicit NewMailNotice(const QDBusConnection &bus, QObject *parent = nullptr);
    // The desktop session's bus; a bus that is not connected where the
    // session names none (a bare X server), so none is started for us.
    static QDBusConnection desktopBus();

    // `record` is the newest of the `count` mails just stored for `account`.
    void announce(const QSqlRecord &record, const QString &account, int count);
    DesktopNotifier *notifier() const { return m_notifier; }
    ViewMail *lastOpened() const { return m_opened; }

Q_SIGNALS:
    void signalMailOpened(ViewMail *window);

private:
    void showPopup(const QSqlRecord &record, const QString &account, int count);
    void open(const QString &key);

    struct Pending
    {
        QSqlRecord record;
        QString account;
        int count = 0;
    };

    DesktopNotifier *m_notifier;
    // Notices sent and not yet answered by the service.
    QHash<QString, Pending> m_pending;
    QPointer<ViewMail> m_opened;
};

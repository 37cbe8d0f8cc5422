/*
 * Announces newly stored mail through the desktop notification service, or through the sliding
 * popup. announce sends a notice keyed by account and mail id and keeps its data in m_pending
 * until the service reports it shown or failed; a failure shows the popup with the same data.
 * Activating a notice calls open, which splits the key, checks that the account still exists,
 * rereads the mail from that account's database and shows it in a ViewMail window of its own, kept
 * as the last opened one.
 */
#include "app/ui/NewMailNotice.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ui/DesktopNotifier.h"
#include "app/Language.h"
#include "app/ui/systemPopUpDialog.h"
#include "browse/MailFolderList.h"
#include "browse/ReadingPaneRules.h"
#include "browse/ui/ViewMail.h"

namespace {

// keyOf("a@x", "17") gives "a@x\n17"; open splits at the first newline, so the account part must
// not contain one, while the mail id may.
QString keyOf(const QString &account, const QString &mailId)
{
    return account + QLatin1Char('\n') + mailId;
}

} // namespace

NewMailNotice::NewMailNotice(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_notifier(new DesktopNotifier(bus, this))
{
    connect(m_notifier, &DesktopNotifier::signalActivated, this, &NewMailNotice::open);
    // Once the service has shown the notice, no popup is needed, so its data is dropped.
    connect(m_notifier, &DesktopNotifier::signalShown, this, [this](uint, const QString &key) { m_pending.remove(key); });
    // Should the service refuse a notice, the popup still tells.
    connect(m_notifier, &DesktopNotifier::signalFailed, this, [this](const QString &key, const QString &) {
        // take() removes the entry; an unknown key yields a default Pending whose empty record
        // skips the popup, so a repeated failure for the same key shows nothing.
        const Pending p = m_pending.take(key);
        if (!p.record.isEmpty())
            showPopup(p.record, p.account, p.count);
    });
}

QDBusConnection NewMailNotice::desktopBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("mailclient-no-bus"));
    return QDBusConnection::sessionBus();
}

void NewMailNotice::announce(const QSqlRecord &record, const QString &account, int count)
{
    // With the popup-only setting or no service, the popup is shown at once and nothing is kept
    // pending.
    if (ConfigSettings::flag(PopupOnlyKey) || !m_notifier->isAvailable()) {
        showPopup(record, account, count);
        return;
    }
    const QString sender = ReadingPaneRules::senderName(record.value(QStringLiteral("sendernick")).toString(),
                                                        record.value(QStringLiteral("sendercomplete")).toString());
    QString subject = record.value(QStringLiteral("subject")).toString();
    if (subject.trimmed().isEmpty())
        subject = Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject");
    QString summary = sender;
    // With a count of 1 the summary is just the sender; with 3 it is the translated text with 3
    // filled in, a space, then the sender.
    if (count > 1)
        summary = Language::pair("mail_pop_content", "mailPopContent").arg(count) + QLatin1Char(' ') + sender;
    const QString key = keyOf(account, record.value(QStringLiteral("mailid")).toString());
    // A second notice for the same mail replaces the earlier entry.
    m_pending.insert(key, {record, account, count});
    m_notifier->notify(Language::pair("mailClient_title", "mailClientTitle"), summary, subject,
                       Language::pair("mail_notice_open", "mailNoticeOpen"), key);
}

void NewMailNotice::showPopup(const QSqlRecord &record, const QString &account, int count)
{
    auto *popup = new systemPopUpDialog(Language::pair("mail_pop_title", "mailPopTitle") + account,
                                        Language::pair("mail_pop_content", "mailPopContent").arg(count), record,
                                        account);
    popup->show();
}

void NewMailNotice::open(const QString &key)
{
    const int split = key.indexOf(QLatin1Char('\n'));
    if (split < 0)
        return;
    const QString account = key.left(split);
    // A notice whose account has been removed since it was sent opens nothing.
    if (!getUserAccountInfo().loadAccountList().contains(account))
        return;
    // The mail as it is now: it may have been deleted since the notice.
    const QSqlRecord record =
        MailFolderList::record(getUserAccountInfo::openAccountDatabase(account), key.mid(split + 1));
    if (record.isEmpty())
        return;
    auto *window = new ViewMail(record, account);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
    // m_opened is a QPointer, so lastOpened() turns null once the window deletes itself on close.
    m_opened = window;
    Q_EMIT signalMailOpened(window);
}

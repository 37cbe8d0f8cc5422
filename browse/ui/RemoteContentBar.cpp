/*
 * Runs the bar that offers to load a mail's blocked remote content and records the user's choice.
 * prepare() must be called for each mail before its page loads: it hides the bar, remembers the
 * record and account, and answers whether an earlier choice already allows remote content.
 * pageLoaded() then shows the bar only if the guard counted blocked requests. A button stores the
 * choice, either in the in-memory set or with the account's senders, and emits
 * signalRemoteContentChosen so the pane reloads the mail.
 */
#include "browse/ui/RemoteContentBar.h"

#include "accounts/RemoteContentSenders.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "browse/ui/MailContentGuard.h"
#include "browse/ui/MailWebPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Account and mail id joined by a newline, so the same mail id in two accounts gives two keys. A
// mail opened from a file has an empty account.
QString mailKey(const QString &account, const QSqlRecord &record)
{
    return account + QLatin1Char('\n') + record.value(QStringLiteral("mailid")).toString();
}

} // namespace

RemoteContentBar::RemoteContentBar(MailWebPage *page, QWidget *parent)
    : QWidget(parent)
    , m_page(page)
    , m_label(new QLabel(this))
    , m_buttonMail(new QPushButton(this))
    , m_buttonSender(new QPushButton(this))
{
    setObjectName(QStringLiteral("widgetRemoteContentBar"));
    m_buttonMail->setObjectName(QStringLiteral("pushButtonRemoteContentForMail"));
    m_buttonSender->setObjectName(QStringLiteral("pushButtonRemoteContentForSender"));
    m_label->setText(Language::pair("mailInfo_remote_blocked", "mailInfoRemoteBlocked"));
    m_label->setWordWrap(true);
    m_buttonMail->setText(Language::pair("mailInfo_remote_showForMail", "mailInfoRemoteShowForMail"));
    m_buttonSender->setText(Language::pair("mailInfo_remote_alwaysForSender", "mailInfoRemoteAlwaysForSender"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#widgetRemoteContentBar{background:#fff6d5;border:1px solid #e8d48a;}"
                                 "QLabel{color:#333333;font-size:12px;}"
                                 "QPushButton{font-size:12px;padding:2px 8px;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_buttonMail);
    layout->addWidget(m_buttonSender);
    hide();
    connect(m_buttonMail, &QPushButton::clicked, this, [this] { choose(false); });
    connect(m_buttonSender, &QPushButton::clicked, this, [this] { choose(true); });
    // Follows every load of the page, including the reload that comes after a choice.
    connect(m_page, &QWebEnginePage::loadFinished, this, &RemoteContentBar::pageLoaded);
}

bool RemoteContentBar::prepare(const QSqlRecord &record, const QString &account)
{
    hide();
    m_record = record;
    m_account = account;
    const QString sender = record.value(QStringLiteral("sendercomplete")).toString();
    m_allowed = m_shownMails.contains(mailKey(account, record))
        || (!account.isEmpty()
            && RemoteContentSenders::isAllowed(getUserAccountInfo::openAccountDatabase(account), sender));
    // A mail opened from a file belongs to no account to keep the choice in.
    m_buttonSender->setVisible(!account.isEmpty() && !RemoteContentSenders::normalized(sender).isEmpty());
    return m_allowed;
}

void RemoteContentBar::pageLoaded()
{
    // Stays hidden when remote content is already allowed, when no mail was prepared, or when the
    // guard counted no blocked request.
    setVisible(!m_allowed && !m_record.isEmpty() && m_page->guard()->remoteBlockedCount() > 0);
}

void RemoteContentBar::choose(bool always)
{
    if (always) {
        const QString sender = m_record.value(QStringLiteral("sendercomplete")).toString();
        // If the sender cannot be stored, nothing changes: the bar stays shown and no reload is
        // asked for.
        if (!RemoteContentSenders::allow(getUserAccountInfo::openAccountDatabase(m_account), sender))
            return;
    } else {
        // Kept only in memory, for the life of this bar.
        m_shownMails.insert(mailKey(m_account, m_record));
    }
    m_allowed = true;
    hide();
    Q_EMIT signalRemoteContentChosen();
}

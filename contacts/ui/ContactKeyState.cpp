#include "contacts/ui/ContactKeyState.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ContactKeyState::ContactKeyState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("widgetContactKeyState"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("labelContactKeyState"));
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_accept = new QPushButton(this);
    m_accept->setObjectName(QStringLiteral("pushButtonContactKeyAccept"));
    m_accept->setFocusPolicy(Qt::NoFocus);
    m_accept->setText(Language::pair("contact_key_accept", "contactKeyAccept"));
    m_accept->hide();
    layout->addWidget(m_label, 1);
    layout->addWidget(m_accept, 0, Qt::AlignTop);
    connect(m_accept, &QPushButton::clicked, this, &ContactKeyState::slotPushButtonContactKeyAcceptClicked);
}

QString ContactKeyState::grouped(const QString &fingerprint)
{
    QStringList groups;
    for (qsizetype i = 0; i < fingerprint.size(); i += 4)
        groups << fingerprint.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

void ContactKeyState::showFor(const QString &account, const QString &contact)
{
    m_account = account;
    m_contact = contact.trimmed().toLower();
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(account));
    const PeerKeyTable::Peer peer = peers.peer(m_contact);
    if (!peer.isKnown()) {
        m_state = NoKey;
        m_label->setText(Language::pair("contact_key_none", "contactKeyNone"));
    } else if (peer.changedFingerprint.isEmpty()) {
        m_state = Pinned;
        m_label->setText(Language::pair("contact_key_pinned", "contactKeyPinned").arg(grouped(peer.fingerprint)));
    } else {
        m_state = Changed;
        m_label->setText(Language::pair("contact_key_changed", "contactKeyChanged")
                             .arg(grouped(peer.fingerprint), grouped(peer.changedFingerprint)));
    }
    m_label->setStyleSheet(m_state == Changed ? QStringLiteral("QLabel{color:#b3261e;}") : QString());
    m_accept->setVisible(m_state == Changed);
}

void ContactKeyState::slotPushButtonContactKeyAcceptClicked()
{
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(m_account));
    const PeerKeyTable::Peer peer = peers.peer(m_contact);
    if (peer.changedKeyData.isEmpty() || !peers.pin(m_contact, peer.changedKeyData))
        return;
    const QString fingerprint = peer.changedFingerprint;
    showFor(m_account, m_contact);
    Q_EMIT signalKeyAccepted(m_account, m_contact, fingerprint);
}

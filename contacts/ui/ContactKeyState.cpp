/*
 * Shows one contact's OpenPGP key state as a text label with two buttons, reading the state from
 * the account's PeerKeyTable on every showFor. showFor stores the account and the normalised
 * address that both button slots reuse later, so it has to run before either button can be shown,
 * and both buttons start hidden. Accept promotes a changed key through acceptChanged. Verify asks
 * the user to confirm the shown fingerprint and then marks it verified. Each success redraws
 * through showFor and emits a signal with the fingerprint involved.
 */
#include "contacts/ui/ContactKeyState.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ContactKeyState::ContactKeyState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("widgetContactKeyState"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("labelContactKeyState"));
    m_label->setWordWrap(true);
    // Lets the user select and copy fingerprints to compare them with the contact.
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_accept = new QPushButton(this);
    m_accept->setObjectName(QStringLiteral("pushButtonContactKeyAccept"));
    m_accept->setFocusPolicy(Qt::NoFocus);
    m_accept->setText(Language::pair("contact_key_accept", "contactKeyAccept"));
    // Both buttons stay hidden until showFor decides which of them, if any, applies.
    m_accept->hide();
    m_verify = new QPushButton(this);
    m_verify->setObjectName(QStringLiteral("pushButtonContactKeyVerify"));
    m_verify->setFocusPolicy(Qt::NoFocus);
    m_verify->setText(Language::pair("contact_key_markVerified", "contactKeyMarkVerified"));
    m_verify->hide();
    auto *buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_verify);
    // The stretch keeps the buttons at the top while a long label grows downwards.
    buttons->addStretch(1);
    layout->addWidget(m_label, 1);
    layout->addLayout(buttons);
    connect(m_accept, &QPushButton::clicked, this, &ContactKeyState::slotPushButtonContactKeyAcceptClicked);
    connect(m_verify, &QPushButton::clicked, this, &ContactKeyState::slotPushButtonContactKeyVerifyClicked);
}

QString ContactKeyState::grouped(const QString &fingerprint)
{
    QStringList groups;
    // Splits the text into runs of four characters, and the last run may be shorter: "ABCDEF123"
    // gives "ABCD EF12 3". An empty fingerprint gives an empty string.
    for (qsizetype i = 0; i < fingerprint.size(); i += 4)
        groups << fingerprint.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

QString ContactKeyState::originText(int origin) const
{
    // Any value outside the three named origins, UnknownOrigin included, leaves the switch and
    // yields an empty string, which showFor treats as "say nothing".
    switch (PeerKeyTable::Origin(origin)) {
    case PeerKeyTable::FromMail:
        return Language::pair("contact_key_origin_mail", "contactKeyOriginMail");
    case PeerKeyTable::FromDirectory:
        return Language::pair("contact_key_origin_directory", "contactKeyOriginDirectory");
    case PeerKeyTable::Imported:
        return Language::pair("contact_key_origin_imported", "contactKeyOriginImported");
    case PeerKeyTable::UnknownOrigin:
        break;
    }
    return QString();
}

void ContactKeyState::showFor(const QString &account, const QString &contact)
{
    m_account = account;
    m_contact = contact.trimmed().toLower();
    // The table is opened again on each call, so the display follows the database as it is now.
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(account));
    const PeerKeyTable::Peer peer = peers.peer(m_contact);
    QStringList lines;
    if (!peer.isKnown()) {
        m_state = NoKey;
        lines << Language::pair("contact_key_none", "contactKeyNone");
    } else if (peer.changedFingerprint.isEmpty()) {
        m_state = Pinned;
        lines << Language::pair("contact_key_pinned", "contactKeyPinned").arg(grouped(peer.fingerprint));
    } else {
        m_state = Changed;
        lines << Language::pair("contact_key_changed", "contactKeyChanged")
                     .arg(grouped(peer.fingerprint), grouped(peer.changedFingerprint));
    }
    // An unknown peer never counts as verified, whatever its flag holds.
    m_verified = peer.isKnown() && peer.verified;
    if (peer.isKnown()) {
        // Beside a changed key, each line says which of the two it is about.
        const bool changed = m_state == Changed;
        const QString origin = originText(peer.origin);
        if (!origin.isEmpty())
            lines << (changed ? Language::pair("contact_key_pinnedKey", "contactKeyPinnedKey").arg(origin) : origin);
        lines << (m_verified ? Language::pair("contact_key_verified", "contactKeyVerified")
                             : Language::pair("contact_key_notVerified", "contactKeyNotVerified"));
        // The new key's origin is added only in the Changed state; elsewhere changedOrigin is
        // ignored.
        const QString newOrigin = originText(peer.changedOrigin);
        if (changed && !newOrigin.isEmpty())
            lines << Language::pair("contact_key_newKey", "contactKeyNewKey").arg(newOrigin);
    }
    m_label->setText(lines.join(QLatin1Char('\n')));
    // Red text marks a changed key; the other states clear the sheet and get the default look.
    m_label->setStyleSheet(m_state == Changed ? QStringLiteral("QLabel{color:#b3261e;}") : QString());
    m_accept->setVisible(m_state == Changed);
    // A pending change is settled first: marking the old key now would
    // vouch for a key the contact may no longer use.
    m_verify->setVisible(m_state == Pinned && !m_verified);
}

void ContactKeyState::slotPushButtonContactKeyAcceptClicked()
{
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(m_account));
    // The peer is read again instead of trusting what is displayed, so if the change is gone the
    // slot quietly does nothing.
    const PeerKeyTable::Peer peer = peers.peer(m_contact);
    if (peer.changedKeyData.isEmpty() || !peers.acceptChanged(m_contact))
        return;
    // Taken from the snapshot read before acceptChanged, so this is the fingerprint of the key
    // that has just been accepted.
    const QString fingerprint = peer.changedFingerprint;
    // The widget is redrawn before the signal, so listeners see the updated state.
    showFor(m_account, m_contact);
    Q_EMIT signalKeyAccepted(m_account, m_contact, fingerprint);
}

void ContactKeyState::slotPushButtonContactKeyVerifyClicked()
{
    const PeerKeyTable::Peer peer = PeerKeyTable(getUserAccountInfo::openAccountDatabase(m_account)).peer(m_contact);
    if (!peer.isKnown())
        return;
    // Kept in a member because open() returns at once and the answer arrives later; setVerified is
    // then given exactly the fingerprint the question showed.
    m_shownFingerprint = peer.fingerprint;
    auto *question = new QMessageBox(QMessageBox::Question,
                                     Language::pair("contact_key_verify_title", "contactKeyVerifyTitle"),
                                     Language::pair("contact_key_verify_question", "contactKeyVerifyQuestion")
                                         .arg(m_contact, grouped(peer.fingerprint)),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("messageBoxContactKeyVerify"));
    // No is the default, so pressing Enter by mistake does not vouch for a key.
    question->setDefaultButton(QMessageBox::No);
    // The box deletes itself when closed, so repeated clicks do not pile up dialogs.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(m_account));
        // If the fingerprint no longer matches or the write fails, nothing is redrawn and no
        // signal is sent.
        if (!peers.setVerified(m_contact, m_shownFingerprint, true))
            return;
        showFor(m_account, m_contact);
        Q_EMIT signalKeyVerified(m_account, m_contact, m_shownFingerprint);
    });
    question->open();
}

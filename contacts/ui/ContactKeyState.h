#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The OpenPGP key state of one contact on the contact's page: none, the
// pinned key's fingerprint, or a changed key beside the pinned one, which
// only the user's explicit "accept" makes the key mail is encrypted to.
// Where the pinned key came from is said under it, and whether the user
// marked it verified after comparing fingerprints with the contact.
class ContactKeyState : public QWidget
{
    Q_OBJECT

public:
    enum State { NoKey, Pinned, Changed };

    explicit ContactKeyState(QWidget *parent = nullptr);

    // Reads the pinned key of `contact` in `account`'s database.
    void showFor(const QString &account, const QString &contact);
    State state() const { return m_state; }
    bool isVerified() const { return m_verified; }

    // "ABCD 1234 ..." for people comparing fingerprints.
    static QString grouped(const QString &fingerprint);

Q_SIGNALS:
    void signalKeyAccepted(const QString &account, const QString &contact, const QString &fingerprint);
    void signalKeyVerified(const QString &account, const QString &contact, const QString &fingerprint);

private:
    void slotPushButtonContactKeyAcceptClicked();
    void slotPushButtonContactKeyVerifyClicked();
    QString originText(int origin) const;

    QLabel *m_label = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_verify = nullptr;
    // The fingerprint the open question shows; only that one is marked.
    QString m_shownFingerprint;
    bool m_verified = false;
    QString m_account;
    QString m_contact;
    State m_state = NoKey;
};

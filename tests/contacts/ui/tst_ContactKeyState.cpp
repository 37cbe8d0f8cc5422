#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "contacts/ui/ContactKeyState.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

// A contact's OpenPGP key state on the contact's page, from the account's
// pinned keys; a changed key is used only once the user accepts it.
class tst_ContactKeyState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stateShown_data();
    void stateShown();
    void acceptingPinsTheNewKey();
    void markingVerified_data();
    void markingVerified();

private:
    TestProfile m_profile;
    QTranslator m_english;
    // Two keys for one address; the accept test compares against m_second's fingerprint.
    OpenPgpEngine::GeneratedKey m_first;
    OpenPgpEngine::GeneratedKey m_second;
};

namespace {

const QString Alice = "alice@test.local";

// The state text of a ContactKeyState, read from its labelContactKeyState child.
QString labelText(ContactKeyState &state)
{
    return state.findChild<QLabel *>("labelContactKeyState")->text();
}

} // namespace

void tst_ContactKeyState::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_profile.setLanguage("EN");
    QVERIFY(Language::loadCatalogue(m_english, "lang_EN"));
    QCoreApplication::installTranslator(&m_english);
    QVERIFY(m_profile.addAccount(Alice));
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(Alice));
    QVERIFY(peers.ensureTable());
    OpenPgpEngine::GeneratedKey pinned;
    QVERIFY(OpenPgpEngine::generate("<pinned@example.com>", "p3", &pinned));
    // A fresh address learned from the directory is pinned straight away.
    QCOMPARE(peers.learn("pinned@example.com", pinned.publicKey, PeerKeyTable::FromDirectory), PeerKeyTable::Pinned);
    QVERIFY(OpenPgpEngine::generate("<changed@example.com>", "p1", &m_first));
    QVERIFY(OpenPgpEngine::generate("<changed@example.com>", "p2", &m_second));
    QCOMPARE(peers.learn("changed@example.com", m_first.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Pinned);
    // A different key from mail for an address that is already pinned reports Changed.
    QCOMPARE(peers.learn("changed@example.com", m_second.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Changed);
}

void tst_ContactKeyState::stateShown_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("acceptOffered");

    QTest::newRow("no key") << "nobody@example.com" << int(ContactKeyState::NoKey) << false;
    // The mixed-case address still finds the key learned for the lower-case one.
    QTest::newRow("pinned") << "Pinned@Example.com" << int(ContactKeyState::Pinned) << false;
    QTest::newRow("changed") << "changed@example.com" << int(ContactKeyState::Changed) << true;
}

void tst_ContactKeyState::stateShown()
{
    QFETCH(QString, contact);
    QFETCH(int, state);
    QFETCH(bool, acceptOffered);
    ContactKeyState shown;
    shown.show();
    shown.showFor(Alice, contact);
    QCOMPARE(int(shown.state()), state);
    QCOMPARE(shown.findChild<QPushButton *>("pushButtonContactKeyAccept")->isVisible(), acceptOffered);
    // The expected texts are built from the fingerprints stored in the table for this contact.
    const PeerKeyTable::Peer peer = PeerKeyTable(getUserAccountInfo::openAccountDatabase(Alice)).peer(contact);
    QString expected = Language::pair("contact_key_none", "contactKeyNone");
    if (state == ContactKeyState::Pinned)
        expected = Language::pair("contact_key_pinned", "contactKeyPinned").arg(ContactKeyState::grouped(peer.fingerprint));
    if (state == ContactKeyState::Changed)
        expected = Language::pair("contact_key_changed", "contactKeyChanged")
                       .arg(ContactKeyState::grouped(peer.fingerprint), ContactKeyState::grouped(peer.changedFingerprint));
    if (state == ContactKeyState::Pinned)
        expected += "\n" + Language::pair("contact_key_origin_directory", "contactKeyOriginDirectory");
    const QString fromMail = Language::pair("contact_key_origin_mail", "contactKeyOriginMail");
    if (state == ContactKeyState::Changed)
        expected += "\n" + Language::pair("contact_key_pinnedKey", "contactKeyPinnedKey").arg(fromMail);
    if (state != ContactKeyState::NoKey)
        expected += "\n" + Language::pair("contact_key_notVerified", "contactKeyNotVerified");
    if (state == ContactKeyState::Changed)
        expected += "\n" + Language::pair("contact_key_newKey", "contactKeyNewKey").arg(fromMail);
    QCOMPARE(labelText(shown), expected);
    QVERIFY(!shown.isVerified());
    // Only a settled pinned key can be vouched for.
    QCOMPARE(shown.findChild<QPushButton *>("pushButtonContactKeyVerify")->isVisible(),
             state == ContactKeyState::Pinned);
    // The fingerprint as people read it aloud: groups of four.
    if (state != ContactKeyState::NoKey)
        QVERIFY(labelText(shown).contains(peer.fingerprint.left(4) + " " + peer.fingerprint.mid(4, 4)));
}

void tst_ContactKeyState::acceptingPinsTheNewKey()
{
    ContactKeyState shown;
    shown.show();
    shown.showFor(Alice, "changed@example.com");
    // stateShown changed nothing in the table, so the contact is still in the Changed state here.
    QCOMPARE(shown.state(), ContactKeyState::Changed);
    QSignalSpy accepted(&shown, &ContactKeyState::signalKeyAccepted);
    QTest::mouseClick(shown.findChild<QPushButton *>("pushButtonContactKeyAccept"), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    // Argument 2 of signalKeyAccepted is the fingerprint now pinned, which must be m_second's.
    QCOMPARE(accepted.first().at(2).toString(), m_second.fingerprint);
    const PeerKeyTable::Peer peer =
        PeerKeyTable(getUserAccountInfo::openAccountDatabase(Alice)).peer("changed@example.com");
    QCOMPARE(peer.fingerprint, m_second.fingerprint);
    // Accepting clears the pending fingerprint, which settles the state at Pinned and hides the
    // accept button.
    QVERIFY(peer.changedFingerprint.isEmpty());
    QCOMPARE(shown.state(), ContactKeyState::Pinned);
    QVERIFY(!shown.findChild<QPushButton *>("pushButtonContactKeyAccept")->isVisible());
}

void tst_ContactKeyState::markingVerified_data()
{
    QTest::addColumn<bool>("match");
    QTest::newRow("fingerprints-match") << true;
    QTest::newRow("fingerprints-differ") << false;
}

void tst_ContactKeyState::markingVerified()
{
    QFETCH(bool, match);
    // A separate address per row keeps one row's verified mark out of the other.
    const QString contact = match ? "verify-yes@example.com" : "verify-no@example.com";
    OpenPgpEngine::GeneratedKey key;
    QVERIFY(OpenPgpEngine::generate("<" + contact + ">", "p4", &key));
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(Alice));
    // A fresh address from mail is Pinned, which is the only state that offers the verify button.
    QCOMPARE(peers.learn(contact, key.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Pinned);

    ContactKeyState shown;
    shown.show();
    shown.showFor(Alice, contact);
    QSignalSpy verified(&shown, &ContactKeyState::signalKeyVerified);
    auto *verify = shown.findChild<QPushButton *>("pushButtonContactKeyVerify");
    QVERIFY(verify->isVisible());
    QTest::mouseClick(verify, Qt::LeftButton);
    auto *question = shown.findChild<QMessageBox *>("messageBoxContactKeyVerify");
    QVERIFY(question);
    // The question shows the fingerprint the way the contact reads it out.
    QVERIFY(question->text().contains(ContactKeyState::grouped(key.fingerprint)));
    QVERIFY(question->text().contains(contact));
    // Yes is pressed only in the matching row; No must leave everything as it was.
    QTest::mouseClick(question->button(match ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
    // Yes gives one signal, the verified mark in the widget and in the table, a hidden verify
    // button and the verified text. No gives none of these.
    QCOMPARE(verified.size(), match ? 1 : 0);
    QCOMPARE(shown.isVerified(), match);
    QCOMPARE(peers.peer(contact).verified, match);
    QCOMPARE(verify->isVisible(), !match);
    QCOMPARE(labelText(shown).contains(Language::pair("contact_key_verified", "contactKeyVerified")), match);
    if (!match)
        return;
    QCOMPARE(verified.first().at(2).toString(), key.fingerprint);

    // A new key for the contact: the page says so and offers no mark for it.
    OpenPgpEngine::GeneratedKey next;
    QVERIFY(OpenPgpEngine::generate("<" + contact + ">", "p5", &next));
    // A different key from the directory for a verified contact again reports Changed.
    QCOMPARE(peers.learn(contact, next.publicKey, PeerKeyTable::FromDirectory), PeerKeyTable::Changed);
    shown.showFor(Alice, contact);
    QCOMPARE(shown.state(), ContactKeyState::Changed);
    QVERIFY(!verify->isVisible());
    QTest::mouseClick(shown.findChild<QPushButton *>("pushButtonContactKeyAccept"), Qt::LeftButton);
    QCOMPARE(shown.state(), ContactKeyState::Pinned);
    // The newly pinned key starts unverified, so the verify button comes back and the label gives
    // the directory as its origin.
    QVERIFY(!shown.isVerified());
    QVERIFY(verify->isVisible());
    QVERIFY(labelText(shown).contains(Language::pair("contact_key_origin_directory", "contactKeyOriginDirectory")));
    QVERIFY(labelText(shown).contains(Language::pair("contact_key_notVerified", "contactKeyNotVerified")));
}

QTEST_MAIN(tst_ContactKeyState)
#include "tst_ContactKeyState.moc"

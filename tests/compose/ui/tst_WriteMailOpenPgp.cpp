/*
 * Drives a WriteMail window for Alice with the encrypt box checked, sends through the test
 * Postfix, and reads what lands in Bob's Dovecot mailbox. initTestCase creates three accounts,
 * points each one's send port at the harness's submission port, makes keys for Bob and Carol,
 * keeps Bob's secret key and passphrase in members, and pins only Bob's public key in Alice's peer
 * table. Each data row clears Bob's mailbox, fills the window, clicks send, and records the
 * message boxes before closing them. When a row names a recipient, it expects that address in the
 * no-key message and an empty mailbox. Otherwise it decrypts the one delivered mail with Bob's key
 * and checks it for Alice's signature.
 */
#include "ReceiveTestSupport.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "compose/ui/WriteMail.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

// The compose window's "encrypt" box through the real Postfix and Dovecot:
// what leaves is OpenPGP that only the recipients open, and a recipient
// without a key stops the send and is named in the window.
class tst_WriteMailOpenPgp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void encryptSendsOpenPgp_data();
    void encryptSendsOpenPgp();

private:
    ServerHarness m_servers;
    TestProfile m_profile;
    QTranslator m_english;
    // Bob's secret key and passphrase outlive the OwnOpenPgpKey objects of initTestCase, which are
    // locals there; the send test decrypts with them.
    QByteArray m_bobSecret;
    QByteArray m_bobPassphrase;
};

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";

// The label text of each MsgBox visible right now, in topLevelWidgets order; the send test
// compares the whole list, so any extra box fails it.
QStringList boxTexts()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            texts << box->findChild<QLabel *>("labelMessage")->text();
    }
    return texts;
}

// Closes every MsgBox, shown or not, then runs pending events so the closes take effect before the
// next checks.
void closeBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MsgBox *>(w))
            w->close();
    }
    QCoreApplication::processEvents();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so the failure shows up in the content
    // checks that follow.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void tst_WriteMailOpenPgp::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_profile.isValid());
    // With the English catalogue installed, the strings built by Language::pair are the same ones
    // the window puts in its boxes.
    m_profile.setLanguage("EN");
    QVERIFY(Language::loadCatalogue(m_english, "lang_EN"));
    QCoreApplication::installTranslator(&m_english);
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, QString());
    for (const QString &a : {Alice, Bob, Carol}) {
        QVERIFY(ReceiveTestSupport::createAccount(a, m_servers.password(a), m_servers.pop3Port()));
        // The send port is stored per account, so each account's mail goes to the harness's
        // submission port.
        TestProfile::setColumn(a, getUserAccountInfo::ServerTable, "sendport",
                               QString::number(m_servers.smtpSubmissionPort()));
    }
    // Alice has bob's key pinned; carol's key she never met.
    const QString accounts = QDir::current().filePath("Accounts");
    FilePassphraseStore passphrases(accounts);
    OwnOpenPgpKey bob(accounts, Bob, &passphrases);
    QVERIFY(bob.ensure());
    // Carol does get a key of her own, so the refusal in the second row comes from Alice's table
    // lacking it.
    OwnOpenPgpKey carol(accounts, Carol, &passphrases);
    QVERIFY(carol.ensure());
    m_bobSecret = bob.secretKey();
    m_bobPassphrase = bob.passphrase();
    PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(Alice));
    QVERIFY(peers.ensureTable());
    QVERIFY(peers.pin(Bob, bob.publicKey(), PeerKeyTable::Imported));
}

void tst_WriteMailOpenPgp::encryptSendsOpenPgp_data()
{
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("named"); // empty: the mail goes out

    // No cc: only Bob, who is pinned, receives the mail. Carol as cc: the send must stop and name
    // her.
    QTest::newRow("pinned recipient") << QString() << QString();
    QTest::newRow("cc without a key") << Carol << Carol;
}

void tst_WriteMailOpenPgp::encryptSendsOpenPgp()
{
    QFETCH(QString, cc);
    QFETCH(QString, named);
    // An empty mailbox at the start makes the later file count refer only to this row's send.
    QVERIFY(m_servers.clearMailbox(Bob));
    // A QPointer turns null if the window is destroyed, so the end of the test deletes it only
    // while it still exists.
    QPointer<WriteMail> w = new WriteMail(QSqlRecord(), WriteMail::NewMail, Alice);
    w->show();
    w->findChild<QLineEdit *>("lineEditNewMessageReceiver")->setText(Bob);
    w->findChild<QLineEdit *>("lineEditNewMessageCC")->setText(cc);
    w->findChild<QLineEdit *>("lineEditNewMessageSubject")->setText("Board minutes");
    w->findChild<QTextEdit *>("textBrowserNewMessageContent")->setPlainText("Only bob reads the minutes.");
    w->findChild<QCheckBox *>("checkBoxNewMessageEncrypt")->setChecked(true);
    QTest::mouseClick(w->findChild<QToolButton *>("toolButtonNewMessageSend"), Qt::LeftButton);
    // Read immediately after the click, so only boxes already shown by then are counted.
    const QStringList shown = boxTexts();
    closeBoxes();

    if (!named.isEmpty()) {
        // The window stays, says who has no key, and nothing went out.
        QCOMPARE(shown, QStringList{Language::pair("msg_content_noOpenPgpKey", "msgContentNoOpenPgpKey").arg(named)});
        QVERIFY(w && w->isVisible());
        delete w;
        // Gives a mail that did go out time to reach the mailbox before the count is taken.
        QTest::qWait(2000);
        QCOMPARE(ServiceHarness::mailFiles(m_servers, Bob).size(), 0);
        return;
    }
    QCOMPARE(shown, QStringList{Language::pair("msg_content_sendSuccess", "msgContentSendSuccess")});
    QVERIFY(m_servers.waitForMessages(Bob, 1));
    const QStringList files = ServiceHarness::mailFiles(m_servers, Bob);
    QCOMPARE(files.size(), 1);
    const QByteArray raw = fileBytes(files.first());
    // Not the written format: PGP/MIME, the subject hidden, the text sealed.
    QVERIFY2(raw.contains("multipart/encrypted"), raw.left(2000).constData());
    QVERIFY(raw.contains("application/pgp-encrypted"));
    QVERIFY(!raw.contains("Board minutes"));
    QVERIFY(!raw.contains("minutes."));
    const qsizetype begin = raw.indexOf("-----BEGIN PGP MESSAGE-----");
    const qsizetype end = raw.indexOf("-----END PGP MESSAGE-----");
    // begin is above zero because the armor lies inside the MIME body, after the headers.
    QVERIFY(begin > 0 && end > begin);
    FilePassphraseStore passphrases(QDir::current().filePath("Accounts"));
    OwnOpenPgpKey alice(QDir::current().filePath("Accounts"), Alice, &passphrases);
    // Alice's key pair was never made in initTestCase, so load() succeeding means it exists on
    // disk by now.
    QVERIFY(alice.load());
    OpenPgpEngine::Opened opened;
    // The 25 added characters are the length of the end marker, so the slice keeps it. Example:
    // begin 300 and end 900 give mid(300, 625), which ends on the marker's last dash at 924.
    QVERIFY(OpenPgpEngine::decryptAndVerify(raw.mid(begin, end - begin + 25), m_bobSecret, m_bobPassphrase,
                                            {alice.publicKey()}, &opened));
    QVERIFY(opened.encrypted);
    QCOMPARE(opened.signature, OpenPgpEngine::GoodSignature);
    // The subject is missing from the raw mail but travels inside the encrypted part.
    QVERIFY(opened.plain.contains("Subject:"));
    if (w)
        delete w;
}

QTEST_MAIN(tst_WriteMailOpenPgp)
#include "tst_WriteMailOpenPgp.moc"

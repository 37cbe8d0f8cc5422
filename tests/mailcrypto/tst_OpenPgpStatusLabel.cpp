/*
 * Checks what OpenPgpStatusLabel shows for a table of mail outcomes. Each row builds an
 * OpenPgpMailOutcome, shows it in a label inside a shown window with the English catalogue
 * installed, and checks the label's visibility and the static isWarning rule. For signed rows it
 * also checks the exact text. Afterwards, showing a default outcome must hide the label again.
 */
#include "TestProfile.h"
#include "mailcrypto/ui/OpenPgpStatusLabel.h"

#include <QApplication>
#include <QTranslator>
#include <QtTest>

// The line above a shown mail: hidden for other mail, a warning whenever
// the sender is not confirmed by the pinned key.
class tst_OpenPgpStatusLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data();
    void outcomes();
};

void tst_OpenPgpStatusLabel::outcomes_data()
{
    QTest::addColumn<bool>("openPgp");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("signature");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("verified");
    // Columns run openPgp, opened, signature, visible, warning, verified. Only non-OpenPGP mail
    // leaves the label hidden.
    QTest::newRow("not-openpgp") << false << true << int(OpenPgpMailOutcome::NotSigned) << false << false << false;
    QTest::newRow("signed-by-pinned-key") << true << true << int(OpenPgpMailOutcome::SignedBy) << true << false << false;
    QTest::newRow("signed-by-verified-key") << true << true << int(OpenPgpMailOutcome::SignedBy) << true << false << true;
    QTest::newRow("encrypted-unsigned") << true << true << int(OpenPgpMailOutcome::NotSigned) << true << false << false;
    QTest::newRow("bad-signature") << true << true << int(OpenPgpMailOutcome::BadSignature) << true << true << false;
    QTest::newRow("unknown-key") << true << true << int(OpenPgpMailOutcome::UnknownKey) << true << true << false;
    QTest::newRow("key-changed") << true << true << int(OpenPgpMailOutcome::KeyChanged) << true << true << false;
    // A mail that could not be opened warns even though its signature value is NotSigned, so the
    // encrypted-unsigned row above is the only NotSigned case without a warning.
    QTest::newRow("cannot-open") << true << false << int(OpenPgpMailOutcome::NotSigned) << true << true << false;
}

void tst_OpenPgpStatusLabel::outcomes()
{
    QFETCH(bool, openPgp);
    QFETCH(bool, opened);
    QFETCH(int, signature);
    QFETCH(bool, visible);
    QFETCH(bool, warning);
    QFETCH(bool, verified);
    OpenPgpMailOutcome outcome;
    outcome.openPgp = openPgp;
    // Every row is encrypted, which is why the expected text of the signed rows starts with the
    // encryption line.
    outcome.encrypted = true;
    outcome.opened = opened;
    outcome.signature = OpenPgpMailOutcome::Signature(signature);
    outcome.signer = "alice@test.local";
    outcome.fingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";
    outcome.verified = verified;
    TestProfile profile;
    QTranslator catalogue;
    // The translator is installed before the label exists, so its text comes out in English. The
    // scope guard removes the local translator even when a failing QCOMPARE returns early, so the
    // application never keeps a pointer to a destroyed object.
    QVERIFY(catalogue.load("language/lang_EN"));
    QCoreApplication::installTranslator(&catalogue);
    auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });
    QWidget window;
    auto *label = new OpenPgpStatusLabel(&window);
    // isVisible() is true only when every ancestor is shown, so the window must be shown before
    // visibility is compared. The label is owned by the window and dies with it.
    window.show();
    label->showOutcome(outcome);
    QCOMPARE(label->isVisible(), visible);
    QCOMPARE(OpenPgpStatusLabel::isWarning(outcome), warning);
    // The fingerprint is printed in groups of four: "0123456789ABCDEF0123456789ABCDEF01234567"
    // becomes "0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567". ", verified" is appended after
    // the address only for the verified row.
    if (signature == OpenPgpMailOutcome::SignedBy)
        QCOMPARE(label->text(), QString("Encrypted with OpenPGP\nSigned by alice@test.local%1 (key 0123 4567 89AB CDEF "
                                        "0123 4567 89AB CDEF 0123 4567)")
                                    .arg(verified ? ", verified" : ""));
    // isHidden() checks the label's own explicit hiding, independent of the window's state.
    label->showOutcome(OpenPgpMailOutcome());
    QVERIFY(label->isHidden());
}

QTEST_MAIN(tst_OpenPgpStatusLabel)
#include "tst_OpenPgpStatusLabel.moc"

/*
 * Checks the MailSeal primitives through two data-driven tests. The first wraps a fresh mail key
 * to a generated public key and unwraps it after one alteration per row: another private key, a
 * flipped bit, a truncated wrap or a zeroed leading part. The second seals bytes under a mail key
 * and an associated place string, then opens them after one alteration per row. Each row builds
 * new keys, so no row depends on another, and each compares only whether opening succeeds and what
 * comes out.
 */
#include "secure/MailSeal.h"

#include <QtTest>

// What a sealed mail relies on: only the private half of the lock key
// opens a wrapped mail key, and sealed bytes open only unchanged, under
// their own key and in their own place.
class tst_MailSeal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrappedKeyOpensOnlyWithItsPair_data();
    void wrappedKeyOpensOnlyWithItsPair();
    void sealedBytesOpenOnlyUnchanged_data();
    void sealedBytesOpenOnlyUnchanged();
};

void tst_MailSeal::wrappedKeyOpensOnlyWithItsPair_data()
{
    // "change" names the single alteration applied before unwrapping; "opens" is the result
    // unwrapKey must report.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("opens");
    QTest::newRow("as wrapped") << "none" << true;
    QTest::newRow("another private key") << "key" << false;
    QTest::newRow("ephemeral key changed") << "ephemeral" << false;
    QTest::newRow("tag changed") << "tag" << false;
    QTest::newRow("truncated") << "truncated" << false;
    QTest::newRow("all-zero ephemeral key") << "zero" << false;
}

void tst_MailSeal::wrappedKeyOpensOnlyWithItsPair()
{
    QFETCH(QString, change);
    QFETCH(bool, opens);
    QByteArray privateKey, publicKey, otherPrivate, otherPublic;
    QVERIFY(MailSeal::generateKeyPair(&privateKey, &publicKey));
    QVERIFY(MailSeal::generateKeyPair(&otherPrivate, &otherPublic));
    // Only the public key's length is pinned to KeySize; the wrap's first KeySize bytes are the
    // part the "ephemeral" and "zero" rows alter.
    QCOMPARE(publicKey.size(), MailSeal::KeySize);
    QVERIFY(privateKey != otherPrivate);

    const QByteArray mailKey = MailSeal::newMailKey();
    QByteArray wrapped = MailSeal::wrapKey(publicKey, mailKey);
    QVERIFY(!wrapped.isEmpty());
    // Fresh each time: two wraps of one key share nothing.
    QVERIFY(MailSeal::wrapKey(publicKey, mailKey).left(MailSeal::KeySize) != wrapped.left(MailSeal::KeySize));
    // The matching private key is used unless the row swaps in the second pair's private key.
    QByteArray key = privateKey;
    if (change == "key")
        key = otherPrivate;
    else if (change == "ephemeral")
        wrapped[3] = char(wrapped[3] ^ 1);
    else if (change == "tag")
        wrapped[wrapped.size() - 1] = char(wrapped[wrapped.size() - 1] ^ 1);
    else if (change == "truncated")
        wrapped.chop(1);
    else if (change == "zero")
        wrapped.replace(0, MailSeal::KeySize, QByteArray(MailSeal::KeySize, '\0'));
    QByteArray opened;
    // The boolean must match the row, and the opened key is compared only when the row expects
    // success.
    QCOMPARE(MailSeal::unwrapKey(key, wrapped, &opened), opens);
    if (opens)
        QCOMPARE(opened, mailKey);
}

void tst_MailSeal::sealedBytesOpenOnlyUnchanged_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("opens");
    // Multi-byte UTF-8 and markup make sure the sealing is checked on bytes that are not plain
    // ASCII.
    const QByteArray text = QStringLiteral("主题 marker-7Q2 <b>body</b>").toUtf8();
    QTest::newRow("text") << text << "none" << true;
    // An empty plaintext still seals, to NonceSize + TagSize bytes, and opens back to empty.
    QTest::newRow("empty") << QByteArray() << "none" << true;
    QTest::newRow("another place") << text << "associated" << false;
    QTest::newRow("another mail key") << text << "key" << false;
    QTest::newRow("a bit flipped") << text << "flip" << false;
    QTest::newRow("shorter than nonce and tag") << text << "short" << false;
}

void tst_MailSeal::sealedBytesOpenOnlyUnchanged()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, change);
    QFETCH(bool, opens);
    const QByteArray mailKey = MailSeal::newMailKey();
    QByteArray sealed = MailSeal::encrypt(mailKey, plain, "mail-1/content");
    // No padding: sealed size is nonce plus plaintext plus tag, so an empty input gives exactly
    // NonceSize + TagSize bytes.
    QCOMPARE(sealed.size(), MailSeal::NonceSize + plain.size() + MailSeal::TagSize);
    if (!plain.isEmpty())
        QVERIFY(!sealed.contains(plain));
    QByteArray key = mailKey;
    QByteArray associated = "mail-1/content";
    if (change == "associated")
        associated = "mail-2/content";
    else if (change == "key")
        key = MailSeal::newMailKey();
    else if (change == "flip")
        sealed[MailSeal::NonceSize] = char(sealed[MailSeal::NonceSize] ^ 0x20);
    else if (change == "short")
        sealed = sealed.left(MailSeal::NonceSize + MailSeal::TagSize - 1);
    // Sentinel: decrypt must write the output only when it succeeds, so a refusal leaves
    // "untouched" in place.
    QByteArray opened = "untouched";
    QCOMPARE(MailSeal::decrypt(key, sealed, associated, &opened), opens);
    QCOMPARE(opened, opens ? plain : QByteArray("untouched"));
}

// No application object is created, since the tests only work on bytes.
QTEST_APPLESS_MAIN(tst_MailSeal)
#include "tst_MailSeal.moc"

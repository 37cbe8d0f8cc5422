/*
 * Exercises OpenPgpEngine's static functions with three key pairs made once in initTestCase: alice
 * and bob as sender and recipient, and mallory as a signer nobody hands in or a reader the mail
 * was not for. Each key is generated locked with a passphrase derived from its address, and every
 * use of a secret key passes that passphrase back. Tests encrypt and sign to armored text, then
 * decrypt and verify with a chosen list of signer public keys. They check the plain text,
 * signature state and signer identity in Opened, or that a wrong key or one flipped bit makes the
 * call fail and leaves no plain text.
 */
#include "mailcrypto/OpenPgpEngine.h"

#include <QtTest>

namespace {

struct Pair
{
    OpenPgpEngine::GeneratedKey key;
    QByteArray passphrase;
};

Pair makeKey(const QString &address)
{
    Pair pair;
    // The passphrase is "pass-" followed by the address.
    pair.passphrase = "pass-" + address.toUtf8();
    const OperationResult made = OpenPgpEngine::generate("<" + address + ">", pair.passphrase, &pair.key);
    // A failed generation aborts the whole run, since every test needs the three keys.
    if (!made)
        qFatal("%s", qPrintable(made.message));
    return pair;
}

} // namespace

class tst_OpenPgpEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void generatedKeyIsLocked();
    void roundTrip();
    void signatureStates_data();
    void signatureStates();
    void notARecipient();
    void tampered_data();
    void tampered();
    void autocryptForm();

private:
    Pair alice;
    Pair bob;
    Pair mallory;
};

void tst_OpenPgpEngine::initTestCase()
{
    alice = makeKey("alice@test.local");
    bob = makeKey("bob@test.local");
    mallory = makeKey("mallory@test.local");
}

void tst_OpenPgpEngine::generatedKeyIsLocked()
{
    QCOMPARE(alice.key.fingerprint.size(), 40);
    QCOMPARE(OpenPgpEngine::fingerprintOf(alice.key.publicKey), alice.key.fingerprint);
    QCOMPARE(OpenPgpEngine::fingerprintOf(alice.key.secretKey), alice.key.fingerprint);
    // The public half carries no private key block.
    QVERIFY(!alice.key.publicKey.contains("PRIVATE KEY"));
    QVERIFY(OpenPgpEngine::keyNamesAddress(alice.key.publicKey, "Alice@Test.local"));
    QVERIFY(!OpenPgpEngine::keyNamesAddress(alice.key.publicKey, "bob@test.local"));
    // The stored secret key signs only with its passphrase.
    QByteArray out;
    // The same secret key fails with a wrong passphrase and signs with the right one.
    QVERIFY(!OpenPgpEngine::encryptAndSign("x", {bob.key.publicKey}, alice.key.secretKey, "wrong", &out));
    QVERIFY(OpenPgpEngine::encryptAndSign("x", {bob.key.publicKey}, alice.key.secretKey, alice.passphrase, &out));
}

void tst_OpenPgpEngine::roundTrip()
{
    const QByteArray text = "Subject: hi\r\n\r\n\xe4\xbd\xa0\xe5\xa5\xbd, the meeting moves to noon\r\n";
    QByteArray armored;
    // Alice encrypts to bob and to herself, so both can decrypt below.
    QVERIFY(OpenPgpEngine::encryptAndSign(text, {bob.key.publicKey, alice.key.publicKey}, alice.key.secretKey,
                                          alice.passphrase, &armored));
    QVERIFY(armored.startsWith("-----BEGIN PGP MESSAGE-----"));
    QVERIFY(!armored.contains("meeting"));
    for (const Pair *reader : {&bob, &alice}) {
        OpenPgpEngine::Opened opened;
        const OperationResult r = OpenPgpEngine::decryptAndVerify(armored, reader->key.secretKey, reader->passphrase,
                                                                  {alice.key.publicKey}, &opened);
        QVERIFY2(r, qPrintable(r.message));
        QCOMPARE(opened.plain, text);
        QVERIFY(opened.encrypted);
        // Alice's public key is in the signer list, so her signature is good and her fingerprint
        // is reported.
        QCOMPARE(opened.signature, OpenPgpEngine::GoodSignature);
        QCOMPARE(opened.signerFingerprint, alice.key.fingerprint);
    }
}

void tst_OpenPgpEngine::signatureStates_data()
{
    QTest::addColumn<bool>("giveSignerKey");
    QTest::addColumn<bool>("giveOtherKey");
    QTest::addColumn<int>("state");
    // Mallory signs every message to bob, and the signer list decides the state: only mallory's
    // own key makes it good, while alice's key alone leaves the signer unknown.
    QTest::newRow("signer-known") << true << false << int(OpenPgpEngine::GoodSignature);
    QTest::newRow("signer-not-handed-in") << false << false << int(OpenPgpEngine::UnknownSigner);
    QTest::newRow("only-another-key") << false << true << int(OpenPgpEngine::UnknownSigner);
}

void tst_OpenPgpEngine::signatureStates()
{
    QFETCH(bool, giveSignerKey);
    QFETCH(bool, giveOtherKey);
    QFETCH(int, state);
    QByteArray armored;
    QVERIFY(OpenPgpEngine::encryptAndSign("text", {bob.key.publicKey}, mallory.key.secretKey, mallory.passphrase,
                                          &armored));
    QList<QByteArray> signers;
    if (giveSignerKey)
        signers << mallory.key.publicKey;
    if (giveOtherKey)
        signers << alice.key.publicKey;
    OpenPgpEngine::Opened opened;
    // Decryption succeeds whatever the signer list holds; only the signature state changes.
    QVERIFY(OpenPgpEngine::decryptAndVerify(armored, bob.key.secretKey, bob.passphrase, signers, &opened));
    QCOMPARE(int(opened.signature), state);
    QCOMPARE(opened.plain, QByteArray("text"));
    // The key id is named even when the key is unknown.
    QCOMPARE(opened.signerKeyId.size(), 16);
    // A fingerprint is reported only for a good signature, while the 16-character key id is given
    // in every case.
    QCOMPARE(opened.signerFingerprint.isEmpty(), state != OpenPgpEngine::GoodSignature);
}

void tst_OpenPgpEngine::notARecipient()
{
    QByteArray armored;
    QVERIFY(OpenPgpEngine::encryptAndSign("for bob", {bob.key.publicKey}, alice.key.secretKey, alice.passphrase,
                                          &armored));
    OpenPgpEngine::Opened opened;
    const OperationResult r = OpenPgpEngine::decryptAndVerify(armored, mallory.key.secretKey, mallory.passphrase,
                                                              {alice.key.publicKey}, &opened);
    // Mallory's key cannot decrypt a message made for bob: the call fails and gives no partial
    // plain text.
    QVERIFY(!r);
    QVERIFY(opened.plain.isEmpty());
}

void tst_OpenPgpEngine::tampered_data()
{
    QTest::addColumn<int>("offset");
    // Offsets into the binary message: inside the encrypted data packet at
    // its start, middle and end.
    QTest::newRow("early") << 200;
    // Negative offsets count back from the end: in a 900-byte message, -300 flips byte 600 and -1
    // flips the last byte.
    QTest::newRow("middle") << -300;
    QTest::newRow("last-byte") << -1;
}

void tst_OpenPgpEngine::tampered()
{
    QFETCH(int, offset);
    // Random text, so compression leaves it long.
    QByteArray text(800, Qt::Uninitialized);
    for (char &c : text)
        c = char(QRandomGenerator::global()->bounded(256));
    QByteArray armored;
    QVERIFY(OpenPgpEngine::encryptAndSign(text, {bob.key.publicKey}, alice.key.secretKey, alice.passphrase, &armored));
    // Binary: strip the armor, flip one bit, hand in the raw packets.
    QByteArray base64;
    bool inBody = false;
    // Removes \r, skips the header lines up to the first empty line, then collects the base64
    // lines until the checksum line starting with '=' or the END line.
    for (const QByteArray &line : armored.replace("\r", "").split('\n')) {
        if (line.startsWith("-----END") || line.startsWith('='))
            break;
        if (inBody)
            base64 += line;
        else if (line.isEmpty())
            inBody = true;
    }
    QByteArray binary = QByteArray::fromBase64(base64);
    // More than 600 bytes keeps offset 200 and size - 300 inside the message.
    QVERIFY(binary.size() > 600);
    const qsizetype at = offset >= 0 ? offset : binary.size() + offset;
    // Flips only the lowest bit of that one byte.
    binary[at] = char(binary.at(at) ^ 0x01);
    OpenPgpEngine::Opened opened;
    // Raw binary is accepted as input. A single flipped bit must make the whole decryption fail,
    // leaving no plain text.
    QVERIFY(!OpenPgpEngine::decryptAndVerify(binary, bob.key.secretKey, bob.passphrase, {alice.key.publicKey}, &opened));
    QVERIFY(opened.plain.isEmpty());
}

void tst_OpenPgpEngine::autocryptForm()
{
    // Made from the secret key and its own address, the result is one base64 line with no
    // newlines.
    const QByteArray small = OpenPgpEngine::autocryptKeyData(alice.key.secretKey, "alice@test.local");
    QVERIFY(!small.isEmpty());
    QVERIFY(!small.contains('\n'));
    // Public only, and still the same key.
    const QByteArray binary = QByteArray::fromBase64(small);
    QCOMPARE(OpenPgpEngine::fingerprintOf(binary), alice.key.fingerprint);
    // Decoded and re-armored, the key has no private part.
    QVERIFY(!OpenPgpEngine::armored(binary, true).contains("PRIVATE"));
    // An address the key does not name yields empty data.
    QVERIFY(OpenPgpEngine::autocryptKeyData(alice.key.publicKey, "bob@test.local").isEmpty());
}

QTEST_GUILESS_MAIN(tst_OpenPgpEngine)
#include "tst_OpenPgpEngine.moc"

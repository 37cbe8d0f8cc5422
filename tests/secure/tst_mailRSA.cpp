/*
 * Tests mailRSA against openssl. It wraps bare Base64 key text into PEM, and it seals a 16-byte
 * mail key with the private key using PKCS#1 type 1 padding, opening it with the public key. Its
 * blocks must match openssl pkeyutl -sign, and openssl's blocks must open. initTestCase makes a
 * 1024-bit and a 2048-bit key pair in a temporary folder. The openssl helper runs commands in that
 * folder. Failures are reported as debug lines, which the tests expect via ignoreMessage.
 */
#include "HttpsTestServer.h"
#include "TestKeys.h"

#include "secure/mailRSA.h"

#include <QLoggingCategory>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class tst_mailRSA : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void pemLineBreaks_data();
    void pemLineBreaks();
    void sealAndOpen();
    void sealMatchesOpensslRawSignature();
    void opensOpensslRawSignature();
    void keysLargerThanTheFormatAreRefused();
    void unusableKeyTextsFail_data();
    void unusableKeyTextsFail();

private:
    QByteArray openssl(const QStringList &args);

    QTemporaryDir m_dir;
    TestKeys m_keys;
    TestKeys m_bigKeys;
};

void tst_mailRSA::initTestCase()
{
    // The failures these tests expect are debug lines, off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("mail.*.debug=true"));
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_keys.generate(m_dir.path(), 1024, &error), qPrintable(error));
    // The 2048-bit pair exists only to check that larger keys are refused.
    QVERIFY2(m_bigKeys.generate(m_dir.path(), 2048, &error), qPrintable(error));
}

QByteArray tst_mailRSA::openssl(const QStringList &args)
{
    QByteArray out;
    QString error;
    // On failure this warns and returns the empty output, so a later size or content check fails
    // the test.
    if (!HttpsTestServer::openssl(args, m_dir.path(), &error, &out))
        qWarning().noquote() << error;
    return out;
}

void tst_mailRSA::pemLineBreaks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("body");
    const QByteArray a64(64, 'A');
    const QByteArray b64(64, 'B');
    QTest::newRow("64-no-break") << a64 << a64;
    QTest::newRow("65-one-break-after-64") << a64 + "C" << a64 + "\nC";
    QTest::newRow("129-two-lines") << a64 + b64 + "C" << a64 + "\n" + b64 + "C";
    QTest::newRow("130-three-lines") << a64 + b64 + "CD" << a64 + "\n" + b64 + "\nCD";
    QTest::newRow("existing-break-not-doubled") << a64 + "\n" + b64 + "C" << a64 + "\n" + b64 + "\nC";
    QTest::newRow("short") << QByteArray("AB") << QByteArray("AB");
}

void tst_mailRSA::pemLineBreaks()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, body);
    // The expected frame is the BEGIN line, the wrapped body, then the END line, each followed by
    // a single newline.
    QCOMPARE(mailRSA::pemText(text, "PUBLIC KEY"),
             "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n");
}

void tst_mailRSA::sealAndOpen()
{
    mailRSA writer;
    writer.loadPrivateKey(m_keys.privateKeyText);
    QVERIFY(writer.hasPrivateKey());
    const QByteArray mailKey("0123456789abcdef");
    QByteArray sealed;
    // A 1024-bit modulus gives 128-byte blocks, so sealing 16 bytes returns 128 and fills sealed
    // with 128 bytes.
    QCOMPARE(writer.privateEncrypt(reinterpret_cast<const unsigned char *>(mailKey.constData()), 16, &sealed), 128);
    QCOMPARE(sealed.size(), 128);

    mailRSA reader;
    reader.loadPublicKey(m_keys.publicKeyText);
    QVERIFY(reader.hasPublicKey());
    QByteArray opened;
    // The return value is the recovered length, 16, even though the whole block is written out.
    QCOMPARE(reader.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), 128, &opened), 16);
    // The whole block comes back, zero-filled after the recovered bytes.
    QCOMPARE(opened, mailKey + QByteArray(128 - 16, '\0'));

    // Without the needed key both fail.
    QCOMPARE(reader.privateEncrypt(reinterpret_cast<const unsigned char *>(mailKey.constData()), 16, &sealed), -1);
    QCOMPARE(writer.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), 128, &opened), -1);
}

// Peers seal with RSA_private_encrypt; type 1 padding is deterministic, so
// the blocks must be the same bytes.
void tst_mailRSA::sealMatchesOpensslRawSignature()
{
    QFile in(m_dir.filePath("mailkey.bin"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("fedcba9876543210");
    in.close();
    const QByteArray reference
        = openssl({"pkeyutl", "-sign", "-inkey", m_keys.privatePemFile, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                   in.fileName()});
    QCOMPARE(reference.size(), 128);

    mailRSA writer;
    writer.loadPrivateKey(m_keys.privateKeyText);
    QByteArray sealed;
    QCOMPARE(writer.privateEncrypt(reinterpret_cast<const unsigned char *>("fedcba9876543210"), 16, &sealed), 128);
    // Comparing hex shows which bytes differ when the blocks disagree.
    QCOMPARE(sealed.toHex(), reference.toHex());
}

void tst_mailRSA::opensOpensslRawSignature()
{
    QFile in(m_dir.filePath("key2.bin"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("1a2b3c4d5e6f7a8b");
    in.close();
    const QByteArray sealed
        = openssl({"pkeyutl", "-sign", "-inkey", m_keys.privatePemFile, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                   in.fileName()});
    mailRSA reader;
    reader.loadPublicKey(m_keys.publicKeyText);
    QByteArray opened;
    // The size passed is what openssl produced, expected to be 128 for this key.
    QCOMPARE(reader.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), int(sealed.size()),
                                  &opened),
             16);
    // Only the first 16 bytes are recovered data; the rest of the opened block is filler.
    QCOMPARE(opened.left(16), QByteArray("1a2b3c4d5e6f7a8b"));
}

void tst_mailRSA::keysLargerThanTheFormatAreRefused()
{
    // A 2048-bit block would not fit the reader's 129-byte buffer.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("load public key failed\\[RSA key of 2048 bits.*at most 1024 bits\\]"));
    mailRSA reader;
    reader.loadPublicKey(m_bigKeys.publicKeyText);
    QVERIFY(!reader.hasPublicKey());

    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("load private key failed\\[RSA key of 2048 bits.*at most 1024 bits\\]"));
    mailRSA writer;
    writer.loadPrivateKey(m_bigKeys.privateKeyText);
    QVERIFY(!writer.hasPrivateKey());
    QByteArray sealed;
    // A key refused at load leaves nothing to seal with, so sealing returns -1.
    QCOMPARE(writer.privateEncrypt(reinterpret_cast<const unsigned char *>("0123456789abcdef"), 16, &sealed), -1);
}

void tst_mailRSA::unusableKeyTextsFail_data()
{
    QTest::addColumn<bool>("isPublic");
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<QString>("debugLine");
    QTest::newRow("public-empty") << true << QString() << "load public key failed\\[error:.*\\]";
    QTest::newRow("public-garbage") << true << QString("bm90IGEga2V5IGF0IGFsbA==") << "load public key failed\\[error:.*\\]";
    QTest::newRow("public-is-private-body") << true << QString("PRIVATE") << "load public key failed\\[error:.*\\]";
    QTest::newRow("private-empty") << false << QString() << "load private key failed\\[error:.*\\]";
    QTest::newRow("private-is-public-body") << false << QString("PUBLIC") << "load private key failed\\[error:.*\\]";
}

void tst_mailRSA::unusableKeyTextsFail()
{
    QFETCH(bool, isPublic);
    QFETCH(QString, keyText);
    QFETCH(QString, debugLine);
    // The PRIVATE and PUBLIC markers are replaced by the generated key texts, so a key of the
    // wrong kind is offered.
    if (keyText == QLatin1String("PRIVATE"))
        keyText = m_keys.privateKeyText;
    else if (keyText == QLatin1String("PUBLIC"))
        keyText = m_keys.publicKeyText;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(debugLine));
    mailRSA rsa;
    QByteArray out;
    // The block's content does not matter: with no key loaded, each call must return -1.
    const QByteArray block(128, '\x01');
    if (isPublic) {
        rsa.loadPublicKey(keyText);
        QVERIFY(!rsa.hasPublicKey());
        QCOMPARE(rsa.publicDecrypt(reinterpret_cast<const unsigned char *>(block.constData()), 128, &out), -1);
    } else {
        rsa.loadPrivateKey(keyText);
        QVERIFY(!rsa.hasPrivateKey());
        QCOMPARE(rsa.privateEncrypt(reinterpret_cast<const unsigned char *>(block.constData()), 16, &out), -1);
    }
}

QTEST_GUILESS_MAIN(tst_mailRSA)
#include "tst_mailRSA.moc"

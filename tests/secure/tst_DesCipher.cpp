/*
 * Checks desEncrypt and desDecrypt against reference ciphertexts and pins down their edge
 * behaviour. This covers PKCS#7 padding sizes, embedded zero bytes, and how the key is cut or
 * zero-filled to 8 bytes. It also covers what decryption returns, with no error, when the key is
 * wrong or the input is truncated.
 */
#include "secure/DesCipher.h"

#include <QtTest>

class tst_DesCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownVectors_data();
    void knownVectors();
    void ciphertextSizes_data();
    void ciphertextSizes();
    void roundTripKeepsZeroBytes();
    void keyUsesFirstEightBytesZeroFilled();
    void wrongKeyDropsLastBlock();
    void truncatedInputKeepsCompleteBlocks();
};

// Reference values from `openssl enc -des-ecb -K ...` (PKCS#7 padding).
void tst_DesCipher::knownVectors_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipherHex");
    QTest::newRow("classic-vector-plus-pad-block")
        << QByteArray::fromHex("0123456789ABCDEF") << QByteArray::fromHex("133457799BBCDFF1")
        << QByteArray("85e813540f0ab405fdf2e174492922f8");
    QTest::newRow("stored-value-key-short-text") << QByteArray("hello") << QByteArray("Dovk582")
                                                 << QByteArray("f8dcbfaee7307041");
    QTest::newRow("empty-plaintext-one-pad-block") << QByteArray() << QByteArray("Dovk582")
                                                   << QByteArray("d054dc6128d9db6f");
    QTest::newRow("utf8-chinese")
        << QString::fromUtf8("密码 pass").toUtf8() << QByteArray("Dovk582")
        << QByteArray::fromBase64("CarlF6ZkO4G/ToQrNDZ7HA==").toHex();
}

void tst_DesCipher::knownVectors()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipherHex);
    const QByteArray cipher = desEncrypt(plain, key);
    QCOMPARE(cipher.toHex(), cipherHex);
    QCOMPARE(desDecrypt(cipher, key), plain);
}

void tst_DesCipher::ciphertextSizes_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<int>("cipherSize");
    // Padding always adds 1 to 8 bytes, so the size is the next multiple of 8 above the input. For
    // example, 8 bytes give 16, and 1000 bytes (125 blocks) give 1008.
    QTest::newRow("0") << 0 << 8;
    QTest::newRow("7") << 7 << 8;
    QTest::newRow("8") << 8 << 16;
    QTest::newRow("9") << 9 << 16;
    QTest::newRow("1000") << 1000 << 1008;
}

void tst_DesCipher::ciphertextSizes()
{
    QFETCH(int, plainSize);
    QFETCH(int, cipherSize);
    QCOMPARE(desEncrypt(QByteArray(plainSize, 'x'), "k").size(), cipherSize);
}

void tst_DesCipher::roundTripKeepsZeroBytes()
{
    // The explicit length keeps the embedded zero bytes, where the C-string constructor would stop
    // at the first one.
    const QByteArray plain("\0a\0\0b\0c", 7);
    QCOMPARE(desDecrypt(desEncrypt(plain, "key"), "key"), plain);
}

void tst_DesCipher::keyUsesFirstEightBytesZeroFilled()
{
    const QByteArray plain("some secret text");
    // A 7-byte key matches the same key with one zero byte added, and bytes after the eighth are
    // ignored.
    QCOMPARE(desEncrypt(plain, "Dovk582"), desEncrypt(plain, QByteArray("Dovk582\0", 8)));
    QCOMPARE(desEncrypt(plain, "abcdefgh-one"), desEncrypt(plain, "abcdefgh-two"));
    // The lowest bit of each key byte is DES parity and carries no key.
    QCOMPARE(desEncrypt(plain, "abcdefgh"), desEncrypt(plain, "abcdefgi"));
    // 'j' differs from 'h' in the second-lowest bit, which is part of the key, so the ciphertext
    // must change.
    QVERIFY(desEncrypt(plain, "abcdefgh") != desEncrypt(plain, "abcdefgj"));
}

void tst_DesCipher::wrongKeyDropsLastBlock()
{
    const QByteArray cipher = desEncrypt("12345678", "right");
    QCOMPARE(cipher.size(), 16);
    const QByteArray wrong = desDecrypt(cipher, "wrong!!");
    // Unless the garbage happens to end in valid padding, the final block is
    // refused and only the first block comes out; never an error.
    QVERIFY(wrong.size() <= 15);
    QVERIFY(wrong != QByteArray("12345678"));
}

void tst_DesCipher::truncatedInputKeepsCompleteBlocks()
{
    const QByteArray plain("0123456789abcdefXYZ");
    const QByteArray cipher = desEncrypt(plain, "k");
    QCOMPARE(cipher.size(), 24);
    // The 19-byte text encrypts to three blocks. Cutting the ciphertext to 20 bytes leaves two
    // whole blocks; the 4 extra bytes are dropped and the first 16 plain bytes come back.
    QCOMPARE(desDecrypt(cipher.left(20), "k"), plain.left(16));
    QCOMPARE(desDecrypt(QByteArray(), "k"), QByteArray());
}

QTEST_GUILESS_MAIN(tst_DesCipher)
#include "tst_DesCipher.moc"

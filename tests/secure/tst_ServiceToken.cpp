/*
 * Tests the per-account token file kept by ServiceToken. It must be stored with owner-only mode
 * even under umask 0, replaced whole with no temporary left behind, and read back as empty when
 * its content is damaged. Refused writes must leave the stored token in place, and removing an
 * account must remove its token. All paths are relative, under Accounts/<address>/ServiceToken,
 * inside the TestProfile made here, and initTestCase adds the account most tests write to.
 */
#include "TestProfile.h"

#include "accounts/getUserAccountInfo.h"
#include "secure/ServiceToken.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>

class tst_ServiceToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void storedOwnerOnlyAndReplacedWhole();
    void refusedInput_data();
    void refusedInput();
    void damagedFileGivesNoToken_data();
    void damagedFileGivesNoToken();
    void accountRemovalTakesTheToken();

private:
    TestProfile m_profile;
};

namespace {

// Two well-formed tokens, so a replacement can be told apart from the first write.
const QByteArray TokenA = "q0VnX2v4Kp8s9Yb1Zt3Lr6Wm5Nc7Hd0Jf2Gh4Tx8Ue_";
const QByteArray TokenB = "Zz9-Yy8_Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp9Oo8Nn7Mm";

} // namespace

void tst_ServiceToken::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount("alice@test.local"));
}

void tst_ServiceToken::storedOwnerOnlyAndReplacedWhole()
{
    // Even a permissive umask must not open the token to others for a moment.
    const mode_t previous = ::umask(0);
    const OperationResult first = ServiceToken::write("alice@test.local", TokenA);
    const OperationResult second = ServiceToken::write("alice@test.local", TokenB);
    ::umask(previous);
    QVERIFY2(first, qPrintable(first.message));
    QVERIFY2(second, qPrintable(second.message));

    const QString file = ServiceToken::path("alice@test.local");
    QCOMPARE(file, QString("Accounts/alice@test.local/ServiceToken"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Only the permission bits are compared: 07777 masks out the file-type bits of st_mode.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(ServiceToken::read("alice@test.local"), TokenB);
    // No temporary file is left beside it.
    QCOMPARE(QDir("Accounts/alice@test.local").entryList(QDir::Files | QDir::Hidden).filter("ServiceToken"),
             QStringList{"ServiceToken"});
}

void tst_ServiceToken::refusedInput_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("code");
    // Addresses that climb out of the Accounts folder or hold a separator are InvalidInput. An
    // address with no account folder is NotFound. Tokens that are empty, longer than MaxLength, or
    // hold CR LF are ProtocolError.
    QTest::newRow("path-climbing-address") << "../alice@test.local" << TokenA << int(OperationResult::InvalidInput);
    QTest::newRow("separator-in-address") << "x/alice@test.local" << TokenA << int(OperationResult::InvalidInput);
    QTest::newRow("no-account-folder") << "nobody@test.local" << TokenA << int(OperationResult::NotFound);
    QTest::newRow("header-breaking-token") << "alice@test.local" << QByteArray("abcdefghijklmnop\r\nX-Evil: 1")
                                           << int(OperationResult::ProtocolError);
    QTest::newRow("empty-token") << "alice@test.local" << QByteArray() << int(OperationResult::ProtocolError);
    QTest::newRow("over-long-token") << "alice@test.local" << QByteArray(ServiceToken::MaxLength + 1, 'a')
                                     << int(OperationResult::ProtocolError);
}

void tst_ServiceToken::refusedInput()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, token);
    QFETCH(int, code);
    // Each row first stores TokenA, so the check that a refused write changed nothing does not
    // depend on earlier rows.
    QVERIFY(ServiceToken::write("alice@test.local", TokenA));
    const OperationResult result = ServiceToken::write(address, token);
    QCOMPARE(int(result.code), code);
    // A refused write leaves what was stored.
    QCOMPARE(ServiceToken::read("alice@test.local"), TokenA);
    // A refused write for an unknown account must not create its folder.
    QVERIFY(!QFile::exists("Accounts/nobody@test.local"));
}

void tst_ServiceToken::damagedFileGivesNoToken_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("header-injection") << QByteArray("abcdefghijklmnopqrst\r\nX-Evil: yes\r\n");
    QTest::newRow("inner-blank") << QByteArray("abcdefghij klmnopqrst");
    QTest::newRow("too-short") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray();
}

// The file is written directly, bypassing write. read must then return empty, and exists must
// judge the content, not just whether the file is there.
void tst_ServiceToken::damagedFileGivesNoToken()
{
    QFETCH(QByteArray, content);
    QFile file(ServiceToken::path("alice@test.local"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(ServiceToken::read("alice@test.local").isEmpty());
    QVERIFY(!ServiceToken::exists("alice@test.local"));
}

void tst_ServiceToken::accountRemovalTakesTheToken()
{
    QVERIFY(m_profile.addAccount("bob@test.local"));
    QVERIFY(ServiceToken::write("bob@test.local", TokenA));
    // Removing the account must take the token file and the whole account folder with it.
    QVERIFY(getUserAccountInfo().removeAccount("bob@test.local"));
    QVERIFY(!QFile::exists(ServiceToken::path("bob@test.local")));
    QVERIFY(!QDir("Accounts/bob@test.local").exists());
}

QTEST_GUILESS_MAIN(tst_ServiceToken)
#include "tst_ServiceToken.moc"

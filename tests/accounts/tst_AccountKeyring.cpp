/*
 * Checks where an account password and a service token are written, and how a value found in the
 * written form is read back and moved. Each test gets a fresh profile with one account. init()
 * confirms that SecretKeyring's availability matches what the environment expects, and every test
 * branches on that same flag. cleanup() removes the keyring entries, which live outside the
 * temporary profile. holders() scans the profile's raw bytes, so a secret that went to the keyring
 * must not show up in any profile file.
 */
#include "MailCtlProcess.h"
#include "TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/getUserAccountInfo.h"
#include "app/SecretKeyring.h"
#include "secure/ServiceToken.h"

#include <QDirIterator>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

// Where passwords and service tokens live: in the desktop keyring when one
// answers (CTest runs this once inside a session with an unlocked
// gnome-keyring, MAILCLIENT_EXPECT_KEYRING=1), else in the written forms.
// A value in the written form moves into a keyring that appeared. mailctl
// stores the same way.
class tst_AccountKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void passwordStoredWhereTheKeyringSays();
    void writtenPasswordMovesIntoTheKeyring();
    void tokenStoredWhereTheKeyringSays();
    void mailctlStoresTheSameWay();

private:
    // Because init() compares this flag with SecretKeyring::available(), a run where a keyring
    // answers when none is expected, or the other way round, fails before any test body runs.
    bool expectKeyring() const { return qEnvironmentVariableIntValue("MAILCLIENT_EXPECT_KEYRING") == 1; }
    // Profile files whose raw bytes contain `needle`.
    QStringList holders(const QByteArray &needle) const;

    std::unique_ptr<TestProfile> m_profile;
    static inline const QString Account = QStringLiteral("keys@test.local");
    static inline const QString Password = QStringLiteral("pässwörd-9Kx2");
};

QStringList tst_AccountKeyring::holders(const QByteArray &needle) const
{
    QStringList found;
    // Covers hidden files and subfolders but not symlinks, and reads each file whole, so a match
    // anywhere in it counts.
    QDirIterator it(m_profile->path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found << f.fileName();
    }
    return found;
}

void tst_AccountKeyring::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    QVERIFY(m_profile->addAccount(Account));
    SecretKeyring::reset();
    QCOMPARE(SecretKeyring::available(), expectKeyring());
}

void tst_AccountKeyring::cleanup()
{
    // The keyring lives outside the profile folder, so its entries would otherwise be left behind
    // when the profile is removed.
    SecretKeyring::remove(QStringLiteral("password:") + Account);
    ServiceToken::remove(Account);
    m_profile.reset();
}

void tst_AccountKeyring::passwordStoredWhereTheKeyringSays()
{
    AccountSettingsStore store(Account);
    QVERIFY(store.setPassword(Password, TestProfile::storedValueKey()));
    QCOMPARE(store.password(TestProfile::storedValueKey()), Password);
    const QString column = TestProfile::column(Account, getUserAccountInfo::SettingsTable, "password");
    const QString written = getUserAccountInfo::encodeStoredValue(Password, TestProfile::storedValueKey());
    if (expectKeyring()) {
        QCOMPARE(column, QStringLiteral("@keyring"));
        // Checkpointing with TRUNCATE copies the write-ahead log into the database file and
        // empties it, so the byte search below sees what the database really holds.
        QSqlQuery(getUserAccountInfo::openAccountDatabase(Account)).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // Neither the encoded form nor the plain UTF-8 password may be found in any profile file.
        QCOMPARE(holders(written.toLatin1()), QStringList());
        QCOMPARE(holders(Password.toUtf8()), QStringList());
    } else {
        QCOMPARE(column, written);
    }
}

void tst_AccountKeyring::writtenPasswordMovesIntoTheKeyring()
{
    const QString written = getUserAccountInfo::encodeStoredValue(Password, TestProfile::storedValueKey());
    // The encoded value is written straight into the column, as if it had been stored before a
    // keyring existed.
    QVERIFY(TestProfile::setColumn(Account, getUserAccountInfo::SettingsTable, "password", written));
    // The first read returns the password and, with a keyring, moves it there, leaving "@keyring"
    // in the column.
    QCOMPARE(AccountSettingsStore(Account).password(TestProfile::storedValueKey()), Password);
    QCOMPARE(TestProfile::column(Account, getUserAccountInfo::SettingsTable, "password"),
             expectKeyring() ? QStringLiteral("@keyring") : written);
    // A second read through a new store checks that the moved value still reads back.
    QCOMPARE(AccountSettingsStore(Account).password(TestProfile::storedValueKey()), Password);
}

void tst_AccountKeyring::tokenStoredWhereTheKeyringSays()
{
    const QByteArray token = "Tok3n_abcdefghijklmnopqrstuvwxyz0123456789AB";
    QVERIFY(ServiceToken::write(Account, token));
    QCOMPARE(ServiceToken::read(Account), token);
    QCOMPARE(QFile::exists(ServiceToken::path(Account)), !expectKeyring());

    // A token in the file (written before a keyring appeared) moves in.
    QVERIFY(ServiceToken::remove(Account));
    // After the remove, an empty read shows that the keyring holds no copy, so the value read
    // below can only come from the file.
    QCOMPARE(ServiceToken::read(Account), QByteArray());
    QFile file(ServiceToken::path(Account));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The trailing newline is written on purpose, and the reads below must still return the token
    // without it.
    file.write(token + '\n');
    file.close();
    QCOMPARE(ServiceToken::read(Account), token);
    // With a keyring, the read has moved the token out of the file and the file is gone; without
    // one, the file stays.
    QCOMPARE(QFile::exists(ServiceToken::path(Account)), !expectKeyring());
    QCOMPARE(ServiceToken::read(Account), token);
}

void tst_AccountKeyring::mailctlStoresTheSameWay()
{
    const QString address = QStringLiteral("cli-keys@test.local");
    // The password goes in on stdin. With --no-login-test the POP and SMTP addresses are never
    // contacted, so no servers are needed.
    const MailCtlResult r = MailCtlProcess::run(
        m_profile->path(), {"account", "add", address, "--pop", "127.0.0.1:1", "--smtp", "127.0.0.1:1", "--no-login-test"},
        Password.toUtf8() + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QString column = TestProfile::column(address, getUserAccountInfo::SettingsTable, "password");
    QCOMPARE(column == QLatin1String("@keyring"), expectKeyring());
    QCOMPARE(AccountSettingsStore(address).password(TestProfile::storedValueKey()), Password);
    // This account was added by mailctl rather than init(), so cleanup() does not remove its
    // keyring entry.
    SecretKeyring::remove(QStringLiteral("password:") + address);
}

QTEST_GUILESS_MAIN(tst_AccountKeyring)
#include "tst_AccountKeyring.moc"

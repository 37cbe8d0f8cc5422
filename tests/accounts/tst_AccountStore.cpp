/*
 * Checks the account store: how the list file loginAccount.txt is read and written, how
 * createAccount checks an address, makes the per-account SQLite database under
 * Accounts/<address>/AccountDB and adds the list line, and how removal, re-adding and failed
 * creation undo that work. AccountSettingsStore is checked as the typed reader and writer of the
 * settings and server tables that createAccount fills. Stored values such as passwords pass
 * through encodeStoredValue and decodeStoredValue with the key TestProfile supplies. Every test
 * first builds a TestProfile and reaches files through its filePath, and starts with no accounts.
 */
#include "accounts/AccountSettingsStore.h"
#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "RecordingNotifier.h"
#include "TestProfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

// Settings for a POP account whose password is already in the encoded form the settings table
// holds; the address passes through untouched, so tests can hand in padded or invalid ones.
AccountSettings settingsFor(const QString &address, const QString &password = QStringLiteral("secret"))
{
    AccountSettings s;
    s.mailtype = QStringLiteral("POP");
    s.mailaddress = address;
    s.password = getUserAccountInfo::encodeStoredValue(password, TestProfile::storedValueKey());
    s.recserver = QStringLiteral("pop.example.com");
    s.recport = QStringLiteral("110");
    s.sendserver = QStringLiteral("smtp.example.com");
    s.sendport = QStringLiteral("25");
    return s;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed QVERIFY here returns only from writeFile, not from the calling test, which then
    // goes on without the file.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class tst_AccountStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountListForms_data();
    void accountListForms();
    void createTwiceReadsBackTwoAddresses();
    void duplicateAccountCreatesNothing();
    void refusedAddresses_data();
    void refusedAddresses();
    void freshAccountRows();
    void secondsSinceCodeSent();
    void storedValueRoundTrip_data();
    void storedValueRoundTrip();
    void storedValueKeyIsASetting();
    void removeAccountLeavesNothing();
    void readdAfterRemoveStartsFresh();
    void concurrentWritersLoseNothing();
    void failedCreationLeavesNothing_data();
    void failedCreationLeavesNothing();
    void failedListWriteIsReported_data();
    void failedListWriteIsReported();
};

void tst_AccountStore::accountListForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("accounts");
    // Blank lines and line endings, \r\n included, are dropped; only the addresses are kept, in
    // file order.
    QTest::newRow("blank-lines-between") << QByteArray("\na@x.com\n\n\nb@y.org\n") << QStringList{"a@x.com", "b@y.org"};
    QTest::newRow("crlf-lines") << QByteArray("\r\na@x.com\r\nb@y.org\r\n") << QStringList{"a@x.com", "b@y.org"};
    QTest::newRow("no-final-newline") << QByteArray("a@x.com") << QStringList{"a@x.com"};
    // The three bytes are the UTF-8 form of the expected address, so the list is read as UTF-8.
    QTest::newRow("utf8-address") << QByteArray("\n\xe5\xbc\xa0@x.cn\n") << QStringList{QString::fromUtf8("张@x.cn")};
    // An empty file gives an empty list.
    QTest::newRow("empty-file") << QByteArray() << QStringList{};
}

void tst_AccountStore::accountListForms()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, accounts);
    TestProfile profile;
    writeFile(profile.filePath("loginAccount.txt"), file);
    QCOMPARE(getUserAccountInfo().loadAccountList(), accounts);
}

void tst_AccountStore::createTwiceReadsBackTwoAddresses()
{
    TestProfile profile;
    getUserAccountInfo info;
    QCOMPARE(info.loadAccountList(), QStringList());
    QVERIFY(info.createAccount(settingsFor("one@x.com")));
    // The padded address is stored trimmed, both in the list and as its folder name.
    QVERIFY(info.createAccount(settingsFor("  two@x.com  ")));
    QCOMPARE(info.loadAccountList(), (QStringList{"one@x.com", "two@x.com"}));
    QFile list(profile.filePath("loginAccount.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    // Each address is written as a blank line followed by the address line, the same form the
    // blank-lines-between row reads back.
    QCOMPARE(list.readAll(), QByteArray("\none@x.com\n\ntwo@x.com\n"));
    QVERIFY(QFile::exists(profile.filePath("Accounts/two@x.com/AccountDB")));
}

void tst_AccountStore::duplicateAccountCreatesNothing()
{
    TestProfile profile;
    RecordingNotifier notifier;
    getUserAccountInfo info;
    // The address is already listed, so createAccount must refuse before making anything.
    writeFile(profile.filePath("loginAccount.txt"), "\ndup@x.com\n");
    QVERIFY(!info.createAccount(settingsFor("dup@x.com")));
    // The refusal shows exactly one message, by its key, through the notifier.
    QCOMPARE(notifier.shown, QStringList{"msg_content_repeatAccount"});
    // Not even the Accounts folder is made, and the list keeps its exact bytes.
    QVERIFY(!QFile::exists(profile.filePath("Accounts")));
    QFile list(profile.filePath("loginAccount.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), QByteArray("\ndup@x.com\n"));
}

void tst_AccountStore::refusedAddresses_data()
{
    QTest::addColumn<QString>("address");
    // The rows cover ways out of the Accounts folder (.., slash, backslash), characters that would
    // break a list line (control character, newline), addresses without exactly one @, a blank one
    // and one with a list separator.
    QTest::newRow("parent-folder") << "../evil@x.com";
    QTest::newRow("dotdot-inside") << "a..b@x.com";
    QTest::newRow("slash") << "a/b@x.com";
    QTest::newRow("backslash") << "a\\b@x.com";
    QTest::newRow("control-char") << QString("a\x01@x.com");
    QTest::newRow("newline") << "a@x.com\nb@y.com";
    QTest::newRow("no-at") << "plainname";
    QTest::newRow("two-ats") << "a@b@x.com";
    QTest::newRow("empty") << "   ";
    QTest::newRow("list-separator") << "a@x.com;b@y.com";
}

void tst_AccountStore::refusedAddresses()
{
    QFETCH(QString, address);
    TestProfile profile;
    getUserAccountInfo info;
    // Each address fails the shared check and createAccount alike, with a reason in lastError and
    // nothing written; openAccountDatabase also gives a closed database for it.
    QVERIFY(!AccountAddress::isValid(address));
    QVERIFY(!info.createAccount(settingsFor(address)));
    QVERIFY(!info.lastError().isEmpty());
    QVERIFY(!QFile::exists(profile.filePath("Accounts")));
    QCOMPARE(info.loadAccountList(), QStringList());
    QVERIFY(!getUserAccountInfo::openAccountDatabase(address).isOpen());
}

void tst_AccountStore::freshAccountRows()
{
    TestProfile profile;
    getUserAccountInfo info;
    const QString address = "fresh@x.com";
    QVERIFY(info.createAccount(settingsFor(address, "pa ss")));
    const QString set = getUserAccountInfo::SettingsTable;
    const QString server = getUserAccountInfo::ServerTable;
    // The password column decodes, with the profile's key, to the value given, inner blank
    // included.
    QCOMPARE(getUserAccountInfo::decodeStoredValue(TestProfile::column(address, set, "password"), TestProfile::storedValueKey()), QString("pa ss"));
    // The defaults of a new account: display and sender name are the address, settime 1, interval
    // 15, securitytimes 5, havesetseccode 0, and bindingaccount and sendcodetime empty.
    QCOMPARE(TestProfile::column(address, set, "displayname"), address);
    QCOMPARE(TestProfile::column(address, set, "sendername"), address);
    QCOMPARE(TestProfile::column(address, set, "settime"), QString("1"));
    QCOMPARE(TestProfile::column(address, set, "interval"), QString("15"));
    QCOMPARE(TestProfile::column(address, set, "securitytimes"), QString("5"));
    QCOMPARE(TestProfile::column(address, set, "havesetseccode"), QString("0"));
    QCOMPARE(TestProfile::column(address, set, "bindingaccount"), QString());
    QCOMPARE(TestProfile::column(address, set, "sendcodetime"), QString());
    QCOMPARE(TestProfile::column(address, server, "mailtype"), QString("POP"));
    QCOMPARE(TestProfile::column(address, server, "recserver"), QString("pop.example.com"));
    // recssl is stored as 0, and the server table keeps the ports as the typed text.
    QCOMPARE(TestProfile::column(address, server, "recssl"), QString("0"));
    QCOMPARE(TestProfile::column(address, server, "sendport"), QString("25"));

    // The typed store reads them back and writes the stored forms.
    AccountSettingsStore store(address);
    QCOMPARE(store.password(TestProfile::storedValueKey()), QString("pa ss"));
    QVERIFY(store.autoCheck());
    QCOMPARE(store.checkInterval(), 15);
    QCOMPARE(store.securityTriesLeft(), int(AccountSettingsStore::FullSecurityTries));
    QVERIFY(!store.hasSecurityCode());
    QCOMPARE(store.receivePort(), quint16(110));
    QVERIFY(!store.receiveTls());
    // Each setter writes its column in stored form, true as 1 and counts as text.
    QVERIFY(store.setBindingAccount("13800138000"));
    QVERIFY(store.setHasSecurityCode(true));
    QVERIFY(store.setSecurityTriesLeft(4));
    QVERIFY(store.setReceiveTls(true));
    QCOMPARE(TestProfile::column(address, set, "bindingaccount"), QString("13800138000"));
    QCOMPARE(TestProfile::column(address, set, "havesetseccode"), QString("1"));
    QCOMPARE(TestProfile::column(address, set, "securitytimes"), QString("4"));
    QCOMPARE(TestProfile::column(address, server, "recssl"), QString("1"));
    // Out of range counts are kept inside 0..5.
    QVERIFY(store.setSecurityTriesLeft(9));
    QCOMPARE(TestProfile::column(address, set, "securitytimes"), QString("5"));
    // A missing account reads the fallbacks and takes no write.
    AccountSettingsStore missing("nobody@x.com");
    QCOMPARE(missing.securityTriesLeft(), int(AccountSettingsStore::FullSecurityTries));
    QVERIFY(!missing.setDisplayName("x"));

    // The four tables as other programs of this format write them, word for
    // word: typed out here, not taken from the code that creates them.
    const QStringList written{
        "create table systemSettingAccountSet (mailaddress varchar(100) primary key, password varchar(100),displayname varchar(100),sendername varchar(100),settime varchar(1),interval varchar(5),bindingaccount varchar(15),havesetseccode bool,securitytimes varchar(2),sendcodetime varchar(10))",
        "create table systemSettingAccountServer (mailaddress varchar(100) primary key, mailtype varchar(20),recserver varchar(100),recssl bool,recport varchar(10),sendserver varchar(100),sendssl bool,sendport varchar(10))",
        "create table mailInfoTable (mailid varchar(30) primary key,attachmark bool,sendernick varchar(20),subject varchar(40),date varchar(40), size varchar(40),isencrypt bool,receiver varchar(40), cc varchar(40), bcc varchar(40), content varchar(40),attachment varchar(255),contenttype varchar(15),sendercomplete varchar(40),isnormalmail bool,islock bool,boxtype varchar(2),encryptedattachname varchar(10),quickreplycontent varchar(10))",
        "create table contactListFromServer (dataId varchar(5) primary key, important varchar(1),friendMail varchar(20),friendNickName varchar(10),userMail varchar(20))",
    };
    // Reads the statements back from sqlite_master in rowid order, so the expected list also pins
    // the order the four tables are created in.
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(address));
    QVERIFY(q.exec("SELECT sql FROM sqlite_master WHERE type = 'table' AND name IN ('systemSettingAccountSet', "
                   "'systemSettingAccountServer', 'mailInfoTable', 'contactListFromServer') ORDER BY rowid"));
    QStringList created;
    while (q.next()) {
        // SQLite keeps the statement as written except for the leading keywords.
        QString sql = q.value(0).toString();
        // 12 is the length of CREATE TABLE, so only those keywords are lowered before comparing;
        // every other character must match the typed-out statement exactly.
        created << sql.replace(0, 12, sql.left(12).toLower());
    }
    QCOMPARE(created, written);
    // The account database must be in WAL journal mode.
    QVERIFY(q.exec("PRAGMA journal_mode"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QString("wal"));
}

void tst_AccountStore::secondsSinceCodeSent()
{
    TestProfile profile;
    getUserAccountInfo info;
    const QString address = "code@x.com";
    QVERIFY(info.createAccount(settingsFor(address)));
    const QString set = getUserAccountInfo::SettingsTable;
    // ddd is the day name, which depends on the locale, so one moment is stored as different text
    // under different languages.
    const QString format = "yyyy-MM-dd(ddd) hh:mm:ss";
    // With no code-sent time stored, the answer is 61.
    QCOMPARE(AccountSettingsStore(address).secondsSinceCodeSent(), qint64(61));
    const QDateTime now = QDateTime::currentDateTime();
    TestProfile::setColumn(address, set, "sendcodetime", QLocale::system().toString(now.addSecs(-10), format));
    // The tolerance of 1 allows for a second boundary passing between writing and reading.
    QVERIFY(qAbs(AccountSettingsStore(address).secondsSinceCodeSent() - 10) <= 1);
    // Written under another language, the day name differs; the moment holds.
    TestProfile::setColumn(address, set, "sendcodetime", QLocale(QLocale::Chinese).toString(now.addSecs(-10), format));
    QVERIFY(qAbs(AccountSettingsStore(address).secondsSinceCodeSent() - 10) <= 1);
    TestProfile::setColumn(address, set, "sendcodetime", QLocale::system().toString(now.addDays(-3), format));
    // Three days back reads as 61, the same as no time at all; so does text that is not a time.
    QCOMPARE(AccountSettingsStore(address).secondsSinceCodeSent(), qint64(61));
    TestProfile::setColumn(address, set, "sendcodetime", "not a time");
    QCOMPARE(AccountSettingsStore(address).secondsSinceCodeSent(), qint64(61));
}

void tst_AccountStore::storedValueRoundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("ascii") << "p@ssw0rd" << "p@ssw0rd";
    QTest::newRow("chinese") << QString::fromUtf8("密码口令") << QString::fromUtf8("密码口令");
    QTest::newRow("inner-blank-kept") << "two words" << "two words";
    QTest::newRow("surrounding-blanks-dropped") << " padded " << "padded";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("exactly-eight-bytes") << "12345678" << "12345678";
}

void tst_AccountStore::storedValueRoundTrip()
{
    QFETCH(QString, plain);
    QFETCH(QString, decoded);
    TestProfile profile;
    const QString stored = getUserAccountInfo::encodeStoredValue(plain, TestProfile::storedValueKey());
    // Encoding and then decoding with the same key must give the plain value, trimmed at both
    // ends.
    QCOMPARE(getUserAccountInfo::decodeStoredValue(stored, TestProfile::storedValueKey()), decoded);
}

void tst_AccountStore::storedValueKeyIsASetting()
{
    TestProfile profile;
    const QString plain = QString::fromUtf8("密码 pass");
    // Values written by earlier installations under the default key stay readable.
    QCOMPARE(getUserAccountInfo::encodeStoredValue(plain, TestProfile::storedValueKey()),
             QString("CarlF6ZkO4G/ToQrNDZ7HA=="));
    // The key is the one handed in, never a process-wide one: a value of
    // another key reads back only with that key.
    const QString other = getUserAccountInfo::encodeStoredValue(plain, "Other12");
    QVERIFY(other != QString("CarlF6ZkO4G/ToQrNDZ7HA=="));
    QCOMPARE(getUserAccountInfo::decodeStoredValue(other, "Other12"), plain);
    QVERIFY(getUserAccountInfo::decodeStoredValue(other, TestProfile::storedValueKey()) != plain);
    // The program reads it from config.ini at the top and hands it down.
    ConfigSettings::setText(ConfigSettings::StoredValueKeyKey, "Other12");
    // storedValueKey returns the configured text as bytes.
    QCOMPARE(ConfigSettings::storedValueKey(), QByteArray("Other12"));
}

void tst_AccountStore::removeAccountLeavesNothing()
{
    TestProfile profile;
    getUserAccountInfo info;
    QVERIFY(info.createAccount(settingsFor("keep@x.com")));
    QVERIFY(info.createAccount(settingsFor("gone@x.com")));
    info.removeAccount("gone@x.com");
    QCOMPARE(info.loadAccountList(), QStringList{"keep@x.com"});
    // Nothing of it is left: no folder, no connection.
    QVERIFY(!QFileInfo::exists(profile.filePath("Accounts/gone@x.com")));
    // The account's connection is named by its address; removing the account also removes that
    // connection, while the kept account's stays registered.
    QVERIFY(!QSqlDatabase::contains("gone@x.com"));
    // The kept account's database is still there and not empty.
    QVERIFY(QFileInfo(profile.filePath("Accounts/keep@x.com/AccountDB")).size() > 0);
    QVERIFY(QSqlDatabase::contains("keep@x.com"));
}

void tst_AccountStore::readdAfterRemoveStartsFresh()
{
    TestProfile profile;
    getUserAccountInfo info;
    const QString address = "again@x.com";
    QVERIFY(info.createAccount(settingsFor(address, "first")));
    QSqlQuery insert(getUserAccountInfo::openAccountDatabase(address));
    // A mail row written before removal must not survive into the re-added account.
    QVERIFY(insert.exec("INSERT INTO mailInfoTable (mailid, boxtype) VALUES ('old', 0)"));
    info.removeAccount(address);
    QVERIFY(info.createAccount(settingsFor(address, "second")));
    QCOMPARE(getUserAccountInfo::decodeStoredValue(
                 TestProfile::column(address, getUserAccountInfo::SettingsTable, "password"), TestProfile::storedValueKey()),
             QString("second"));
    QSqlQuery count(getUserAccountInfo::openAccountDatabase(address));
    QVERIFY(count.exec("SELECT COUNT(*) FROM mailInfoTable"));
    QVERIFY(count.next());
    // Re-adding gives a new database: the new password and no old mail rows.
    QCOMPARE(count.value(0).toInt(), 0);
}

// A receive run writes through its own connection while the user interface
// writes through the account's; neither may lose a row to "database is locked".
void tst_AccountStore::concurrentWritersLoseNothing()
{
    TestProfile profile;
    getUserAccountInfo info;
    const QString address = "busy@x.com";
    QVERIFY(info.createAccount(settingsFor(address)));
    const int perWriter = 300;
    std::atomic<int> workerFailures{0};
    // The worker opens its own connection, named busy-worker, because a Qt database connection is
    // used only from the thread that made it.
    QThread *worker = QThread::create([&] {
        {
            QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address, "busy-worker");
            for (int i = 0; i < perWriter; ++i) {
                QSqlQuery q(db);
                q.prepare("INSERT INTO mailInfoTable (mailid, boxtype) VALUES (?, 0)");
                // mailid is the primary key; the w and u prefixes keep the two writers' ids apart,
                // so an insert can fail only through locking.
                q.addBindValue(QString("w%1").arg(i));
                if (!q.exec())
                    ++workerFailures;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("busy-worker");
    });
    worker->start();
    // Meanwhile the main thread writes through the account's default connection.
    QSqlDatabase ui = getUserAccountInfo::openAccountDatabase(address);
    int uiFailures = 0;
    for (int i = 0; i < perWriter; ++i) {
        QSqlQuery q(ui);
        q.prepare("INSERT INTO mailInfoTable (mailid, boxtype) VALUES (?, 2)");
        q.addBindValue(QString("u%1").arg(i));
        if (!q.exec())
            ++uiFailures;
    }
    // Waits at most 60 s for the worker before counting.
    QVERIFY(worker->wait(60000));
    delete worker;
    QCOMPARE(uiFailures, 0);
    QCOMPARE(workerFailures.load(), 0);
    QSqlQuery count(ui);
    QVERIFY(count.exec("SELECT COUNT(*) FROM mailInfoTable"));
    QVERIFY(count.next());
    // Both writers must land every row: 2 × 300 = 600.
    QCOMPARE(count.value(0).toInt(), 2 * perWriter);
}

// What is in the way of a new account "new@x.com".
enum class Obstacle { AccountsIsAFile, DatabasePathIsAFolder, ListIsAFolder, ReadOnlyAccountsFolder };

void tst_AccountStore::failedCreationLeavesNothing_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("named"); // what the reason must name

    QTest::newRow("Accounts is a file") << int(Obstacle::AccountsIsAFile) << QStringLiteral("Accounts");
    QTest::newRow("database path is a folder") << int(Obstacle::DatabasePathIsAFolder)
                                               << QStringLiteral("Accounts/new@x.com/AccountDB");
    // The database is made first; the list line that cannot follow takes it back.
    QTest::newRow("list file is a folder") << int(Obstacle::ListIsAFolder) << QStringLiteral("loginAccount.txt");
    QTest::newRow("read-only Accounts folder") << int(Obstacle::ReadOnlyAccountsFolder) << QStringLiteral("Accounts");
}

void tst_AccountStore::failedCreationLeavesNothing()
{
    QFETCH(int, obstacle);
    QFETCH(QString, named);
    TestProfile profile;
    getUserAccountInfo info;
    const QString address = QStringLiteral("new@x.com");
    const auto path = [&profile](const QString &relative) { return profile.filePath(relative); };
    // An existing account is made first, except in the two rows whose obstacle needs the Accounts
    // folder or the list file not to exist yet.
    if (obstacle != int(Obstacle::ListIsAFolder) && obstacle != int(Obstacle::AccountsIsAFile))
        QVERIFY(info.createAccount(settingsFor(QStringLiteral("keep@x.com"))));
    // The list's bytes before the failing call, empty when there is no list file yet.
    const QByteArray listBefore = [&] {
        QFile f(path(QStringLiteral("loginAccount.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    switch (Obstacle(obstacle)) {
    case Obstacle::AccountsIsAFile:
        writeFile(path(QStringLiteral("Accounts")), "not a folder");
        break;
    case Obstacle::DatabasePathIsAFolder:
        QVERIFY(QDir().mkpath(path(QStringLiteral("Accounts/new@x.com/AccountDB"))));
        break;
    case Obstacle::ListIsAFolder:
        QVERIFY(QDir().mkpath(path(QStringLiteral("loginAccount.txt"))));
        break;
    case Obstacle::ReadOnlyAccountsFolder: {
        // The owner may read and enter Accounts but not write into it.
        QFile::setPermissions(path(QStringLiteral("Accounts")), QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(path(QStringLiteral("Accounts/probe")));
        // If the probe file can still be made, this user is not held to the permissions, so the
        // row is skipped after write access is put back.
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(path(QStringLiteral("Accounts")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("this user writes into read-only folders (root)");
        }
        break;
    }
    }

    const OperationResult result = info.createAccount(settingsFor(address));
    // Write access is restored right after the call and before any check, since a failing check
    // returns at once and would leave the folder read-only.
    QFile::setPermissions(path(QStringLiteral("Accounts")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result.code, OperationResult::StorageFailed);
    // The reason names both the address and the obstacle's path, and lastError holds the same
    // text.
    QVERIFY2(result.message.contains(address), qPrintable(result.message));
    QVERIFY2(result.message.contains(named), qPrintable(result.message));
    QCOMPARE(info.lastError(), result.message);

    // No list line, no database, no folder that this call made.
    QFile list(path(QStringLiteral("loginAccount.txt")));
    // The list is compared byte for byte, unless its path is the folder put there as the obstacle.
    if (obstacle != int(Obstacle::ListIsAFolder)) {
        // Either the list is readable or there was none before; in that case readAll on the
        // unopened file gives empty bytes, which match.
        QVERIFY(list.open(QIODevice::ReadOnly) || listBefore.isEmpty());
        QCOMPARE(list.readAll(), listBefore);
    }
    QVERIFY(!info.loadAccountList().contains(address));
    // No SQLite side files of the new database may remain either.
    for (const char *leftover : {"-wal", "-shm", "-journal"})
        QVERIFY(!QFile::exists(path(QStringLiteral("Accounts/new@x.com/AccountDB")) + QLatin1String(leftover)));
    switch (Obstacle(obstacle)) {
    case Obstacle::AccountsIsAFile:
        QVERIFY(QFileInfo(path(QStringLiteral("Accounts"))).isFile());
        break;
    case Obstacle::DatabasePathIsAFolder:
        QVERIFY(QFileInfo(path(QStringLiteral("Accounts/new@x.com/AccountDB"))).isDir());
        break;
    case Obstacle::ListIsAFolder:
        // In the list-file row the database was made before the list write failed, and taking it
        // back leaves not even the Accounts folder.
        QVERIFY(!QFile::exists(path(QStringLiteral("Accounts"))));
        break;
    case Obstacle::ReadOnlyAccountsFolder:
        QVERIFY(!QFile::exists(path(QStringLiteral("Accounts/new@x.com"))));
        break;
    }
    // No connection for the address is left open.
    QVERIFY(!getUserAccountInfo::openAccountDatabase(address).isOpen());

    // Once the way is clear, the same address can be added.
    if (obstacle == int(Obstacle::DatabasePathIsAFolder)) {
        QVERIFY(QDir(path(QStringLiteral("Accounts/new@x.com/AccountDB"))).removeRecursively());
        QVERIFY2(info.createAccount(settingsFor(address)), qPrintable(info.lastError()));
        // The new address is added after the one made first.
        QCOMPARE(info.loadAccountList(), (QStringList{QStringLiteral("keep@x.com"), address}));
    }
}

void tst_AccountStore::failedListWriteIsReported_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("path is a folder") << QStringLiteral("folder");
    QTest::newRow("folder missing") << QStringLiteral("missing/list.txt");
}

void tst_AccountStore::failedListWriteIsReported()
{
    QFETCH(QString, target);
    TestProfile profile;
    // The folder that the first row writes to is made in every row.
    QVERIFY(QDir().mkpath(profile.filePath(QStringLiteral("folder"))));
    // writeAccountList writes to the path it is given; a folder at that path, or a missing parent
    // folder, must give StorageFailed with the path in the reason.
    const OperationResult result =
        getUserAccountInfo().writeAccountList({QStringLiteral("a@x.com")}, profile.filePath(target));
    QCOMPARE(result.code, OperationResult::StorageFailed);
    QVERIFY2(result.message.contains(target), qPrintable(result.message));

    // A list that could be written reads back as written.
    QVERIFY(getUserAccountInfo().writeAccountList({QStringLiteral("a@x.com"), QStringLiteral("b@y.org")},
                                                  profile.filePath(QStringLiteral("loginAccount.txt"))));
    // Written to the profile's list path, the two addresses read back in order through
    // loadAccountList.
    QCOMPARE(getUserAccountInfo().loadAccountList(), (QStringList{QStringLiteral("a@x.com"), QStringLiteral("b@y.org")}));
}

QTEST_GUILESS_MAIN(tst_AccountStore)
#include "tst_AccountStore.moc"

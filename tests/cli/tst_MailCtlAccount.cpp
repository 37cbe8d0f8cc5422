/*
 * Drives the mail command-line tool through MailCtlProcess, each test in a fresh temporary home,
 * and checks exit status, standard output and standard error. One test adds two accounts with the
 * password on standard input, lists them, reads the stored settings back through TestProfile and
 * getUserAccountInfo, and removes one account. The other test seeds one account, runs a command
 * that must be refused, and checks the message and that the account list and folders are
 * unchanged.
 */
#include "TestProfile.h"
#include "accounts/getUserAccountInfo.h"
#include "MailCtlProcess.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using Result = MailCtlResult;

// Runs the tool with the given home and arguments and feeds the input on standard input, empty by
// default.
Result mailctl(const QString &home, const QStringList &args, const QByteArray &input = QByteArray())
{
    return MailCtlProcess::run(home, args, input);
}

} // namespace

class tst_MailCtlAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addListRemove();
    void refusals_data();
    void refusals();
};

void tst_MailCtlAccount::addListRemove()
{
    QTemporaryDir home;
    // The address has spaces around it, and the password line has spaces at both ends and is
    // followed by a second line; the list and the stored values below show both trimmed and only
    // the first line used.
    Result r = mailctl(home.path(), {"account", "add", " first@x.com ", "--pop", "pop.x.com", "--smtp", "smtp.x.com:587",
                                     "--no-login-test"}, " pass word \nignored second line\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // An IPv6 receiving server in brackets with a port, and a sending server with no port at all.
    r = mailctl(home.path(), {"account", "add", "second@y.org", "--pop", "[::1]:1995", "--smtp", "127.0.0.1",
                              "--no-login-test"}, "pw2\r\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = mailctl(home.path(), {"account", "list"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QString("first@x.com\nsecond@y.org\n"));

    // Read back what the dialog's automatic path would have stored.
    const QString current = QDir::currentPath();
    // The column lookups in the block run with the temporary home as current directory; the old
    // one is restored right after it.
    QDir::setCurrent(home.path());
    {
        getUserAccountInfo info;
        const QString set = getUserAccountInfo::SettingsTable;
        const QString server = getUserAccountInfo::ServerTable;
        // The password is stored encoded and decodes to " pass word " without its outer spaces.
        QCOMPARE(getUserAccountInfo::decodeStoredValue(TestProfile::column("first@x.com", set, "password"), TestProfile::storedValueKey()),
                 QString("pass word"));
        QCOMPARE(TestProfile::column("first@x.com", server, "mailtype"), QString("POP"));
        // With no port given, the receiving port becomes 110 and the sending port 25; brackets
        // around an IPv6 host are dropped from the stored name.
        QCOMPARE(TestProfile::column("first@x.com", server, "recport"), QString("110"));
        QCOMPARE(TestProfile::column("first@x.com", server, "sendserver"), QString("smtp.x.com"));
        QCOMPARE(TestProfile::column("first@x.com", server, "sendport"), QString("587"));
        QCOMPARE(TestProfile::column("second@y.org", server, "recserver"), QString("::1"));
        QCOMPARE(TestProfile::column("second@y.org", server, "recport"), QString("1995"));
        QCOMPARE(TestProfile::column("second@y.org", server, "sendport"), QString("25"));
    }
    QDir::setCurrent(current);

    r = mailctl(home.path(), {"account", "remove", "first@x.com"});
    QCOMPARE(r.status, 0);
    QCOMPARE(mailctl(home.path(), {"account", "list"}).out, QString("second@y.org\n"));
    // QFileInfo reports size 0 for a missing file too, so this holds whether the account database
    // was removed or emptied.
    QCOMPARE(QFileInfo(home.filePath("Accounts/first@x.com/AccountDB")).size(), qint64(0));
}

void tst_MailCtlAccount::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    // Server options valid for every add row, so each row fails only for its own reason.
    const QStringList servers{"--pop", "p.x.com", "--smtp", "s.x.com", "--no-login-test"};
    QTest::newRow("duplicate") << (QStringList{"account", "add", "dup@x.com"} + servers) << QByteArray("pw\n")
                               << "already exists";
    QTest::newRow("path-in-address") << (QStringList{"account", "add", "../../etc@x.com"} + servers)
                                     << QByteArray("pw\n") << "invalid account address";
    QTest::newRow("no-password") << (QStringList{"account", "add", "new@x.com"} + servers) << QByteArray("\n")
                                 << "no password";
    // 99999 is above the largest port, 65535.
    QTest::newRow("bad-port") << QStringList{"account", "add", "new@x.com", "--pop", "p:99999", "--smtp", "s",
                                             "--no-login-test"}
                              << QByteArray("pw\n") << "invalid --pop";
    QTest::newRow("remove-unknown") << QStringList{"account", "remove", "nobody@x.com"} << QByteArray() << "no account";
    QTest::newRow("unknown-command") << QStringList{"frobnicate"} << QByteArray() << "unknown command";
}

void tst_MailCtlAccount::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    QTemporaryDir home;
    // Seeds the account the duplicate row collides with, which is also the one the list must still
    // show afterwards.
    QVERIFY(mailctl(home.path(), {"account", "add", "dup@x.com", "--pop", "p", "--smtp", "s", "--no-login-test"},
                    "pw\n").status == 0);
    const Result r = mailctl(home.path(), args, input);
    QVERIFY(r.status != 0);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused command leaves no partial account behind: nothing new in the list, and no folder
    // for the address the add rows use.
    QCOMPARE(mailctl(home.path(), {"account", "list"}).out, QString("dup@x.com\n"));
    QVERIFY(!QFile::exists(home.filePath("Accounts/new@x.com")));
}

QTEST_GUILESS_MAIN(tst_MailCtlAccount)
#include "tst_MailCtlAccount.moc"

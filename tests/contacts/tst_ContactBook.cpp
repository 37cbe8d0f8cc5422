/*
 * Tests the contact book against the secure mail service, both through the mailctl tool run on
 * separate profile folders and through ContactBook objects in this process. initTestCase adds and
 * enrolls Carol. init then empties her book on the service before each case by reloading it and
 * removing every id. Each helper makes a short-lived ContactBook, starts one request, and waits up
 * to 30 s on its signal with a QSignalSpy. The OperationResult arrives in the signal arguments,
 * and the local cache is read with ContactBook::cached. The cases cover sharing across two
 * profiles, search that treats every character literally, and failed calls that must leave the
 * cache as it was.
 */
#include "MailCtlProcess.h"
#include "app/ClientEnvironment.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "contacts/ContactBook.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The address book against the real secure mail service: mailctl in two
// profiles of one account, and the core's cache and search in this process.
class tst_ContactBook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void twoProfilesShareTheContacts();
    void searchIsLiteral_data();
    void searchIsLiteral();
    void failedCallsLeaveTheCache_data();
    void failedCallsLeaveTheCache();

private:
    QString addContact(const QString &mail, const QString &name);
    QList<Contact> reload();
    QStringList listLines(const QString &home);
    bool setUpSecondProfile(const QString &home);

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
};

namespace {

const QString Carol = "carol@test.local";
// Chinese characters, a quote and a percent sign: none may change the
// request, the cache statement or the search.
const QString OddName = QString::fromUtf8("张伟's 100% \"朋友\"");

} // namespace

void tst_ContactBook::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    QVERIFY(m_profile.addAccount(Carol));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Carol, &why), qPrintable(why));
}

// Each case starts from an empty address book on the service.
void tst_ContactBook::init()
{
    // Rows of failedCallsLeaveTheCache point the base URL at a dead port, so it is restored here;
    // without this, init and the next case could not reach the service.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    QStringList ids;
    for (const Contact &c : reload())
        ids << c.dataId;
    if (ids.isEmpty())
        return;
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy removed(&book, &ContactBook::signalRemoved);
    book.remove(Carol, ids);
    QVERIFY(removed.wait(30000));
    // Argument 2 of signalRemoved is the OperationResult; it tests true on success, and its
    // message is printed when it does not.
    QVERIFY2(removed.first().at(2).value<OperationResult>(), qPrintable(removed.first().at(2).value<OperationResult>().message));
    QVERIFY(reload().isEmpty());
}

// Asks the service for the list and returns the cache afterwards. A failed answer only warns, so
// the caller gets whatever the cache held; a timeout gives an empty list.
QList<Contact> tst_ContactBook::reload()
{
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy reloaded(&book, &ContactBook::signalReloaded);
    book.reload(Carol);
    if (!reloaded.wait(30000)) {
        qWarning("no answer to the list request");
        return {};
    }
    // Argument 1 of signalReloaded carries the result.
    const auto result = reloaded.first().at(1).value<OperationResult>();
    if (!result)
        qWarning("%s", qPrintable(result.message));
    return ContactBook::cached(Carol);
}

// Returns the new contact's id from argument 1 of signalAdded, or an empty string on timeout or a
// failed result.
QString tst_ContactBook::addContact(const QString &mail, const QString &name)
{
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy added(&book, &ContactBook::signalAdded);
    book.add(Carol, mail, name, "1");
    if (!added.wait(30000) || !added.first().at(2).value<OperationResult>())
        return {};
    return added.first().at(1).toString();
}

// A failed run returns the single line "(failed)" rather than an empty list, which would otherwise
// match an expected empty book.
QStringList tst_ContactBook::listLines(const QString &home)
{
    const MailCtlResult r = MailCtlProcess::run(home, {"contacts", Carol, "list"});
    if (r.status != 0) {
        qWarning("mailctl contacts list: %s", qPrintable(r.err));
        return {"(failed)"};
    }
    // SkipEmptyParts drops the piece after the trailing newline, so a list that prints nothing
    // becomes an empty list.
    return r.out.split('\n', Qt::SkipEmptyParts);
}

// A second device of the same account: its own profile folder, enrolled
// through mailctl with the code the service mails.
bool tst_ContactBook::setUpSecondProfile(const QString &home)
{
    // The password goes in on standard input; --no-login-test keeps the add from trying the mail
    // servers.
    if (MailCtlProcess::run(home, {"account", "add", Carol, "--pop", "127.0.0.1", "--smtp", "127.0.0.1",
                                   "--no-login-test"}, "pw\n").status != 0)
        return false;
    // The second profile points at the same service and CA file as this process.
    for (const auto &[key, value] : {std::pair{"SecureService/BaseUrl", m_service.baseUrl()},
                                     std::pair{"Security/ExtraCaFile", m_service.caFile()}}) {
        if (MailCtlProcess::run(home, {"config", "set", key, value}).status != 0)
            return false;
    }
    // The mail files from before the enroll let waitForCode tell the new code mail apart from
    // older ones.
    const QStringList before = ServiceHarness::mailFiles(m_servers, Carol);
    QProcess mailctl;
    MailCtlProcess::start(mailctl, home, {"service", "enroll", Carol});
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    // Reads stderr until mailctl reports the code was mailed or 30 s pass, waiting up to 1 s on
    // each pass.
    while (!(err += mailctl.readAllStandardError()).contains("mailed") && timer.elapsed() < 30000)
        mailctl.waitForReadyRead(1000);
    const QString code = ServiceHarness::waitForCode(m_servers, Carol, before);
    if (code.isEmpty())
        return false;
    mailctl.write(code.toLatin1() + "\n");
    // Closing stdin after the code lets mailctl see the end of its input.
    mailctl.closeWriteChannel();
    return mailctl.waitForFinished(30000) && mailctl.exitCode() == 0;
}

void tst_ContactBook::twoProfilesShareTheContacts()
{
    QTemporaryDir second;
    QVERIFY(second.isValid());
    QVERIFY(setUpSecondProfile(second.path()));
    const QString first = m_profile.path();

    // add prints the new id. --important shows as the trailing 1 in the list; Li, added without
    // it, shows 0.
    MailCtlResult r = MailCtlProcess::run(first, {"contacts", Carol, "add", "zhang@example.com", OddName, "--important"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QString id = r.out.trimmed();
    QVERIFY(id.toLongLong() > 0);
    r = MailCtlProcess::run(first, {"contacts", Carol, "add", "li@example.com", "Li"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QString liId = r.out.trimmed();

    // Each list line is id, address, name and flag, separated by tabs.
    const QStringList both{id + "\tzhang@example.com\t" + OddName + "\t1", liId + "\tli@example.com\tLi\t0"};
    QCOMPARE(listLines(second.path()), both);

    // An edit on one device reaches the other.
    r = MailCtlProcess::run(second.path(), {"contacts", Carol, "update", liId, "li.na@example.com", "Li Na"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The first profile sees Li's new address and name, while Zhang's line stays unchanged.
    QCOMPARE(listLines(first), (QStringList{both.first(), liId + "\tli.na@example.com\tLi Na\t0"}));

    r = MailCtlProcess::run(first, {"contacts", Carol, "delete", id, liId});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The second profile sees the deletion made through the first.
    QCOMPARE(listLines(second.path()), QStringList());
    // The first profile's cache followed its own deletion.
    QVERIFY(ContactBook::cached(Carol).isEmpty());
}

void tst_ContactBook::searchIsLiteral_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("names");

    // Sorted by name, descending.
    QTest::newRow("empty shows all") << QString() << QStringList{OddName, "Wang_Fang", "Wang Fang", "Li"};
    // Only OddName holds a '%'. As a LIKE wildcard it would match all four names.
    QTest::newRow("percent is a character") << "%" << QStringList{OddName};
    // As a single-character wildcard, '_' would also match "Wang Fang" and every other name.
    QTest::newRow("underscore is a character") << "_" << QStringList{"Wang_Fang"};
    QTest::newRow("quote") << "'s" << QStringList{OddName};
    QTest::newRow("double quote") << "\"" << QStringList{OddName};
    QTest::newRow("Chinese") << QString::fromUtf8("朋友") << QStringList{OddName};
    // None of the names holds a backslash, so taking it as a character finds nothing.
    QTest::newRow("backslash matches nothing") << "\\" << QStringList();
    // Lower-case "wang" still finds both Wang names.
    QTest::newRow("any case") << "wang" << QStringList{"Wang_Fang", "Wang Fang"};
}

void tst_ContactBook::searchIsLiteral()
{
    QFETCH(QString, search);
    QFETCH(QStringList, names);
    // init left the book empty, so these four are the whole book; they share one address and
    // differ only by name.
    for (const QString &name : {OddName, QString("Wang_Fang"), QString("Wang Fang"), QString("Li")})
        QVERIFY(!addContact("x@example.com", name).isEmpty());
    QCOMPARE(reload().size(), 4);
    QStringList found;
    // The search is applied to the cache that the reload above filled.
    for (const Contact &c : ContactBook::cached(Carol, search))
        found << c.friendNickName;
    QCOMPARE(found, names);
}

void tst_ContactBook::failedCallsLeaveTheCache_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");

    QTest::newRow("update of an unknown id is refused") << "update-unknown" << int(OperationResult::PeerRefused);
    QTest::newRow("delete of a malformed id is refused") << "delete-malformed" << int(OperationResult::PeerRefused);
    QTest::newRow("list without a service") << "list-unreachable" << int(OperationResult::CannotConnect);
    QTest::newRow("update without a service") << "update-unreachable" << int(OperationResult::CannotConnect);
    QTest::newRow("delete without a service") << "delete-unreachable" << int(OperationResult::CannotConnect);
    QTest::newRow("update with an empty name") << "update-noname" << int(OperationResult::InvalidInput);
}

void tst_ContactBook::failedCallsLeaveTheCache()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    // One contact named Wang, cached with a known id; every row checks that it survives unchanged.
    const QString id = addContact("wang@example.com", "Wang");
    QVERIFY(!id.isEmpty());
    const QList<Contact> before = reload();
    QCOMPARE(before.size(), 1);

    if (call.endsWith("unreachable")) {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        // With the probe closed, the https URL points at a port nobody listens on, so each call
        // there should end in CannotConnect.
        probe.close();
        ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, QString("https://127.0.0.1:%1").arg(port));
    }
    ContactBook book(ClientEnvironment::fromConfig());
    QSignalSpy done(&book, &ContactBook::signalReloaded);
    QSignalSpy updated(&book, &ContactBook::signalUpdated);
    QSignalSpy removed(&book, &ContactBook::signalRemoved);
    // A copy renamed to Changed: if a failed update still wrote to the cache, the final name check
    // would see it.
    Contact changed = before.first();
    changed.friendNickName = "Changed";
    OperationResult result;
    if (call.startsWith("list")) {
        book.reload(Carol);
        QVERIFY(done.wait(30000));
        result = done.first().at(1).value<OperationResult>();
    } else if (call.startsWith("update")) {
        if (call == "update-unknown")
            changed.dataId = QString::number(id.toLongLong() + 100000);
        if (call == "update-noname")
            changed.friendNickName = " ";
        book.update(Carol, changed);
        QVERIFY(updated.wait(30000));
        result = updated.first().at(2).value<OperationResult>();
    } else {
        // The malformed id must be refused, and the one real contact must still be there
        // afterwards.
        book.remove(Carol, {call == "delete-malformed" ? QString("1 OR 1=1") : id});
        QVERIFY(removed.wait(30000));
        result = removed.first().at(2).value<OperationResult>();
    }
    QCOMPARE(int(result.code), code);
    // Every failure carries a message, not only a code.
    QVERIFY(!result.message.isEmpty());
    const QList<Contact> after = ContactBook::cached(Carol);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().friendNickName, QString("Wang"));
    QCOMPARE(after.first().dataId, id);
}

QTEST_MAIN(tst_ContactBook)
#include "tst_ContactBook.moc"

// The rules of retrieval that need no server: reading a unique-id listing,
// the libcurl way's URL, the choice of way, the text of fetched bytes, the
// component way's refusal to connect without "@", and the periodic triggers.
#include "../component/ScriptedPop3Peer.h"
#include "app/ClientEnvironment.h"
#include "ReceiveTestSupport.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "component/ComponentPop3.h"
#include "component/MailCharset.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/ThreadAuto.h"
#include "support/TestProfile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextCodec>

using namespace std::chrono_literals;

// Stands where the mail view stands for the periodic triggers.
class TriggerReceiver : public QObject
{
    Q_OBJECT

public:
    // Each address the triggers ask for is appended here in order. getDataFromServer is a plain
    // member function, handed to startAutoReceive as a typed slot.
    QStringList asked;
    void getDataFromServer(const QString &address) { asked << address; }
};

class tst_Pop3Retrieval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void listing_data();
    void listing();
    void baseUrl_data();
    void baseUrl();
    void baseUrlFollowsTheSetting();
    void wayByDomain_data();
    void wayByDomain();
    void fetchedText_data();
    void fetchedText();
    void noConnectionWithoutAt();
    void serverThatOfferedStlsIsNeverTrustedWithoutIt();
    void serverWithoutStlsGetsNoPasswordUnlessAllowed_data();
    void serverWithoutStlsGetsNoPasswordUnlessAllowed();

    void autoScheduleFromAccounts();
    void autoTriggerWaitsThenRepeats();
    void autoTriggerStopsAtOnce_data();
    void autoTriggerStopsAtOnce();

private:
    TestProfile m_profile;
};

void tst_Pop3Retrieval::initTestCase()
{
    QVERIFY(m_profile.isValid());
}

// Each row gives a listing of number-and-uid lines, the uids already stored, the count
// listingMessageCount must report, and the numbers left to fetch, newest first.
void tst_Pop3Retrieval::listing_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<int>("reported");
    QTest::addColumn<QList<int>>("fetched");

    const QString two = QStringLiteral("1 uidA\r\n2 uidB\r\n");
    // listingNewestFirst yields the highest number first, so two new entries come out as 2 and
    // then 1.
    QTest::newRow("two entries, none known") << two << QStringList() << 2 << QList<int>{2, 1};
    QTest::newRow("two entries, first known") << two << QStringList{"uidA"} << 2 << QList<int>{2};
    QTest::newRow("two entries, both known") << two << QStringList{"uidB", "uidA"} << 2 << QList<int>();
    QTest::newRow("empty listing") << QString() << QStringList() << 0 << QList<int>();
    // Without the final line break the last entry is still read, but the
    // reported number follows the element count.
    QTest::newRow("no final line break") << QStringLiteral("1 a\r\n2 b") << QStringList() << 1 << QList<int>{2, 1};
    // "x y" has no number, "3" has no uid and "0 zero" has number 0, so only "4 d" is an entry.
    // The reported count, 4, still counts every CRLF-ended line, as it does in each row here (1
    // for the row above).
    QTest::newRow("malformed lines left out")
        << QStringLiteral("x y\r\n3\r\n0 zero\r\n4 d\r\n") << QStringList() << 4 << QList<int>{4};
    // Uids compare case-sensitively, so "ABC" is new even though "abc" is known.
    QTest::newRow("ids compare exactly") << QStringLiteral("1 abc\r\n2 ABC\r\n") << QStringList{"abc"} << 2
                                         << QList<int>{2};
}

void tst_Pop3Retrieval::listing()
{
    QFETCH(QString, listing);
    QFETCH(QStringList, known);
    QFETCH(int, reported);
    QFETCH(QList<int>, fetched);

    QCOMPARE(Pop3Retrieval::listingMessageCount(listing), reported);
    const QSet<QString> knownIds(known.cbegin(), known.cend());
    QList<int> numbers;
    // numbers keeps the order listingNewestFirst gives, so the expected lists check the order as
    // well as the members.
    for (const Pop3Retrieval::ListingEntry &e : Pop3Retrieval::listingNewestFirst(listing)) {
        if (Pop3Retrieval::isNewMessage(e.uid, knownIds))
            numbers << e.number;
    }
    QCOMPARE(numbers, fetched);
}

void tst_Pop3Retrieval::baseUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("url");

    // In each row an address whose domain equals the provider's gets pop3s and any other gets
    // pop3. The host is "pop." followed by the domain.
    QTest::newRow("special provider: pop3s") << "dave@tls.test" << "tls.test" << "pop3s://pop.tls.test";
    QTest::newRow("other domain: pop3") << "bob@test.local" << "tls.test" << "pop3://pop.test.local";
    // One rule with the choice of way: a sub-domain is not the provider.
    QTest::newRow("domain containing the provider's") << "eve@mail.tls.test" << "tls.test"
                                                      << "pop3://pop.mail.tls.test";
    QTest::newRow("no provider set") << "dave@tls.test" << "" << "pop3://pop.tls.test";
    // A domain that is missing or empty, or that holds a "/", a second "@" or a ":", gives an
    // empty URL instead of one built from it.
    QTest::newRow("no at sign") << "dave" << "tls.test" << "";
    QTest::newRow("path in the domain") << "x@tls.test/evil" << "tls.test" << "";
    QTest::newRow("user part in the domain") << "x@a@b.test" << "b.test" << "";
    QTest::newRow("port in the domain") << "x@tls.test:25" << "tls.test" << "";
    QTest::newRow("empty domain") << "x@" << "tls.test" << "";
}

void tst_Pop3Retrieval::baseUrl()
{
    QFETCH(QString, address);
    QFETCH(QString, provider);
    QFETCH(QString, url);
    QCOMPARE(Pop3Retrieval::baseUrl(address, provider), url);
}

void tst_Pop3Retrieval::baseUrlFollowsTheSetting()
{
    // The provider is read from the configuration on every call, so writes to the setting take
    // effect at once. Before the key is written, the configured provider gives the first address
    // pop3s; once the key names tls.test, that same address falls back to pop3.
    auto provider = [] { return ClientEnvironment::fromConfig().tlsProviderDomain; };
    QCOMPARE(Pop3Retrieval::baseUrl(QStringLiteral("someone@qq.com"), provider()), QStringLiteral("pop3s://pop.qq.com"));
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    QCOMPARE(Pop3Retrieval::baseUrl(QStringLiteral("dave@tls.test"), provider()), QStringLiteral("pop3s://pop.tls.test"));
    QCOMPARE(Pop3Retrieval::baseUrl(QStringLiteral("someone@qq.com"), provider()), QStringLiteral("pop3://pop.qq.com"));
    QVERIFY(ReceiveRun::usesTlsWay(QStringLiteral("dave@tls.test"), provider()));
    QVERIFY(!ReceiveRun::usesTlsWay(QStringLiteral("someone@qq.com"), provider()));
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QString());
}

void tst_Pop3Retrieval::wayByDomain_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tls");
    // Only an exact, case-sensitive match of the part after "@" selects the TLS way. The
    // provider's name in the user part, or an address without "@", does not.
    QTest::newRow("exact domain") << "dave@tls.test" << true;
    QTest::newRow("sub-domain") << "dave@mail.tls.test" << false;
    QTest::newRow("other case") << "dave@TLS.test" << false;
    QTest::newRow("provider in the user part") << "tls.test@test.local" << false;
    QTest::newRow("no at sign") << "tls.test" << false;
}

void tst_Pop3Retrieval::wayByDomain()
{
    QFETCH(QString, address);
    QFETCH(bool, tls);
    QCOMPARE(ReceiveRun::usesTlsWay(address, QStringLiteral("tls.test")), tls);
}

void tst_Pop3Retrieval::fetchedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString chinese = QStringLiteral("中文邮件：你好，世界");
    // The GB2312 bytes are checked to be invalid UTF-8, so decodeFetchedText cannot read them as
    // UTF-8. It must still return the same text as the UTF-8 row.
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    QVERIFY(gb2312);
    const QByteArray gbBytes = "Subject: test\r\n\r\n" + gb2312->fromUnicode(chinese) + "\r\n";
    QVERIFY(!MailCharset::isValidUtf8(gbBytes));

    QTest::newRow("ascii") << QByteArray("From: a@b\r\n\r\nhello\r\n") << QStringLiteral("From: a@b\r\n\r\nhello\r\n");
    QTest::newRow("utf-8") << QByteArray("Subject: test\r\n\r\n") + chinese.toUtf8() + "\r\n"
                           << QStringLiteral("Subject: test\r\n\r\n") + chinese + QStringLiteral("\r\n");
    QTest::newRow("gb2312 8-bit, not utf-8") << gbBytes
                                             << QStringLiteral("Subject: test\r\n\r\n") + chinese + QStringLiteral("\r\n");
    // A replacement character that the sender really wrote is kept.
    QTest::newRow("utf-8 with a real U+FFFD") << QByteArray("x \xef\xbf\xbd y") << QStringLiteral("x \uFFFD y");
    // Empty bytes give an empty string.
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_Pop3Retrieval::fetchedText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Pop3Retrieval::decodeFetchedText(bytes), text);
}

void tst_Pop3Retrieval::noConnectionWithoutAt()
{
    // A server listening on a free loopback port shows whether any connection is attempted.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(server.serverPort());

    Pop3Retrieval::ComponentWay way;
    way.server = QStringLiteral("127.0.0.1");
    way.port = port;
    // The user name has no "@". An object still comes back, but it is unconnected, with a count of
    // 0 and a timeout of 3, and the listener gets no connection within 300 ms.
    const std::unique_ptr<ComponentPop3> pop3 =
        Pop3Retrieval::openComponentPop3(QStringLiteral("nobody"), QStringLiteral("pw"), way);
    QVERIFY(!pop3->isConnected());
    QCOMPARE(pop3->Count(), 0);
    QCOMPARE(pop3->Timeout(), 3);
    QVERIFY(!server.waitForNewConnection(300));
}

void tst_Pop3Retrieval::serverThatOfferedStlsIsNeverTrustedWithoutIt()
{
    // Two runs of one account as the program makes them. In the first the
    // server offers STLS and then refuses it (no handshake needed); the
    // account remembers the offer. In the second the server on the same
    // address offers nothing: the run is refused and no credential goes out.
    const QString address = QStringLiteral("stls@memory.test");
    ScriptedPop3Peer peer(ScriptedPop3Peer::StlsRefused);
    // The account is created for the peer's port; the second run's message shows the loopback
    // address being used.
    QVERIFY(ReceiveTestSupport::createAccount(address, QStringLiteral("secret"), peer.port()));
    // Each run gets its own ReceiveRun, destroyed when the lambda returns. finished is connected
    // with the test as context, and the wait polls for up to 30 s.
    auto runOnce = [&](OperationResult *result) {
        bool finished = false;
        ReceiveRun run(address, ClientEnvironment::fromConfig());
        connect(&run, &ReceiveRun::finished, this, [&](int, int, const OperationResult &r) {
            *result = r;
            finished = true;
        });
        QVERIFY(run.start());
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
    };
    // Any of these commands in the peer's log would mean a credential was sent.
    const QRegularExpression credentials(QStringLiteral("^(USER|PASS|AUTH|APOP)$"));

    OperationResult first;
    runOnce(&first);
    QCOMPARE(first.code, OperationResult::TlsRequired);
    // The first refusal carries the server's own -ERR reply, in quotes.
    QVERIFY2(first.message.contains(QStringLiteral("\"-ERR not today\"")), qPrintable(first.message));
    // Waits until the peer counts the session as served before its behaviour changes.
    QTRY_COMPARE(peer.sessionsServed(), 1);

    // The address and port stay the same, but the peer now offers no STLS, so the refusal must
    // come from the offer remembered from the first run.
    peer.setBehaviour(ScriptedPop3Peer::NoStls);
    OperationResult second;
    runOnce(&second);
    QCOMPARE(second.code, OperationResult::TlsRequired);
    QCOMPARE(second.message, QStringLiteral("POP3 connect to 127.0.0.1:%1: the server offered STLS before and does "
                                            "not now; not sending the password in plain text")
                                 .arg(peer.port()));
    // The peer has ended both exchanges before its log is read.
    QTRY_COMPARE(peer.sessionsServed(), 2);
    // CAPA appearing twice shows that both runs reached the capability step, and the empty filter
    // shows no credential went out in either session.
    QCOMPARE(peer.commands().count(QStringLiteral("CAPA")), 2);
    QCOMPARE(peer.commands().filter(credentials), QStringList());
    ReceiveTestSupport::removeAccount(address);
}

void tst_Pop3Retrieval::serverWithoutStlsGetsNoPasswordUnlessAllowed_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("not allowed: refused before USER") << false;
    QTest::newRow("allowed for this server: signed in") << true;
}

// An account whose server never offered STLS (nothing remembered): its
// receive run gives the password only where the user allowed plain.
void tst_Pop3Retrieval::serverWithoutStlsGetsNoPasswordUnlessAllowed()
{
    QFETCH(bool, allowed);
    const QString address = QStringLiteral("plain@nostls.test");
    ScriptedPop3Peer peer(ScriptedPop3Peer::NoStls);
    QVERIFY(ReceiveTestSupport::createAccount(address, QStringLiteral("secret"), peer.port()));
    // Allows plain sign-in either for the loopback host the peer listens on or for no server at
    // all.
    ConfigSettings::setPlainAllowedServers(allowed ? QStringList{QStringLiteral("127.0.0.1")} : QStringList());
    OperationResult result;
    bool finished = false;
    {
        ReceiveRun run(address, ClientEnvironment::fromConfig());
        connect(&run, &ReceiveRun::finished, this, [&](int, int, const OperationResult &r) {
            result = r;
            finished = true;
        });
        QVERIFY(run.start());
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
    }
    // Waits until the peer has served at least one session before its command log is checked.
    QTRY_VERIFY(peer.sessionsServed() >= 1);
    const QRegularExpression credentials(QStringLiteral("^(USER|PASS|AUTH|APOP)$"));
    // When allowed, the run succeeds and PASS reached the peer. When not allowed, the result is
    // TlsRequired with a message naming the missing STLS, and no credential command was sent.
    if (allowed) {
        QVERIFY2(result.ok(), qPrintable(result.message));
        QVERIFY(peer.commands().contains(QStringLiteral("PASS")));
    } else {
        QCOMPARE(result.code, OperationResult::TlsRequired);
        QVERIFY2(result.message.contains(QStringLiteral("does not offer STLS")), qPrintable(result.message));
        QCOMPARE(peer.commands().filter(credentials), QStringList());
    }
    // The allowance and the account are cleared so that later tests start without them.
    ConfigSettings::setPlainAllowedServers({});
    ReceiveTestSupport::removeAccount(address);
}

void tst_Pop3Retrieval::autoScheduleFromAccounts()
{
    struct Account
    {
        const char *address;
        bool settime;
        const char *interval;
    };
    // The second account has automatic receiving off, so three of the four accounts appear in the
    // schedule, in list order.
    const Account accounts[] = {
        {"first@test.local", true, "5"},
        {"second@test.local", false, "5"},
        {"third@test.local", true, "15"},
        {"fourth@test.local", true, "0"},
    };
    getUserAccountInfo info;
    for (const Account &a : accounts) {
        AccountSettings settings;
        settings.mailaddress = QString::fromLatin1(a.address);
        // The password is stored in the encoded form made with the test profile's key.
        settings.password = getUserAccountInfo::encodeStoredValue(QStringLiteral("pw"), TestProfile::storedValueKey());
        settings.recserver = QStringLiteral("127.0.0.1");
        settings.recport = QStringLiteral("110");
        settings.settime = a.settime;
        settings.interval = QString::fromLatin1(a.interval);
        QVERIFY2(info.createAccount(settings), qPrintable(info.lastError()));
    }

    const QList<ReceiveRun::AutoReceive> schedule = ReceiveRun::autoReceiveSchedule();
    QCOMPARE(schedule.size(), 3);
    QCOMPARE(schedule.at(0).address, QStringLiteral("first@test.local"));
    QCOMPARE(schedule.at(0).firstDelaySeconds, 0);
    QCOMPARE(schedule.at(0).intervalMinutes, 5);
    // The third account of the list first asks 60 seconds after start-up:
    // the place in the list counts, not the place among the enabled ones.
    QCOMPARE(schedule.at(1).address, QStringLiteral("third@test.local"));
    QCOMPARE(schedule.at(1).firstDelaySeconds, 60);
    QCOMPARE(schedule.at(1).intervalMinutes, 15);
    // The fourth account, at place 3, first asks after 90 s. The delays of 0, 60 and 90 s for
    // places 0, 2 and 3 rise by 30 s per place in the list.
    QCOMPARE(schedule.at(2).firstDelaySeconds, 90);

    // The schedule's seconds and minutes become the trigger's first delay and period as durations:
    // 60 s and 15 minutes.
    ThreadAuto third(schedule.at(1).address, schedule.at(1).intervalMinutes, schedule.at(1).firstDelaySeconds);
    QCOMPARE(third.firstDelay(), std::chrono::milliseconds(60s));
    QCOMPARE(third.period(), std::chrono::milliseconds(15min));
    // An interval of 0 would ask for mail without pause.
    ThreadAuto fourth(schedule.at(2).address, schedule.at(2).intervalMinutes, schedule.at(2).firstDelaySeconds);
    QCOMPARE(fourth.period(), std::chrono::milliseconds(1min));

    // Started as the mail view starts them, wired to a typed slot: the first
    // account (no delay) asks at once, the others wait their turn.
    {
        TriggerReceiver view;
        // startAutoReceive makes one trigger per schedule entry; the second is checked to be the
        // view's child. Only the first, which has no delay, asks during this wait, because the
        // others wait 60 and 90 s.
        const QList<ThreadAuto *> triggers = ReceiveRun::startAutoReceive(&view, &TriggerReceiver::getDataFromServer);
        QCOMPARE(triggers.size(), 3);
        QCOMPARE(triggers.at(1)->parent(), &view);
        QTRY_COMPARE(view.asked, QStringList{QStringLiteral("first@test.local")});
        // The view goes with its triggers, which are stopped and joined.
    }

    // Removes all four accounts so that later tests see no schedule from them.
    for (const Account &a : accounts)
        info.removeAccount(QString::fromLatin1(a.address));
}

void tst_Pop3Retrieval::autoTriggerWaitsThenRepeats()
{
    // The second argument is the period (100 ms) and the third is the first delay (1000 ms), so
    // the first request must come no sooner than 1000 ms.
    ThreadAuto trigger(QStringLiteral("a@test.local"), 100ms, 1000ms);
    QSignalSpy asked(&trigger, &ThreadAuto::signalGetDataFromServer);
    QElapsedTimer clock;
    clock.start();
    trigger.start();
    QVERIFY(asked.wait(5000));
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(asked.first().first().toString(), QStringLiteral("a@test.local"));
    // Three requests need 1000 + 100 + 100 = 1200 ms, while three first delays would take 3000 ms,
    // over the 2500 ms bound below.
    QTRY_VERIFY_WITH_TIMEOUT(asked.size() >= 3, 5000);
    // The first delay is used once: three requests take one delay and two
    // periods, not three delays.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
}

void tst_Pop3Retrieval::autoTriggerStopsAtOnce_data()
{
    QTest::addColumn<bool>("duringFirstDelay");
    QTest::newRow("during the first delay") << true;
    QTest::newRow("during the period") << false;
}

void tst_Pop3Retrieval::autoTriggerStopsAtOnce()
{
    QFETCH(bool, duringFirstDelay);
    QElapsedTimer clock;
    // Either both durations are 10 minutes, or there is no first delay and the trigger asks at
    // once, then sits in its 10-minute period. In both cases deleting it must return within 5 s
    // rather than wait out the 10 minutes.
    auto *trigger = new ThreadAuto(QStringLiteral("a@test.local"), std::chrono::milliseconds(10min),
                                   duringFirstDelay ? std::chrono::milliseconds(10min) : std::chrono::milliseconds(0));
    QSignalSpy asked(trigger, &ThreadAuto::signalGetDataFromServer);
    trigger->start();
    if (!duringFirstDelay)
        QVERIFY(asked.wait(5000));
    clock.start();
    // The destructor stops and joins: whatever the trigger did is done.
    delete trigger;
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // No request is made while the first delay runs. With no first delay, exactly the one
    // immediate request arrives.
    QCOMPARE(asked.size(), duringFirstDelay ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_Pop3Retrieval)
#include "tst_Pop3Retrieval.moc"

// The received-mail corpus delivered into the harness's Dovecot and received
// by real runs through both ways; every stored row is checked against the
// corpus's expected values, blank mails must not be stored at all.
#include "ReceiveTestSupport.h"
#include "app/ClientEnvironment.h"
#include "ReceivedCorpus.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "app/TransportPolicy.h"
#include "component/ComponentPop3.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/ReceiveWorker.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace ReceiveTestSupport;

namespace {

// Account for both component rows; the test expects every run for it to take
// ReceiveRun::Way::Component.
const QString Bob = QStringLiteral("bob@test.local");
// Account for the libcurl row; its domain is the one initTestCase stores under
// TlsProviderDomainKey, and the test expects ReceiveRun::Way::Tls for it.
const QString Dave = QStringLiteral("dave@tls.test");

// One test row per way: component POP3 with STLS on the plain port, component POP3S, and libcurl
// POP3S.
enum class Way { ComponentStls, ComponentPop3s, Tls };

// What the direct POP3 session saw at one mailbox position: the uid finds the stored row, and the
// byte count gives the expected size text.
struct ServerMessage
{
    QString uid;
    QByteArray bytes; // as the server hands it out
};

} // namespace

// Lets Way be a QTest column type, so corpus_data can add it and QFETCH can read it back.
Q_DECLARE_METATYPE(Way)

class tst_ReceiveCorpusEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void corpus_data();
    void corpus();

private:
    TestProfile m_profile;
    ServerHarness m_servers;
    // Loaded once, in delivery order, so case i is mailbox message i + 1 in every row.
    QList<CorpusCase> m_cases;
};

void tst_ReceiveCorpusEndToEnd::initTestCase()
{
    QVERIFY(m_profile.isValid());
    QString error;
    m_cases = ReceivedCorpus::load(&error);
    // An empty corpus stops here with the loader's error, instead of every row passing with
    // nothing to check.
    QVERIFY2(!m_cases.isEmpty(), qPrintable(error));
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    // These settings and the connect-to entry hold for all rows and are in place before any row
    // builds its ClientEnvironment or TransportPolicy.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    qputenv(ConnectTo::EnvironmentVariable, connectPop3sEntry(m_servers, QStringLiteral("tls.test")));
}

void tst_ReceiveCorpusEndToEnd::cleanup()
{
    // Both accounts go after every row, whichever one it created, so the next row starts from a
    // fresh account.
    for (const QString &a : {Bob, Dave})
        removeAccount(a);
}

void tst_ReceiveCorpusEndToEnd::corpus_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("component, POP3 with STLS") << Way::ComponentStls;
    QTest::newRow("component, POP3S") << Way::ComponentPop3s;
    QTest::newRow("libcurl, POP3S of tls.test") << Way::Tls;
}

void tst_ReceiveCorpusEndToEnd::corpus()
{
    QFETCH(Way, way);
    const QString address = way == Way::Tls ? Dave : Bob;
    const ReceiveWorkerKind kind = way == Way::Tls ? ReceiveWorkerKind::ThreadSSL : ReceiveWorkerKind::ThreadReceive;
    // Only the STLS row uses the plain port; the component POP3S row gets the POP3S port and also
    // passes true as createAccount's fourth argument.
    const quint16 port = way == Way::ComponentStls ? m_servers.pop3Port() : m_servers.pop3sPort();
    QVERIFY(createAccount(address, m_servers.password(address), port, way == Way::ComponentPop3s));

    // Cleared first, so message k on the server is surely case k and not mail an earlier row left
    // behind.
    QVERIFY(m_servers.clearMailbox(address));
    QList<QByteArray> batch;
    for (const CorpusCase &c : m_cases)
        batch << c.raw;
    QVERIFY(m_servers.deliver(address, batch));

    // Message k of the mailbox is the k-th file delivered.
    QList<ServerMessage> onServer;
    {
        // A direct session, separate from the run under test, records each message's uid and exact
        // bytes; the block ends it before the run starts.
        ComponentPop3 pop3(TransportPolicy::fromSettings());
        QVERIFY2(pop3.Connect(address, m_servers.password(address), m_servers.host(), m_servers.pop3Port()),
                 qPrintable(pop3.lastError()));
        // The index pairing below only holds when the count equals the corpus size.
        QCOMPARE(pop3.Count(), int(m_cases.size()));
        for (int k = 1; k <= pop3.Count(); ++k)
            onServer << ServerMessage{pop3.GetMessageUID(k), pop3.messageData(k)};
    }

    ReceiveRun run(address, ClientEnvironment::fromConfig());
    std::atomic<bool> finished{false};
    int stored = -1;
    QString lastMailId;
    // Overwritten on each stored mail, so after the run it holds the last one stored.
    connect(&run, &ReceiveRun::mailStored, this, [&](const ReceivedMailRecord &record) { lastMailId = record.mailid; });
    connect(&run, &ReceiveRun::finished, this, [&](int, int storedCount, const OperationResult &) {
        stored = storedCount;
        finished = true;
    });
    // from and to bracket the run and go to mismatches as its time window.
    const QDateTime from = QDateTime::currentDateTime();
    const OperationResult started = run.start();
    QVERIFY2(started.ok(), qPrintable(started.message));
    QCOMPARE(run.way(), way == Way::Tls ? ReceiveRun::Way::Tls : ReceiveRun::Way::Component);
    // The wait keeps processing events, so the run's signals reach the lambdas; it fails after 120
    // s.
    QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
    const QDateTime to = QDateTime::currentDateTime();

    int blanks = 0;
    QString oldestStored;
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    for (int i = 0; i < m_cases.size(); ++i) {
        const CorpusCase &c = m_cases.at(i);
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
        query.addBindValue(onServer.at(i).uid);
        QVERIFY(query.exec());
        const bool found = query.next();
        // Blank cases must have no row, and are counted to check the run's stored total below.
        if (c.isBlank()) {
            ++blanks;
            QVERIFY2(!found, qPrintable(c.file));
            continue;
        }
        QVERIFY2(found, qPrintable(c.file));
        // The first non-blank case in delivery order is the oldest stored; with cases blank, A, B
        // it is A's uid.
        if (oldestStored.isEmpty())
            oldestStored = onServer.at(i).uid;
        // The expected size text comes from the byte count the direct session received, not from
        // anything the run reports.
        const QString fetchedSize = MailRecordTable::formatSizeText(QString::number(onServer.at(i).bytes.size()));
        // The worker kind goes in too, so the expected values can differ between ThreadSSL and
        // ThreadReceive.
        const QStringList wrong = c.mismatches(query.record(), kind, fetchedSize, from, to);
        QVERIFY2(wrong.isEmpty(), qPrintable(c.file + QLatin1Char('\n') + wrong.join(QLatin1Char('\n'))));
    }
    // For example, 10 cases with 2 blank must report 8 stored.
    QCOMPARE(stored, int(m_cases.size()) - blanks);
    // The table's row count must equal the reported count, so no mail was stored twice or left
    // unreported.
    QCOMPARE(rowCount(address), stored);
    // Newest first: the last mail stored, kept for the new-mail popup, is
    // the oldest one that is not blank.
    QCOMPARE(lastMailId, oldestStored);
}

QTEST_GUILESS_MAIN(tst_ReceiveCorpusEndToEnd)
#include "tst_ReceiveCorpusEndToEnd.moc"

#include "mailcrypto/OpenPgpEngine.h"
#include "mailcrypto/OpenPgpMailOutcome.h"
#include "mailcrypto/PeerKeyTable.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

// The peers' pinned keys: where each came from, the user's "verified" mark
// that only ever covers the key compared, and tables of older versions.
class tst_PeerKeyTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void originKept_data();
    void originKept();
    void verifiedOnlyForTheComparedKey();
    void changedKeyLosesTheMark_data();
    void changedKeyLosesTheMark();
    void olderTableKeepsItsKeys();
    void mailOutcomeReadsTheMark();

private:
    QSqlDatabase m_db;
    OpenPgpEngine::GeneratedKey m_first;
    OpenPgpEngine::GeneratedKey m_second;
};

namespace {

const QString Peer = "peer@example.com";

} // namespace

void tst_PeerKeyTable::initTestCase()
{
    QVERIFY(OpenPgpEngine::generate("<peer@example.com>", "p1", &m_first));
    QVERIFY(OpenPgpEngine::generate("Peer <peer@example.com>", "p2", &m_second));
}

void tst_PeerKeyTable::init()
{
    m_db = QSqlDatabase::addDatabase("QSQLITE", "peers");
    m_db.setDatabaseName(":memory:");
    QVERIFY(m_db.open());
}

void tst_PeerKeyTable::cleanup()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peers");
}

void tst_PeerKeyTable::originKept_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<bool>("learnt"); // learn() rather than the user's pin()
    QTest::newRow("autocrypt-header") << int(PeerKeyTable::FromMail) << true;
    QTest::newRow("directory") << int(PeerKeyTable::FromDirectory) << true;
    QTest::newRow("imported") << int(PeerKeyTable::Imported) << false;
}

void tst_PeerKeyTable::originKept()
{
    QFETCH(int, origin);
    QFETCH(bool, learnt);
    PeerKeyTable peers(m_db);
    if (learnt)
        QCOMPARE(peers.learn(Peer, m_first.publicKey, PeerKeyTable::Origin(origin)), PeerKeyTable::Pinned);
    else
        QVERIFY(peers.pin(Peer, m_first.publicKey, PeerKeyTable::Origin(origin)));
    // A fresh table object reads what the first one wrote.
    const PeerKeyTable::Peer stored = PeerKeyTable(m_db).peer(Peer);
    QCOMPARE(int(stored.origin), origin);
    QVERIFY(!stored.verified);
    // The same key met again elsewhere keeps the first origin.
    QCOMPARE(peers.learn(Peer, m_first.publicKey, PeerKeyTable::FromDirectory), PeerKeyTable::Same);
    QCOMPARE(int(peers.peer(Peer).origin), origin);
    // A changed key has its own origin.
    QCOMPARE(peers.learn(Peer, m_second.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Changed);
    QCOMPARE(int(peers.peer(Peer).origin), origin);
    QCOMPARE(peers.peer(Peer).changedOrigin, PeerKeyTable::FromMail);
}

void tst_PeerKeyTable::verifiedOnlyForTheComparedKey()
{
    PeerKeyTable peers(m_db);
    QCOMPARE(peers.learn(Peer, m_first.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Pinned);
    // The user compared a fingerprint that is not the pinned one.
    QVERIFY(!peers.setVerified(Peer, m_second.fingerprint, true));
    QVERIFY(!peers.peer(Peer).verified);
    QVERIFY(!peers.setVerified("other@example.com", m_first.fingerprint, true));
    QVERIFY(peers.setVerified(Peer, m_first.fingerprint, true));
    QVERIFY(PeerKeyTable(m_db).peer(Peer).verified);
    QVERIFY(peers.isVerified("PEER@example.com", m_first.fingerprint));
    QVERIFY(!peers.isVerified(Peer, m_second.fingerprint));
    QVERIFY(!peers.isVerified(Peer, QString()));
    // Importing the same key again keeps the mark.
    QVERIFY(peers.pin(Peer, m_first.publicKey, PeerKeyTable::Imported));
    QVERIFY(peers.peer(Peer).verified);
    QVERIFY(peers.setVerified(Peer, m_first.fingerprint, false));
    QVERIFY(!peers.peer(Peer).verified);
}

void tst_PeerKeyTable::changedKeyLosesTheMark_data()
{
    QTest::addColumn<bool>("acceptChange"); // or import the new key by hand
    QTest::newRow("accepted-change") << true;
    QTest::newRow("imported-other-key") << false;
}

void tst_PeerKeyTable::changedKeyLosesTheMark()
{
    QFETCH(bool, acceptChange);
    PeerKeyTable peers(m_db);
    QCOMPARE(peers.learn(Peer, m_first.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Pinned);
    QVERIFY(peers.setVerified(Peer, m_first.fingerprint, true));
    QCOMPARE(peers.learn(Peer, m_second.publicKey, PeerKeyTable::FromDirectory), PeerKeyTable::Changed);
    // Still the compared key, still verified, until the user swaps it.
    QVERIFY(peers.isVerified(Peer, m_first.fingerprint));
    if (acceptChange)
        QVERIFY(peers.acceptChanged(Peer));
    else
        QVERIFY(peers.pin(Peer, m_second.publicKey, PeerKeyTable::Imported));
    const PeerKeyTable::Peer now = peers.peer(Peer);
    QCOMPARE(now.fingerprint, m_second.fingerprint);
    QCOMPARE(now.origin, acceptChange ? PeerKeyTable::FromDirectory : PeerKeyTable::Imported);
    QVERIFY(now.changedFingerprint.isEmpty());
    QVERIFY(!now.verified);
    QVERIFY(!peers.isVerified(Peer, m_first.fingerprint));
    QVERIFY(!peers.acceptChanged(Peer));
}

void tst_PeerKeyTable::olderTableKeepsItsKeys()
{
    // The table as it was before origins and marks were kept.
    QSqlQuery query(m_db);
    QVERIFY(query.exec("CREATE TABLE openPgpPeerTable (address TEXT PRIMARY KEY, fingerprint TEXT, "
                       "keydata BLOB, changedfingerprint TEXT, changedkeydata BLOB)"));
    query.prepare("INSERT INTO openPgpPeerTable VALUES (?, ?, ?, '', NULL)");
    query.addBindValue(Peer);
    query.addBindValue(m_first.fingerprint);
    query.addBindValue(OpenPgpEngine::publicKeyOf(m_first.publicKey));
    QVERIFY(query.exec());

    PeerKeyTable peers(m_db);
    const PeerKeyTable::Peer old = peers.peer(Peer);
    QCOMPARE(old.fingerprint, m_first.fingerprint);
    QCOMPARE(old.origin, PeerKeyTable::UnknownOrigin);
    QVERIFY(!old.verified);
    QVERIFY(peers.setVerified(Peer, m_first.fingerprint, true));
    QCOMPARE(peers.learn(Peer, m_second.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Changed);
    const PeerKeyTable::Peer upgraded = PeerKeyTable(m_db).peer(Peer);
    QCOMPARE(upgraded.fingerprint, m_first.fingerprint);
    QVERIFY(upgraded.verified);
    QCOMPARE(upgraded.changedFingerprint, m_second.fingerprint);
    QCOMPARE(upgraded.changedOrigin, PeerKeyTable::FromMail);
}

void tst_PeerKeyTable::mailOutcomeReadsTheMark()
{
    PeerKeyTable peers(m_db);
    QCOMPARE(peers.learn(Peer, m_first.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Pinned);
    OpenPgpMailOutcome good;
    good.openPgp = true;
    good.signature = OpenPgpMailOutcome::SignedBy;
    good.signer = Peer;
    good.fingerprint = m_first.fingerprint;
    QVERIFY(good.store(m_db, "good"));
    OpenPgpMailOutcome bad = good;
    bad.signature = OpenPgpMailOutcome::BadSignature;
    QVERIFY(bad.store(m_db, "bad"));

    QVERIFY(!OpenPgpMailOutcome::read(m_db, "good").verified);
    // A mark set after the mail came counts for it as well.
    QVERIFY(peers.setVerified(Peer, m_first.fingerprint, true));
    QVERIFY(OpenPgpMailOutcome::read(m_db, "good").verified);
    QVERIFY(!OpenPgpMailOutcome::read(m_db, "bad").verified);
    // Once another key is pinned, the older mail is no longer by a verified key.
    QCOMPARE(peers.learn(Peer, m_second.publicKey, PeerKeyTable::FromMail), PeerKeyTable::Changed);
    QVERIFY(peers.acceptChanged(Peer));
    QVERIFY(!OpenPgpMailOutcome::read(m_db, "good").verified);
}

QTEST_GUILESS_MAIN(tst_PeerKeyTable)
#include "tst_PeerKeyTable.moc"

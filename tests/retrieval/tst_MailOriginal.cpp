// Each received mail's bytes kept as the server sent them: through both
// receive ways against the harness's Dovecot, saved by `mailctl source`
// byte for byte, not kept when turned off, gone with a mail deleted for
// good, and a damaged row read as none.
#include "ReceiveTestSupport.h"
#include "app/ClientEnvironment.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ConnectTo.h"
#include "retrieval/MailOriginalStore.h"
#include "retrieval/ReceiveRun.h"
#include "support/MailCtlProcess.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDirIterator>
#include <QSqlQuery>
#include <QtTest>

using namespace ReceiveTestSupport;

namespace {

// Bob's domain differs from the TLS provider domain that init sets, so his mail comes by the
// component way. Dave's domain is that provider domain, so his mail comes by the libcurl way, as
// keptByteEqual's data rows name them.
const QString Bob = QStringLiteral("bob@test.local");
const QString Dave = QStringLiteral("dave@tls.test");

// The one message file of the user's Maildir, as POP3 sends it: every line
// ended by CRLF.
QByteArray onServer(const ServerHarness &servers, const QString &address)
{
    // Walks the user's Maildir recursively and keeps only files under cur/ or new/. Each match
    // overwrites bytes, so with more than one message the last file the iterator yields wins; init
    // empties the mailboxes first so only one is there.
    QDirIterator it(servers.maildir(address), QDir::Files, QDirIterator::Subdirectories);
    QByteArray bytes;
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/cur/")) && !path.contains(QLatin1String("/new/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    // Adds a CR before every LF that lacks one and leaves existing CRLF pairs alone. For example,
    // "a\nb\r\n" becomes "a\r\nb\r\n", and a file starting with LF gets a CR at the front because
    // i is 0 there.
    QByteArray crlf;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n' && (i == 0 || bytes.at(i - 1) != '\r'))
            crlf += '\r';
        crlf += bytes.at(i);
    }
    return crlf;
}

} // namespace

class tst_MailOriginal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void keptByteEqual_data();
    void keptByteEqual();
    void notKeptWhenTurnedOff();
    void damagedRowsReadAsNone();

private:
    MailCtlResult mailctl(const QStringList &args, const QByteArray &input = QByteArray());
    bool addAccount(const QString &address);

    TestProfile m_profile;
    ServerHarness m_servers;
};

void tst_MailOriginal::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_MailOriginal::init()
{
    // Runs before each test. notKeptWhenTurnedOff turns originals off, so the flag is set back to
    // false here. Both mailboxes are emptied so that a receive sees only what that test delivered.
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, QStringLiteral("tls.test"));
    ConfigSettings::setFlag(ConfigSettings::OriginalsOffKey, false);
    for (const QString &a : {Bob, Dave})
        QVERIFY(m_servers.clearMailbox(a));
}

void tst_MailOriginal::cleanup()
{
    // Removes both accounts after every test, including any account the test never added.
    for (const QString &a : {Bob, Dave})
        removeAccount(a);
}

MailCtlResult tst_MailOriginal::mailctl(const QStringList &args, const QByteArray &input)
{
    // Every mailctl run works in the test profile's directory and carries the ConnectTo
    // environment entry built for the tls.test domain, which is the domain of Dave's server name.
    return MailCtlProcess::run(m_profile.path(), args, input,
                               {{QString::fromLatin1(ConnectTo::EnvironmentVariable),
                                 QString::fromLatin1(connectPop3sEntry(m_servers, QStringLiteral("tls.test")))}});
}

bool tst_MailOriginal::addAccount(const QString &address)
{
    // Dave gets the provider's POP3 host on the pop3s port 995; Bob gets the loopback address with
    // the harness's POP3 port. The password reaches mailctl on standard input, ended by a newline.
    const QString pop = address == Dave ? QStringLiteral("pop.tls.test:995")
                                        : QStringLiteral("127.0.0.1:%1").arg(m_servers.pop3Port());
    const MailCtlResult r = mailctl({"account", "add", address, "--pop", pop, "--smtp", "127.0.0.1:25",
                                     "--no-login-test"},
                                    m_servers.password(address).toUtf8() + '\n');
    // On failure, mailctl's error text is printed so that the failing QVERIFY in the caller has
    // context.
    if (r.status != 0)
        qWarning().noquote() << r.err;
    return r.status == 0;
}

void tst_MailOriginal::keptByteEqual_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("component way") << Bob;
    QTest::newRow("libcurl way") << Dave;
}

void tst_MailOriginal::keptByteEqual()
{
    QFETCH(QString, address);
    QVERIFY(addAccount(address));
    // 8-bit text, a line starting with a dot (stuffed on the wire) and an
    // attachment: what the decoder takes apart must come back whole.
    const QByteArray sent = "From: Sender <sender@test.local>\r\nTo: " + address.toLatin1()
        + "\r\nSubject: =?UTF-8?B?5Lya6K6u?=\r\nMessage-ID: <original-1@test.local>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Transfer-Encoding: 8bit\r\n\r\n\xe4\xbc\x9a\xe8\xae\xae\r\n.leading dot\r\n--b1\r\n"
          "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "AAECAwQF\r\n--b1--\r\n";
    QVERIFY(m_servers.deliver(address, sent));
    MailCtlResult r = mailctl({"receive", address});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList ids = storedIds(address);
    QCOMPARE(ids.size(), 1);
    const QString eml = m_profile.filePath("saved.eml");
    r = mailctl({"source", address, ids.first(), "--out", eml});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QFile file(eml);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The saved copy only has to end with what was sent, since the stored bytes may hold lines the
    // server put in front. The next comparison, against the Maildir file turned into CRLF by
    // onServer, checks the whole copy byte for byte.
    QVERIFY(saved.endsWith(sent));
    QCOMPARE(saved, onServer(m_servers, address));

    // Deleted for good: its bytes go with it.
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    // The original is read straight from the account database before and after deleteForGood.
    // storedBytes must then report 0, since init emptied the mailbox and only this one mail was
    // received.
    QVERIFY(MailOriginalStore::get(db, ids.first()).has_value());
    QVERIFY(MailRecordTable::deleteForGood(db, ids));
    QVERIFY(!MailOriginalStore::get(db, ids.first()).has_value());
    QCOMPARE(MailOriginalStore::storedBytes(db), 0);
    db.close();
}

// With originals off, the mail itself is still received and listed. However, source exits with
// status 1, names the missing original, and creates no output file.
void tst_MailOriginal::notKeptWhenTurnedOff()
{
    ConfigSettings::setFlag(ConfigSettings::OriginalsOffKey, true);
    QVERIFY(addAccount(Bob));
    QVERIFY(m_servers.deliver(Bob, message(1)));
    MailCtlResult r = mailctl({"receive", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList ids = storedIds(Bob);
    QCOMPARE(ids.size(), 1);
    r = mailctl({"source", Bob, ids.first(), "--out", m_profile.filePath("off.eml")});
    QCOMPARE(r.status, 1);
    QVERIFY(r.err.contains(QStringLiteral("no original message kept")));
    QVERIFY(!QFile::exists(m_profile.filePath("off.eml")));
}

void tst_MailOriginal::damagedRowsReadAsNone()
{
    // Needs no server: the account comes from the test profile and the store is driven directly.
    QVERIFY(m_profile.addAccount(Bob));
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Bob);
    // The QByteArray is built with an explicit length of 5 so the NUL byte stays inside it. put
    // and get must return it unchanged, CR and LF included.
    QVERIFY(MailOriginalStore::put(db, "ok", QByteArray("a\0b\r\n", 5)));
    QCOMPARE(*MailOriginalStore::get(db, "ok"), QByteArray("a\0b\r\n", 5));
    // An empty original is stored and read back as an empty value, not as none, so has_value tells
    // an empty mail from a missing one.
    QVERIFY(MailOriginalStore::put(db, "empty", QByteArray()));
    QCOMPARE(*MailOriginalStore::get(db, "empty"), QByteArray());
    QSqlQuery q(db);
    // These rows are written with plain SQL, bypassing put, so get meets bytes it never produced.
    // Each one must come back as none.
    QVERIFY(q.prepare("INSERT INTO mailOriginal (mailid, bytes) VALUES (?, ?)"));
    // A size field claiming 4 GB, and bytes that are not zlib.
    for (const auto &[id, blob] : {std::pair{QString("huge"), QByteArray("\xff\xff\xff\xf0xxxx", 8)},
                                   std::pair{QString("garbage"), QByteArray("\x00\x00\x00\x10notzlib", 11)},
                                   std::pair{QString("short"), QByteArray("\x00\x01", 2)}}) {
        q.addBindValue(id);
        q.addBindValue(blob);
        QVERIFY(q.exec());
        QVERIFY2(!MailOriginalStore::get(db, id).has_value(), qPrintable(id));
    }
    // An id with no row at all also reads as none.
    QVERIFY(!MailOriginalStore::get(db, "missing").has_value());
    db.close();
}

QTEST_GUILESS_MAIN(tst_MailOriginal)
#include "tst_MailOriginal.moc"

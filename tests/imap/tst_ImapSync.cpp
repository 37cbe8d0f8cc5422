// Keeping an IMAP account in step against the harness's Dovecot: two
// profiles of one account see each other's reads and deletes, IDLE brings
// a mail delivered through Postfix, a cut connection and a new UIDVALIDITY
// lose and duplicate nothing, and a delete made while the server was out of
// reach reaches it later; a mail sent and a draft saved in one profile are
// on the server and in the other profile after its next sync.
#include "ReceiveTestSupport.h"
#include "app/ClientEnvironment.h"
#include "support/CuttingRelay.h"
#include "support/ServerHarness.h"

#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ProfileFolder.h"
#include "compose/SendMailFlow.h"
#include "accounts/MailRecordTable.h"
#include "imap/ImapMailState.h"
#include "imap/ImapSync.h"
#include "imap/ImapSyncRun.h"
#include "retrieval/ReceiveRun.h"
#include "support/TestProfile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every test works on the one account Alice: it builds one or two Profile folders and creates the
// account in each, pointed at Dovecot either directly or through a CuttingRelay that can cut the
// connection. It then runs ImapSyncRun rounds through syncOnce and checks the local tables with
// column and rowCount, and the server with doveadm. Every profile names its database connection
// after Alice, so Profile::enter has to come before each database call meant for that profile;
// skipping it reads whichever profile was entered last. init resets INBOX, Sent and Drafts before
// each test, and tests measure Trash against a count taken earlier in the same test, not against a
// fixed number.
const QString Alice = QStringLiteral("alice@test.local");

// A profile folder of its own; enter() makes it the current one. The
// account's database connection is named by the address, so it is
// dropped on every switch.
class Profile
{
public:
    // Closes and removes the connection named after Alice, then points MAILCLIENT_HOME at this
    // profile's temporary folder, so the next openAccountDatabase opens this profile's database.
    // The inner block lets the QSqlDatabase handle go out of scope before removeDatabase, which
    // expects no handle still alive. Returns false if ProfileFolder::enter fails; otherwise it
    // stores the harness CA file in the new profile's settings.
    bool enter(const ServerHarness &servers)
    {
        {
            // Passing false fetches the handle without opening a connection just to close it.
            QSqlDatabase db = QSqlDatabase::database(Alice, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(Alice);
        qputenv("MAILCLIENT_HOME", m_dir.path().toLocal8Bit());
        if (!ProfileFolder::enter())
            return false;
        ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, servers.caFile());
        return true;
    }
    QString path() const { return m_dir.path(); }

private:
    // Each Profile keeps its own temporary folder, so two Profile objects give two independent
    // databases for the same address.
    QTemporaryDir m_dir;
};

// Creates Alice's account in the current profile and then stores the IMAP server and port with
// ImapAccount::save on the account database. The password is the harness password encoded under
// the test profile's key. `port` is either Dovecot's IMAP port or a CuttingRelay's, and that
// choice decides whether later rounds can be cut. Logs the error and returns false if
// createAccount fails.
bool createImapAccount(const ServerHarness &servers, quint16 port)
{
    AccountSettings settings;
    settings.mailtype = QStringLiteral("POP");
    settings.mailaddress = Alice;
    settings.password = getUserAccountInfo::encodeStoredValue(servers.password(Alice), TestProfile::storedValueKey());
    settings.recserver = QStringLiteral("127.0.0.1");
    settings.recport = QString::number(port);
    settings.sendserver = QStringLiteral("127.0.0.1");
    // Tests that send mail replace this with the harness submission port through
    // TestProfile::setColumn.
    settings.sendport = QStringLiteral("25");
    settings.settime = false;
    getUserAccountInfo info;
    if (!info.createAccount(settings)) {
        qWarning() << "createAccount:" << info.lastError();
        return false;
    }
    return ImapAccount::save(getUserAccountInfo::openAccountDatabase(Alice), {QStringLiteral("127.0.0.1"), port});
}

struct Outcome
{
    // Stays -1 when the round never finished, either because start failed or because the wait
    // timed out, so a count of 0 always means a finished round.
    int stored = -1;
    OperationResult result;
};

// `hidden`: capabilities the session takes as not offered; `responses`:
// the untagged responses the round's session read.
Outcome syncOnce(const QList<QByteArray> &hidden = {}, qint64 *responses = nullptr)
{
    ImapSyncRun run(Alice, ClientEnvironment::fromConfig());
    run.setHiddenCapabilities(hidden);
    // The spy is attached before start so that no finished emission is missed.
    QSignalSpy finished(&run, &ImapSyncRun::finished);
    Outcome out;
    const OperationResult started = run.start();
    // A failed start returns at once; the Outcome carries start's own failure and stored stays -1.
    if (!started) {
        out.result = started;
        return out;
    }
    // A round gets two minutes; past that the Outcome holds a TimedOut failure and stored stays
    // -1.
    if (!finished.wait(120000)) {
        out.result = OperationResult::failure(OperationResult::TimedOut, QStringLiteral("sync"), QStringLiteral("no end"));
        return out;
    }
    // The finished signal carries the number of mails stored first and the OperationResult second.
    out.stored = finished.first().at(0).toInt();
    out.result = finished.first().at(1).value<OperationResult>();
    // Read only after finished, so the count covers the whole round.
    if (responses)
        *responses = run.responsesRead();
    return out;
}

// Queries whichever profile was entered last, since the connection is always named after Alice.
QStringList column(const QString &statement)
{
    return ReceiveTestSupport::column(Alice, statement);
}

// Through Postfix's plain port (the test domains only), as any sender's
// mail arrives.
bool sendThroughPostfix(const ServerHarness &servers, const QByteArray &message)
{
    // Speaks SMTP by hand to Postfix's plain port, returning false as soon as a reply is missing
    // or carries another code.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), servers.smtpPlainPort());
    if (!s.waitForConnected(5000))
        return false;
    QByteArray reply;
    // Reads until the buffer ends in a line whose fourth character is a space, which marks the
    // last line of a possibly multiline reply, and then compares only that line's code. For
    // example, with "250-PIPELINING\r\n250 OK\r\n" (24 bytes) the search for CRLF starts at offset
    // 21, finds the one at 14 and takes "250 OK\r\n". Starting three bytes back skips the final
    // CRLF itself. Returns false if nothing arrives within ten seconds.
    const auto expect = [&](const QByteArray &code) {
        // Each expect starts with an empty buffer, so a code left from the previous command is
        // never matched again.
        reply.clear();
        for (;;) {
            const qsizetype eol = reply.lastIndexOf("\r\n", reply.size() - 3);
            const QByteArray last = reply.mid(eol < 0 ? 0 : eol + 2);
            if (reply.endsWith("\r\n") && last.size() >= 4 && last.at(3) == ' ')
                return last.startsWith(code);
            if (!s.waitForReadyRead(10000))
                return false;
            reply += s.readAll();
        }
    };
    const auto say = [&](const QByteArray &line, const QByteArray &code) {
        s.write(line + "\r\n");
        return expect(code);
    };
    // The message plus "\r\n." is sent by say with one more CRLF, giving the "\r\n.\r\n" that ends
    // the DATA section.
    return expect("220") && say("EHLO client.test.local", "250") && say("MAIL FROM:<sender@test.local>", "250")
        && say("RCPT TO:<" + Alice.toLatin1() + ">", "250") && say("DATA", "354")
        && say(message + "\r\n.", "250") && say("QUIT", "221");
}

} // namespace

class tst_ImapSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void readAndDeleteShowInTheOtherProfile();
    void idleBringsPostfixDelivery();
    void watchComesBackAfterTheServerDropsIt();
    void cutMidSyncLosesAndDuplicatesNothing();
    void newUidValidityDuplicatesNothing();
    void offlineDeleteReachesTheServerLater();
    void receiveRunOfAnImapAccountSyncs();
    void sentAndDraftsReachTheOtherProfile();
    void resyncSeesAnotherClientsChanges_data();
    void resyncSeesAnotherClientsChanges();
    void qresyncReadsFewerLinesThanAFullListing();
    void deletedSentAndDraftReachTheServer();
    void sentCopyWithoutUidplusComesDownOnce();

private:
    // Filled from the environment once in initTestCase and shared by every test.
    ServerHarness m_servers;
    QString m_previousDir;
};

void tst_ImapSync::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    // Stops the case here when the macro finds no harness; a harness without an IMAP port fails
    // the whole case.
    REQUIRE_SERVER_HARNESS(m_servers);
    QVERIFY(m_servers.imapPort() != 0);
}

// Runs before each test so that server counts such as Sent == 1 count only mails from that test.
void tst_ImapSync::init()
{
    QVERIFY(m_servers.clearMailbox(Alice));
    for (const char *box : {"Sent", "Drafts"})
        QVERIFY(m_servers.doveadm({"expunge", "-u", Alice, "mailbox", box, "all"}));
}

void tst_ImapSync::readAndDeleteShowInTheOtherProfile()
{
    QVERIFY(m_servers.deliver(Alice, QList<QByteArray>{ReceiveTestSupport::message(1), ReceiveTestSupport::message(2),
                                                       ReceiveTestSupport::message(3)}));
    Profile a;
    Profile b;
    // Both profiles take their first round against the same three mails, and each must store all
    // three.
    for (Profile *p : {&a, &b}) {
        QVERIFY(p->enter(m_servers));
        QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
        const Outcome first = syncOnce();
        QVERIFY2(first.result, qPrintable(first.result.message));
        QCOMPARE(first.stored, 3);
    }
    // Newest first, through the received-message decoder.
    QCOMPARE(column(QStringLiteral("SELECT subject FROM mailInfoTable ORDER BY rowid")),
             QStringList({"Message 3", "Message 2", "Message 1"}));
    // These queries run in profile B, the last one entered. The ids are then used in A as well, so
    // the test relies on both profiles giving each mail the same mailid.
    const QString read = column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE subject = 'Message 1'")).value(0);
    const QString gone = column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE subject = 'Message 2'")).value(0);
    QVERIFY(!read.isEmpty() && !gone.isEmpty());

    QVERIFY(a.enter(m_servers));
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).markRead(read, true));
    QSqlQuery del(getUserAccountInfo::openAccountDatabase(Alice));
    // Moves Message 2 into boxtype 4, the deleted folder; the round after it must take the mail
    // out of the server's INBOX.
    QVERIFY(del.exec(QStringLiteral("UPDATE mailInfoTable SET boxtype = 4 WHERE mailid = '%1'").arg(gone)));
    Outcome again = syncOnce();
    QVERIFY2(again.result, qPrintable(again.result.message));
    // The round brings nothing down, and the server's count falls from 3 to 2.
    QCOMPARE(again.stored, 0);
    QCOMPARE(m_servers.messageCount(Alice), 2);

    QVERIFY(b.enter(m_servers));
    ImapMailState other(getUserAccountInfo::openAccountDatabase(Alice));
    // Before its own round B still sees the mail unread, because the read exists only on the
    // server so far.
    QVERIFY(!other.isSeen(read));
    again = syncOnce();
    QVERIFY2(again.result, qPrintable(again.result.message));
    QCOMPARE(again.stored, 0);
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(read));
    // B's round moves its own copy into the deleted folder as well.
    QCOMPARE(column(QStringLiteral("SELECT boxtype FROM mailInfoTable WHERE mailid = '%1'").arg(gone)),
             QStringList{"4"});

    // Deleted for good in the deleted folder of profile A: expunged from
    // the server's Trash too, and B's copy stays where B put it.
    QVERIFY(a.enter(m_servers));
    // Removing the row from the deleted folder deletes the mail for good in A.
    QVERIFY(QSqlQuery(getUserAccountInfo::openAccountDatabase(Alice))
                .exec(QStringLiteral("DELETE FROM mailInfoTable WHERE mailid = '%1'").arg(gone)));
    QByteArray before;
    QVERIFY(m_servers.doveadm({"-f", "flow", "mailbox", "status", "-u", Alice, "messages", "Trash"}, &before));
    again = syncOnce();
    QVERIFY2(again.result, qPrintable(again.result.message));
    QByteArray after;
    QVERIFY(m_servers.doveadm({"-f", "flow", "mailbox", "status", "-u", Alice, "messages", "Trash"}, &after));
    // The flow output looks like "messages=N", so the value after '=' is the count; for
    // "messages=3\n" the trimmed split gives 3. Trash must hold exactly one mail fewer than before
    // the round.
    QCOMPARE(after.trimmed().split('=').value(1).toInt(), before.trimmed().split('=').value(1).toInt() - 1);
}

void tst_ImapSync::idleBringsPostfixDelivery()
{
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    ImapSyncRun run(Alice, ClientEnvironment::fromConfig());
    QSignalSpy idling(&run, &ImapSyncRun::idling);
    QSignalSpy stored(&run, &ImapSyncRun::mailStored);
    QSignalSpy finished(&run, &ImapSyncRun::finished);
    // Passing true starts a lasting watch rather than one round, and idling is emitted once the
    // session waits for new mail.
    QVERIFY(run.start(true));
    QVERIFY(idling.wait(30000));
    QVERIFY(sendThroughPostfix(m_servers, ReceiveTestSupport::message(7)));
    QElapsedTimer sent;
    sent.start();
    // The mail must arrive within five seconds of Postfix accepting it, which a fresh round would
    // not be needed for.
    QTRY_VERIFY_WITH_TIMEOUT(stored.size() == 1, 5000);
    qInfo("mail stored %lld ms after Postfix took it", sent.elapsed());
    QCOMPARE(stored.first().at(0).value<ReceivedMailRecord>().subject, QStringLiteral("Message 7"));
    run.cancel();
    QVERIFY(finished.wait(10000));
    // A cancelled watch must still finish with success.
    QVERIFY2(finished.first().at(1).value<OperationResult>(), "the watch ended with a failure");
}

void tst_ImapSync::watchComesBackAfterTheServerDropsIt()
{
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    ImapSyncRun run(Alice, ClientEnvironment::fromConfig());
    QSignalSpy idling(&run, &ImapSyncRun::idling);
    QSignalSpy stored(&run, &ImapSyncRun::mailStored);
    QSignalSpy finished(&run, &ImapSyncRun::finished);
    QVERIFY(run.start(true));
    QVERIFY(idling.wait(30000));
    // The server ends every session of the user, as a restart would.
    QVERIFY(m_servers.doveadm({"kick", Alice}));
    // A second idling emission means the run reconnected and began waiting again by itself, and
    // finished must not have fired meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(idling.size() == 2, 30000);
    QCOMPARE(finished.size(), 0);
    // Delivered directly by doveadm, so the check is only that the renewed watch sees it.
    QVERIFY(m_servers.deliver(Alice, ReceiveTestSupport::message(8)));
    QTRY_VERIFY_WITH_TIMEOUT(stored.size() == 1, 5000);
    run.cancel();
    QVERIFY(finished.wait(10000));
}

void tst_ImapSync::cutMidSyncLosesAndDuplicatesNothing()
{
    // Large enough that the connection is cut in the middle of the mails:
    // bodies come a batch at a time, the cut falls in the second batch.
    const int total = ImapSync::BodyBatch + 10;
    QList<QByteArray> messages;
    for (int i = 1; i <= total; ++i)
        messages << ReceiveTestSupport::message(i) + QByteArray(30000, 'x') + "\r\n";
    QVERIFY(m_servers.deliver(Alice, messages));
    CuttingRelay relay(QStringLiteral("127.0.0.1"), m_servers.imapPort());
    QVERIFY(relay.isListening());
    // The cut comes after BodyBatch + 5 padded sizes of server output. Listing and headers also
    // use part of that budget, so fewer than BodyBatch + 5 bodies are complete, and the last five
    // mails are surely never reached.
    relay.cutAfterServerBytes((ImapSync::BodyBatch + 5) * 30000);
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, relay.port()));
    const Outcome cut = syncOnce();
    // A cut connection is reported as CannotConnect, not as a timeout.
    QCOMPARE(cut.result.code, OperationResult::CannotConnect);
    QVERIFY(relay.cuts() >= 1);
    const int before = ReceiveTestSupport::rowCount(Alice);
    // Some mails must be stored and some not, so that the second round starts from a part-done
    // state.
    QVERIFY2(before > 0 && before < total, qPrintable(QString::number(before)));
    relay.relayAll();
    const Outcome rest = syncOnce();
    QVERIFY2(rest.result, qPrintable(rest.result.message));
    // The second round stores exactly the mails still missing. The next checks find one row and
    // one INBOX uid mapping per subject, so no mail was stored twice.
    QCOMPARE(rest.stored, total - before);
    QCOMPARE(column(QStringLiteral("SELECT DISTINCT subject FROM mailInfoTable")).size(), total);
    QCOMPARE(ReceiveTestSupport::rowCount(Alice), total);
    QCOMPARE(column(QStringLiteral("SELECT uid FROM imapUidMap WHERE folder = 'INBOX'")).size(), total);
}

void tst_ImapSync::newUidValidityDuplicatesNothing()
{
    QVERIFY(m_servers.deliver(Alice, QList<QByteArray>{ReceiveTestSupport::message(1), ReceiveTestSupport::message(2)}));
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    Outcome r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(r.stored, 2);
    const QString oldValidity = column(QStringLiteral("SELECT uidvalidity FROM imapFolder WHERE folder = 'INBOX'")).value(0);
    // Raising the server's UIDVALIDITY by 1000 makes every UID the profile holds for INBOX
    // meaningless.
    QVERIFY(m_servers.doveadm({"mailbox", "update", "-u", Alice, "--uid-validity",
                               QString::number(oldValidity.toLongLong() + 1000), "INBOX"}));
    QVERIFY(m_servers.deliver(Alice, ReceiveTestSupport::message(3)));
    r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    // Only Message 3 counts as new, so the round matched the two known mails again instead of
    // storing them a second time.
    QCOMPARE(r.stored, 1);
    QCOMPARE(column(QStringLiteral("SELECT uidvalidity FROM imapFolder WHERE folder = 'INBOX'")),
             QStringList{QString::number(oldValidity.toLongLong() + 1000)});
    QCOMPARE(ReceiveTestSupport::rowCount(Alice), 3);
    // All three mappings are rebuilt under the new validity, one per mail.
    QCOMPARE(column(QStringLiteral("SELECT uid FROM imapUidMap WHERE folder = 'INBOX'")).size(), 3);
}

void tst_ImapSync::offlineDeleteReachesTheServerLater()
{
    QVERIFY(m_servers.deliver(Alice, QList<QByteArray>{ReceiveTestSupport::message(1), ReceiveTestSupport::message(2)}));
    CuttingRelay relay(QStringLiteral("127.0.0.1"), m_servers.imapPort());
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, relay.port()));
    Outcome r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(r.stored, 2);

    // The server is out of reach: the read and the delete wait here.
    relay.cutAfterServerBytes(0);
    // These steps touch only the local database, so they work while the server is unreachable.
    const QString first = column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE subject = 'Message 1'")).value(0);
    const QString second = column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE subject = 'Message 2'")).value(0);
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).markRead(second, true));
    QVERIFY(QSqlQuery(getUserAccountInfo::openAccountDatabase(Alice))
                .exec(QStringLiteral("UPDATE mailInfoTable SET boxtype = 4 WHERE mailid = '%1'").arg(first)));
    r = syncOnce();
    // The round fails, and the server still holds both mails because the delete has not been sent
    // yet.
    QVERIFY(!r.result);
    QCOMPARE(m_servers.messageCount(Alice), 2);

    relay.relayAll();
    r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(m_servers.messageCount(Alice), 1);
    // An empty imapPending after the good round shows that the read and the delete queued offline
    // were both carried out.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM imapPending")), QStringList{"0"});
    QByteArray flags;
    QVERIFY(m_servers.doveadm({"-f", "flow", "fetch", "-u", Alice, "flags", "mailbox", "INBOX", "all"}, &flags));
    // The remaining mail, Message 2, now carries \Seen on the server.
    QVERIFY2(flags.contains("\\Seen"), flags.constData());
}

void tst_ImapSync::receiveRunOfAnImapAccountSyncs()
{
    // The windows start a receive run for every account; for an IMAP one
    // it is a sync round, never POP3 against the IMAP port.
    QVERIFY(m_servers.deliver(Alice, ReceiveTestSupport::message(5)));
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    ReceiveRun run(Alice, ClientEnvironment::fromConfig());
    QSignalSpy stored(&run, &ReceiveRun::mailStored);
    QSignalSpy finished(&run, &ReceiveRun::finished);
    QVERIFY(run.start());
    // Checked right after start, so the way is chosen before the round runs.
    QCOMPARE(run.way(), ReceiveRun::Way::Imap);
    QVERIFY(finished.wait(60000));
    // ReceiveRun's finished puts the result third and the stored count second, unlike
    // ImapSyncRun's.
    QVERIFY2(finished.first().at(2).value<OperationResult>(),
             qPrintable(finished.first().at(2).value<OperationResult>().message));
    QCOMPARE(finished.first().at(1).toInt(), 1);
    QCOMPARE(stored.size(), 1);
    QVERIFY(!run.isRunning());
}

namespace {

// Returns a mailbox's message count from "messages=N", or -1 when doveadm fails, so a failed call
// never looks like an empty mailbox.
int serverCount(const ServerHarness &servers, const char *mailbox)
{
    QByteArray out;
    if (!servers.doveadm({"-f", "flow", "mailbox", "status", "-u", Alice, "messages", mailbox}, &out))
        return -1;
    return out.trimmed().split('=').value(1).toInt();
}

} // namespace

// A reply sent and a draft saved (twice) in profile A: the server's Sent
// holds the reply once, its Drafts the newest draft only; profile B finds
// both in sent and drafts after its sync, A finds nothing twice. The draft
// then sent from A leaves B's drafts.
void tst_ImapSync::sentAndDraftsReachTheOtherProfile()
{
    Profile a;
    Profile b;
    for (Profile *p : {&a, &b}) {
        QVERIFY(p->enter(m_servers));
        QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
        // Both profiles send through the submission port instead of the port 25 set by
        // createImapAccount.
        TestProfile::setColumn(Alice, getUserAccountInfo::ServerTable, "sendport",
                               QString::number(m_servers.smtpSubmissionPort()));
    }
    // Counts rows in a folder with a subject, matching boxtype whether it is stored as an integer
    // or as text.
    const auto rows = [](int folder, const QString &subject) {
        const QString n = QString::number(folder);
        return column("SELECT mailid FROM mailInfoTable WHERE boxtype IN (" + n + ", '" + n + "') AND subject = '" + subject + "'")
            .size();
    };

    QVERIFY(a.enter(m_servers));
    SendMailFlow::Mail reply;
    reply.sender = Alice;
    reply.to = Alice;
    reply.subject = QStringLiteral("Re: plans");
    reply.html = QStringLiteral("<p>agreed</p>");
    reply.inReplyTo = QStringLiteral("plans-1@test.local");
    {
        SendMailFlow flow(ClientEnvironment::fromConfig());
        const OperationResult sent = flow.run(reply);
        QVERIFY2(sent, qPrintable(sent.message));
    }
    // The reply goes to Alice herself, so it also arrives in her inbox; waiting for it keeps the
    // next round's inbox count steady.
    QVERIFY(m_servers.waitForMessages(Alice, 1));
    SendMailFlow::Mail draft;
    draft.sender = Alice;
    draft.to = QStringLiteral("bob@test.local");
    draft.subject = QStringLiteral("Draft one");
    draft.html = QStringLiteral("<p>first words</p>");
    // The draft is only saved locally; the next round is what uploads it.
    const QString draftId = MailRecordTable::newMailId();
    QVERIFY(SendMailFlow::saveMailRecord(draft, draftId, false));
    Outcome synced = syncOnce();
    QVERIFY2(synced.result, qPrintable(synced.result.message));
    QCOMPARE(serverCount(m_servers, "Sent"), 1);
    QCOMPARE(serverCount(m_servers, "Drafts"), 1);
    // Saved again: the server's copy is replaced, not joined.
    draft.subject = QStringLiteral("Draft two");
    // Saving under the same draftId makes this a new version of the same draft rather than a
    // second draft.
    QVERIFY(SendMailFlow::saveMailRecord(draft, draftId, false));
    synced = syncOnce();
    QVERIFY2(synced.result, qPrintable(synced.result.message));
    QCOMPARE(serverCount(m_servers, "Drafts"), 1);
    // In A the sent reply and the draft each appear once, so the uploads did not come back down as
    // extra rows.
    QCOMPARE(rows(MailRecordTable::Sent, "Re: plans"), 1);
    QCOMPARE(rows(MailRecordTable::Drafts, "Draft two"), 1);

    QVERIFY(b.enter(m_servers));
    synced = syncOnce();
    QVERIFY2(synced.result, qPrintable(synced.result.message));
    QCOMPARE(rows(MailRecordTable::Sent, "Re: plans"), 1);
    QCOMPARE(rows(MailRecordTable::Drafts, "Draft two"), 1);
    // The earlier draft version does not appear in B, because the server's Drafts held only the
    // newest one.
    QCOMPARE(rows(MailRecordTable::Drafts, "Draft one"), 0);
    // The reply came to the inbox as well, once.
    QCOMPARE(rows(MailRecordTable::Inbox, "Re: plans"), 1);

    // The draft sent from A: gone from the server's Drafts, and from B's.
    QVERIFY(a.enter(m_servers));
    // Setting draftMailId makes the send consume the saved draft.
    draft.draftMailId = draftId;
    {
        SendMailFlow flow(ClientEnvironment::fromConfig());
        const OperationResult sent = flow.run(draft);
        QVERIFY2(sent, qPrintable(sent.message));
    }
    synced = syncOnce();
    QVERIFY2(synced.result, qPrintable(synced.result.message));
    QCOMPARE(serverCount(m_servers, "Drafts"), 0);
    // Sent now holds the reply and the draft that was sent.
    QCOMPARE(serverCount(m_servers, "Sent"), 2);
    QCOMPARE(rows(MailRecordTable::Sent, "Draft two"), 1);
    QCOMPARE(rows(MailRecordTable::Drafts, "Draft two"), 0);

    QVERIFY(b.enter(m_servers));
    synced = syncOnce();
    QVERIFY2(synced.result, qPrintable(synced.result.message));
    QCOMPARE(rows(MailRecordTable::Drafts, "Draft two"), 0);
    QCOMPARE(rows(MailRecordTable::Sent, "Draft two"), 1);
}

namespace {

// Hiding both capabilities makes the session work as it would against a server with no
// mod-sequences.
const QList<QByteArray> NoModSeq{"CONDSTORE", "QRESYNC"};

// Sets a flag directly on the server by UID, as another client would.
bool serverFlag(const ServerHarness &servers, const QString &uid, const QString &flag)
{
    return servers.doveadm({"flags", "add", "-u", Alice, flag, "mailbox", "INBOX", "uid", uid});
}

// Returns the first matching mailid, or an empty string when no row matches.
QString mailidOf(const QString &subject)
{
    return column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE subject = '%1'").arg(subject)).value(0);
}

// Returns an empty string when INBOX has no mapping for the mail; the expunge check relies on
// this.
QString uidOf(const QString &mailid)
{
    return column(QStringLiteral("SELECT uid FROM imapUidMap WHERE folder = 'INBOX' AND mailid = '%1'").arg(mailid))
        .value(0);
}

} // namespace

void tst_ImapSync::resyncSeesAnotherClientsChanges_data()
{
    QTest::addColumn<QList<QByteArray>>("hidden");
    QTest::addColumn<bool>("resyncs");
    QTest::newRow("QRESYNC") << QList<QByteArray>{} << true;
    // Without CONDSTORE the round lists every mail's flags instead of asking only for changes.
    QTest::newRow("server without CONDSTORE") << NoModSeq << false;
}

// Another client reads one mail and expunges another; a mail arrives. The
// next round sees all three, with QRESYNC and without.
void tst_ImapSync::resyncSeesAnotherClientsChanges()
{
    QFETCH(QList<QByteArray>, hidden);
    QFETCH(bool, resyncs);
    QList<QByteArray> messages;
    for (int i = 1; i <= 5; ++i)
        messages << ReceiveTestSupport::message(i);
    QVERIFY(m_servers.deliver(Alice, messages));
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    Outcome r = syncOnce(hidden);
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(r.stored, 5);
    // A stored mod-sequence for INBOX exists only when the round used CONDSTORE or QRESYNC.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM imapModSeq WHERE folder = 'INBOX'")),
             QStringList{resyncs ? "1" : "0"});

    const QString read = mailidOf(QStringLiteral("Message 2"));
    const QString gone = mailidOf(QStringLiteral("Message 4"));
    QVERIFY(serverFlag(m_servers, uidOf(read), QStringLiteral("\\Seen")));
    QVERIFY(m_servers.doveadm({"expunge", "-u", Alice, "mailbox", "INBOX", "uid", uidOf(gone)}));
    QVERIFY(m_servers.deliver(Alice, ReceiveTestSupport::message(6)));
    // Read from the local table, so it is the value saved by the first round, before the server
    // changes were seen.
    const QString before = column(QStringLiteral("SELECT modseq FROM imapModSeq WHERE folder = 'INBOX'")).value(0);

    r = syncOnce(hidden);
    QVERIFY2(r.result, qPrintable(r.result.message));
    // Only Message 6 is new; the read and the expunge change existing rows.
    QCOMPARE(r.stored, 1);
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(read));
    QVERIFY(!ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(mailidOf(QStringLiteral("Message 3"))));
    // The mail expunged on the server goes to the local deleted folder and loses its mapping,
    // leaving 5 of the 6 delivered mails mapped.
    QCOMPARE(column(QStringLiteral("SELECT boxtype FROM mailInfoTable WHERE mailid = '%1'").arg(gone)), QStringList{"4"});
    QCOMPARE(uidOf(gone), QString());
    QCOMPARE(column(QStringLiteral("SELECT uid FROM imapUidMap WHERE folder = 'INBOX'")).size(), 5);
    if (resyncs) {
        const QString after = column(QStringLiteral("SELECT modseq FROM imapModSeq WHERE folder = 'INBOX'")).value(0);
        // With QRESYNC the saved mod-sequence must move forward past the changes just seen.
        QVERIFY2(after.toULongLong() > before.toULongLong(), qPrintable(before + " -> " + after));
    }
    // Read back here and deleted here again: the next round still agrees.
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).markRead(read, false));
    r = syncOnce(hidden);
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(r.stored, 0);
    QVERIFY(!ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(read));
    // Six rows stay, because the expunged mail is kept locally in the deleted folder.
    QCOMPARE(ReceiveTestSupport::rowCount(Alice), 6);
}

// The same change seen by two profiles, one resyncing with QRESYNC, one as
// with a server without CONDSTORE: the first reads only the changes.
void tst_ImapSync::qresyncReadsFewerLinesThanAFullListing()
{
    QList<QByteArray> messages;
    for (int i = 1; i <= 40; ++i)
        messages << ReceiveTestSupport::message(i);
    QVERIFY(m_servers.deliver(Alice, messages));
    Profile withQresync;
    Profile without;
    QVERIFY(withQresync.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    // The first profile keeps a mod-sequence and can resync from it later.
    QVERIFY(syncOnce().result);
    QVERIFY(without.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    // The second profile never stores one, so each of its rounds lists every mail.
    QVERIFY(syncOnce(NoModSeq).result);
    // These run in the profile without mod-sequences, the last one entered; the uid is then used
    // to flag the mail on the server.
    const QString read = mailidOf(QStringLiteral("Message 10"));
    QVERIFY(serverFlag(m_servers, uidOf(read), QStringLiteral("\\Seen")));

    qint64 full = 0;
    Outcome r = syncOnce(NoModSeq, &full);
    QVERIFY2(r.result, qPrintable(r.result.message));
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(read));
    QVERIFY(withQresync.enter(m_servers));
    qint64 changes = 0;
    r = syncOnce({}, &changes);
    QVERIFY2(r.result, qPrintable(r.result.message));
    QVERIFY(ImapMailState(getUserAccountInfo::openAccountDatabase(Alice)).isSeen(read));
    qInfo("untagged responses of a round: %lld with QRESYNC, %lld listing all 40 mails", changes, full);
    // The full listing reads a FETCH line per mail in each listed mailbox;
    // the resync one per changed mail.
    QVERIFY(full >= 40);
    // QRESYNC must read at least 30 fewer untagged responses; for example, a full round of 42
    // allows at most 12.
    QVERIFY2(changes + 30 <= full, qPrintable(QStringLiteral("%1 vs %2").arg(changes).arg(full)));
}

// A sent mail and a draft deleted in profile A while the server is out of
// reach: once it is back, both are in the server's Trash, neither in Sent
// or Drafts, and profile B's draft goes too.
void tst_ImapSync::deletedSentAndDraftReachTheServer()
{
    // Only profile A goes through the relay; B connects directly and keeps a working connection
    // throughout.
    CuttingRelay relay(QStringLiteral("127.0.0.1"), m_servers.imapPort());
    QVERIFY(relay.isListening());
    Profile a;
    Profile b;
    QVERIFY(a.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, relay.port()));
    TestProfile::setColumn(Alice, getUserAccountInfo::ServerTable, "sendport",
                           QString::number(m_servers.smtpSubmissionPort()));
    SendMailFlow::Mail mail;
    mail.sender = Alice;
    mail.to = QStringLiteral("bob@test.local");
    mail.subject = QStringLiteral("Sent then deleted");
    mail.html = QStringLiteral("<p>gone soon</p>");
    {
        SendMailFlow flow(ClientEnvironment::fromConfig());
        const OperationResult sent = flow.run(mail);
        QVERIFY2(sent, qPrintable(sent.message));
    }
    SendMailFlow::Mail draft;
    draft.sender = Alice;
    draft.to = QStringLiteral("bob@test.local");
    draft.subject = QStringLiteral("Draft then deleted");
    draft.html = QStringLiteral("<p>never sent</p>");
    const QString draftId = MailRecordTable::newMailId();
    QVERIFY(SendMailFlow::saveMailRecord(draft, draftId, false));
    Outcome r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(serverCount(m_servers, "Sent"), 1);
    QCOMPARE(serverCount(m_servers, "Drafts"), 1);
    // Trash is measured before the deletes, since the test checks growth and not a fixed count.
    const int trashBefore = serverCount(m_servers, "Trash");

    QVERIFY(b.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    // B's round brings down the draft A saved, giving one row with boxtype 2.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable WHERE boxtype IN (2, '2')")), QStringList{"1"});

    QVERIFY(a.enter(m_servers));
    relay.cutAfterServerBytes(0);
    // The one boxtype 3 row is the sent mail.
    const QString sentId = column(QStringLiteral("SELECT mailid FROM mailInfoTable WHERE boxtype IN (3, '3')")).value(0);
    QVERIFY(!sentId.isEmpty());
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Alice));
    QVERIFY(q.exec(QStringLiteral("UPDATE mailInfoTable SET boxtype = 4 WHERE mailid = '%1'").arg(sentId)));
    QVERIFY(q.exec(QStringLiteral("UPDATE mailInfoTable SET boxtype = 4 WHERE mailid = '%1'").arg(draftId)));
    r = syncOnce();
    // The round fails while the relay is cut, and the server's Sent is unchanged.
    QVERIFY(!r.result);
    QCOMPARE(serverCount(m_servers, "Sent"), 1);

    relay.relayAll();
    r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    QCOMPARE(serverCount(m_servers, "Sent"), 0);
    QCOMPARE(serverCount(m_servers, "Drafts"), 0);
    // Both mails are moved into Trash, each exactly once.
    QCOMPARE(serverCount(m_servers, "Trash"), trashBefore + 2);
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM imapPending")), QStringList{"0"});
    // Still in A's deleted folder, once each.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable WHERE boxtype IN (4, '4')")), QStringList{"2"});

    QVERIFY(b.enter(m_servers));
    r = syncOnce();
    QVERIFY2(r.result, qPrintable(r.result.message));
    // B's copy of the draft goes away once the server's Drafts is empty.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable WHERE boxtype IN (2, '2')")), QStringList{"0"});
}

// A server that gives no APPENDUID: the copy of a sent mail put into its
// Sent is found by its Message-ID, not brought down as a second mail.
void tst_ImapSync::sentCopyWithoutUidplusComesDownOnce()
{
    // Hiding UIDPLUS means no APPENDUID reply, so the uploaded copy comes back without a known
    // UID.
    const QList<QByteArray> noUidplus{"UIDPLUS"};
    Profile p;
    QVERIFY(p.enter(m_servers));
    QVERIFY(createImapAccount(m_servers, m_servers.imapPort()));
    TestProfile::setColumn(Alice, getUserAccountInfo::ServerTable, "sendport",
                           QString::number(m_servers.smtpSubmissionPort()));
    SendMailFlow::Mail mail;
    mail.sender = Alice;
    mail.to = QStringLiteral("bob@test.local");
    mail.subject = QStringLiteral("Kept once");
    mail.html = QStringLiteral("<p>one copy</p>");
    {
        SendMailFlow flow(ClientEnvironment::fromConfig());
        const OperationResult sent = flow.run(mail);
        QVERIFY2(sent, qPrintable(sent.message));
    }
    // Two rounds in a row: the first must match the copy to the local row, and the second must not
    // treat it as new.
    for (int round = 0; round < 2; ++round) {
        const Outcome r = syncOnce(noUidplus);
        QVERIFY2(r.result, qPrintable(r.result.message));
        QCOMPARE(serverCount(m_servers, "Sent"), 1);
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM mailInfoTable WHERE subject = 'Kept once'")),
                 QStringList{"1"});
    }
    // The single Sent mapping shows the copy was tied to the existing row rather than added as
    // another one.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM imapUidMap WHERE folder = 'Sent'")), QStringList{"1"});
}

QTEST_GUILESS_MAIN(tst_ImapSync)
#include "tst_ImapSync.moc"

/*
 * Runs sending end to end against live servers from the harness: mailctl sends through Postfix,
 * the receive command reads mail back, and rows in each account's mailInfoTable are checked.
 * initTestCase creates four accounts, with dave on POP3S and the rest on POP3, and clears their
 * mailboxes. It also moves alice to the submission port and stores the CA file, secure service URL
 * and TLS provider domain in the settings. Every mailctl run carries the MAILCLIENT_CONNECT_TO
 * entry prepared there. State carries from test to test, so mailboxes are cleared where exact
 * counts matter and row counts are compared before and after.
 */
#include "MailCtlProcess.h"
#include "app/ClientEnvironment.h"
#include "ReceiveTestSupport.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "TestProfile.h"

#include "accounts/SmtpTlsMemory.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "compose/SendMailFlow.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QImage>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Sending through the real Postfix of the harness and reading the mail back
// through Dovecot with both receive ways; encrypted mail with keys from the
// real secure mail service.
class tst_SendMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void plainMailReachesEveryRecipient();
    void encryptedMailOpensForToAndCc();
    void noKeyStopsBeforeAnyConnection();
    void refusedRecipientKeepsADraft();
    void continuedDraftMovesToSentUnderItsId();
    void draftSavedTwiceKeepsOneRow();
    void addressesOf_data();
    void addressesOf();
    void answerGoesOutNamedAndThreaded();

private:
    MailCtlResult mailctl(const QStringList &args);
    QSqlRecord row(const QString &account, const QString &where, const QVariant &value);
    int rows(const QString &account, int folder);
    void receive(const QString &account);

    ServerHarness m_servers;
    ServiceHarness m_service;
    TestProfile m_profile;
    QTemporaryDir m_files;
    // Built in initTestCase from the harness for the "tls.test" domain and passed to every mailctl
    // run through its environment.
    QByteArray m_connectTo;
};

namespace {

const QString Alice = "alice@test.local";
const QString Bob = "bob@test.local";
const QString Carol = "carol@test.local";
const QString Dave = "dave@tls.test";

// Returns empty bytes when the file cannot be opened, so a comparison against real content then
// fails.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the bytes it was asked to write even if opening failed, so callers compare against the
// intended content.
QByteArray writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return bytes;
}

} // namespace

void tst_SendMail::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_profile.isValid());
    for (const QString &a : {Alice, Bob, Carol, Dave}) {
        QVERIFY(ReceiveTestSupport::createAccount(a, m_servers.password(a), a == Dave ? m_servers.pop3sPort()
                                                                                      : m_servers.pop3Port()));
        QVERIFY(m_servers.clearMailbox(a));
    }
    // alice submits on the port that wants STARTTLS before AUTH.
    TestProfile::setColumn(Alice, getUserAccountInfo::ServerTable, "sendport",
                                           QString::number(m_servers.smtpSubmissionPort()));
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_service.baseUrl());
    // dave's domain is fetched the other way, over POP3S with libcurl.
    ConfigSettings::setText(ConfigSettings::TlsProviderDomainKey, "tls.test");
    m_connectTo = ReceiveTestSupport::connectPop3sEntry(m_servers, "tls.test");
}

MailCtlResult tst_SendMail::mailctl(const QStringList &args)
{
    // Each run uses the test profile and adds the connect-to entry to the child's environment.
    return MailCtlProcess::run(m_profile.path(), args, QByteArray(), {{"MAILCLIENT_CONNECT_TO", m_connectTo}});
}

QSqlRecord tst_SendMail::row(const QString &account, const QString &where, const QVariant &value)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    // Only the column name is spliced into the SQL, and the value is bound. An empty record means
    // no row matched or the query failed.
    q.prepare("SELECT * FROM mailInfoTable WHERE " + where + " = ?");
    q.addBindValue(value);
    if (!q.exec() || !q.next())
        return {};
    return q.record();
}

int tst_SendMail::rows(const QString &account, int folder)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(account));
    q.prepare("SELECT count(*) FROM mailInfoTable WHERE boxtype = ?");
    q.addBindValue(folder);
    // Gives -1 when the query fails, which keeps a failure apart from a real count of zero.
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

void tst_SendMail::receive(const QString &account)
{
    const MailCtlResult r = mailctl({"receive", account});
    // A nonzero status fails the calling test and shows the command's error output.
    QVERIFY2(r.status == 0, qPrintable(r.err));
}

void tst_SendMail::plainMailReachesEveryRecipient()
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString picture = m_files.filePath("pic.png");
    QVERIFY(image.save(picture));
    const QByteArray pictureBytes = fileBytes(picture);
    const QByteArray report = writeFile(m_files.filePath("report.txt"), "quarterly numbers\n");
    // 5000 bytes under a Chinese file name check that both a larger attachment and a non-ASCII
    // name arrive intact.
    const QByteArray chinese = writeFile(m_files.filePath("季度报告.txt"), QByteArray(5000, 'x') + "end\n");

    const QString body = "<p>Hello Bob, 你好</p><img src=\"" + picture + "\"/>";
    // Bob is To, Carol is Cc and Dave is Bcc. The HTML body refers to the picture by its local
    // path, and the same file is passed with --inline.
    const MailCtlResult sent = mailctl({"send", Alice, "--to", Bob, "--cc", Carol, "--bcc", Dave, "--subject",
                                        "Numbers 数字", "--body", body, "--html", "--inline", picture, "--attach",
                                        m_files.filePath("report.txt"), "--attach", m_files.filePath("季度报告.txt")});
    QVERIFY2(sent.status == 0, qPrintable(sent.err));
    // The submission port offered STARTTLS: later sends are held to it.
    const QString sendServer = TestProfile::column(Alice, getUserAccountInfo::ServerTable, "sendserver");
    // The STARTTLS port is remembered per send server in alice's account database.
    QCOMPARE(SmtpTlsMemory::startTlsPorts(getUserAccountInfo::openAccountDatabase(Alice), sendServer),
             QList<quint16>{m_servers.smtpSubmissionPort()});

    // Dave, though only Bcc, also receives the message.
    for (const QString &a : {Bob, Carol, Dave})
        QVERIFY2(m_servers.waitForMessages(a, 1), qPrintable(a));
    for (const QString &a : {Bob, Carol}) {
        // No file delivered to the visible recipients mentions dave, so the Bcc address is kept
        // out of the sent text.
        for (const QString &file : ServiceHarness::mailFiles(m_servers, a))
            QVERIFY2(!fileBytes(file).contains("dave"), qPrintable(a));
    }

    for (const QString &a : {Bob, Carol, Dave}) {
        receive(a);
        const QSqlRecord got = row(a, "subject", "Numbers 数字");
        QVERIFY2(!got.isEmpty(), qPrintable(a));
        QVERIFY(got.value("content").toString().contains("Hello Bob, 你好"));
        QCOMPARE(got.value("sendercomplete").toString().contains(Alice), true);
        QVERIFY(!got.value("receiver").toString().contains("dave") && !got.value("cc").toString().contains("dave"));
        QVERIFY(got.value("cc").toString().contains(Carol));
        // Attachment paths are stored in one column, separated by CRLF.
        const QStringList attachments = got.value("attachment").toString().split("\r\n", Qt::SkipEmptyParts);
        QByteArrayList contents;
        for (const QString &path : attachments)
            contents << fileBytes(path);
        QVERIFY2(contents.contains(report) && contents.contains(chinese), qPrintable(attachments.join('|')));
        QVERIFY(attachments.contains(QFileInfo(attachments.last()).filePath()));
        // At least one saved attachment keeps the Chinese name as the start of its file name.
        QVERIFY2(std::any_of(attachments.begin(), attachments.end(),
                            [](const QString &p) { return QFileInfo(p).fileName().startsWith("季度报告"); }), qPrintable(attachments.join("|")));
        // The picture travels inline and is shown from the saved copy.
        const QString content = got.value("content").toString();
        const QRegularExpression src("<img[^>]*src=\"([^\"]+)\"");
        const QRegularExpressionMatch m = src.match(content);
        QVERIFY2(m.hasMatch() && !m.captured(1).startsWith("cid:"), qPrintable(content));
        // The src is a file URL, and that file holds the same bytes as the original picture.
        QCOMPARE(fileBytes(QUrl(m.captured(1)).toLocalFile()), pictureBytes);
    }

    const QSqlRecord mine = row(Alice, "subject", "Numbers 数字");
    QVERIFY(!mine.isEmpty());
    // Sent mail is stored with boxtype 3, and a refused send leaves its draft under 2 (see
    // refusedRecipientKeepsADraft).
    QCOMPARE(mine.value("boxtype").toInt(), 3);
    QCOMPARE(mine.value("receiver").toString(), Bob);
    QCOMPARE(mine.value("cc").toString(), Carol);
    QCOMPARE(mine.value("bcc").toString(), Dave);
    QCOMPARE(mine.value("sendercomplete").toString(), Alice);
    // With no sender name set, the nick is the address itself.
    QCOMPARE(mine.value("sendernick").toString(), Alice);
    QCOMPARE(mine.value("attachmark").toString(), QString("1"));
    QCOMPARE(mine.value("isencrypt").toString(), QString("0"));
    QCOMPARE(mine.value("contenttype").toString(), QString("text/html"));
    // The generated mail id has 17 characters, the same length as the ids given in the draft
    // tests.
    QCOMPARE(mine.value("mailid").toString().size(), 17);
    QVERIFY(mine.value("size").toString().endsWith("KB"));
    // Only the two --attach files are listed, not the inline picture.
    QCOMPARE(mine.value("attachment").toString().split("\r\n").size(), 2);
}

void tst_SendMail::encryptedMailOpensForToAndCc()
{
    QString why;
    // Enrolling alice with the secure mail service must succeed before an encrypted send. On
    // failure the reason is printed.
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Alice, &why), qPrintable(why));
    for (const QString &a : {Bob, Carol})
        QVERIFY(m_servers.clearMailbox(a));
    const QByteArray attached = writeFile(m_files.filePath("plan.txt"), "secret plan\n");
    const MailCtlResult sent = mailctl({"send", Alice, "--to", Bob, "--cc", Carol, "--subject", "Secret",
                                        "--body", "Meet at noon.", "--attach", m_files.filePath("plan.txt"),
                                        "--encrypt", "--format", "written"});
    QVERIFY2(sent.status == 0, qPrintable(sent.err));
    QVERIFY(QDir(m_profile.path()).entryList({"*.tervalin"}).isEmpty());
    for (const QString &a : {Bob, Carol}) {
        QVERIFY(m_servers.waitForMessages(a, 1));
        for (const QString &file : ServiceHarness::mailFiles(m_servers, a))
            QVERIFY(!fileBytes(file).contains("Meet at noon"));
        receive(a);
        const QSqlRecord got = row(a, "subject", "Secret");
        QVERIFY2(!got.isEmpty(), qPrintable(a));
        QCOMPARE(got.value("isencrypt").toString(), QString("1"));
        QVERIFY(got.value("content").toString().contains("Meet at noon."));
        const QStringList attachments = got.value("attachment").toString().split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(fileBytes(attachments.first()), attached);
    }
    // Alice's own stored copy is also marked as encrypted.
    QCOMPARE(row(Alice, "subject", "Secret").value("isencrypt").toString(), QString("1"));
}

void tst_SendMail::noKeyStopsBeforeAnyConnection()
{
    // carol never enrolled, so the service gives her no keys.
    QTcpServer smtp;
    QVERIFY(smtp.listen(QHostAddress::LocalHost));
    TestProfile::setColumn(Carol, getUserAccountInfo::ServerTable, "sendport",
                                           QString::number(smtp.serverPort()));
    const MailCtlResult r = mailctl({"send", Carol, "--to", Bob, "--subject", "No key", "--body", "x", "--encrypt", "--format", "written"});
    // The send exits with status 1, and its error output names the missing key pair.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("no key pair"), qPrintable(r.err));
    // A timeout of 0 returns at once. No connection and none pending means the send stopped before
    // reaching SMTP.
    QVERIFY(!smtp.waitForNewConnection(0));
    QVERIFY(!smtp.hasPendingConnections());
    QVERIFY(QDir(m_profile.path()).entryList({"*.tervalin"}).isEmpty());
}

void tst_SendMail::refusedRecipientKeepsADraft()
{
    // Drafts and sent rows are counted before the send, and the unknown recipient makes it fail.
    const int drafts = rows(Alice, 2);
    const int sent = rows(Alice, 3);
    const MailCtlResult r = mailctl({"send", Alice, "--to", "nobody@test.local", "--subject", "Refused",
                                     "--body", "lost?"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("drafts"), qPrintable(r.err));
    // The failed send adds exactly one draft and no sent row.
    QCOMPARE(rows(Alice, 2), drafts + 1);
    QCOMPARE(rows(Alice, 3), sent);
    QCOMPARE(row(Alice, "subject", "Refused").value("boxtype").toInt(), 2);
}

void tst_SendMail::continuedDraftMovesToSentUnderItsId()
{
    SendMailFlow::Mail draft;
    draft.sender = Alice;
    draft.to = "nobody@test.local";
    draft.subject = "Continued";
    draft.html = "<p>first</p>";
    const QString id = "20240101120000001";
    QVERIFY(SendMailFlow::saveMailRecord(draft, id, false));
    // Setting draftMailId makes each later run continue the draft saved under id.
    draft.draftMailId = id;

    const int before = rows(Alice, 2) + rows(Alice, 3);
    SendMailFlow failing(ClientEnvironment::fromConfig());
    QSignalSpy dropped(&failing, &SendMailFlow::signalDeleteCurrentRecord);
    // The first run fails on the refused recipient. Row totals stay the same and no
    // delete-current-record signal is sent.
    QVERIFY(!failing.run(draft));
    QCOMPARE(failing.outcome(), SendMailFlow::SendFailed);
    QCOMPARE(rows(Alice, 2) + rows(Alice, 3), before);
    QCOMPARE(dropped.size(), 0);

    QVERIFY(m_servers.clearMailbox(Bob));
    draft.to = Bob;
    draft.html = "<p>second</p>";
    SendMailFlow flow(ClientEnvironment::fromConfig());
    QSignalSpy moved(&flow, &SendMailFlow::signalDeleteCurrentRecord);
    // The second run succeeds and keeps the draft's id as its mail id. It emits the delete signal
    // once and moves that same row to boxtype 3 with the new content, so the row total is
    // unchanged.
    const OperationResult r = flow.run(draft);
    QVERIFY2(r, qPrintable(r.message));
    QCOMPARE(flow.mailId(), id);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(rows(Alice, 2) + rows(Alice, 3), before);
    const QSqlRecord stored = row(Alice, "mailid", id);
    QCOMPARE(stored.value("boxtype").toInt(), 3);
    QCOMPARE(stored.value("content").toString(), QString("<p>second</p>"));
    QVERIFY(m_servers.waitForMessages(Bob, 1));
}

void tst_SendMail::draftSavedTwiceKeepsOneRow()
{
    SendMailFlow::Mail draft;
    draft.sender = Alice;
    draft.to = Bob;
    draft.subject = "one";
    const QString id = "20240101120000002";
    QVERIFY(SendMailFlow::saveMailRecord(draft, id, false));
    const int before = rows(Alice, 2);
    draft.subject = "two";
    draft.html = "<b>later</b>";
    // Saving again under the same id updates the row in place: the count stays and subject and
    // content take the new values.
    QVERIFY(SendMailFlow::saveMailRecord(draft, id, false));
    QCOMPARE(rows(Alice, 2), before);
    QCOMPARE(row(Alice, "mailid", id).value("subject").toString(), QString("two"));
    QCOMPARE(row(Alice, "mailid", id).value("content").toString(), QString("<b>later</b>"));
}

void tst_SendMail::addressesOf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    // A comma inside a quoted name does not split the entry.
    QTest::newRow("quoted name with a comma") << "\"Liu, Alice\" <alice@x.org>" << QStringList{"alice@x.org"};
    QTest::newRow("mixed separators") << "\"Liu, Alice\" <alice@x.org>, bob@x.org;Carol <carol@x.org>"
                                      << QStringList{"alice@x.org", "bob@x.org", "carol@x.org"};
    // Blank entries between separators are dropped.
    QTest::newRow("empty entries") << " ; a@x.org;;, " << QStringList{"a@x.org"};
    // A parenthesized comment after the address yields no address of its own.
    QTest::newRow("comment name") << "a@x.org (Wang, Li)" << QStringList{"a@x.org"};
    QTest::newRow("line end ends an entry") << "a@x.org\r\nb@x.org" << QStringList{"a@x.org", "b@x.org"};
    QTest::newRow("nothing") << "" << QStringList{};
}

void tst_SendMail::addressesOf()
{
    QFETCH(QString, text);
    QTEST(SendMailFlow::addressesOf(text), "addresses");
}

// An answer through the real Postfix: the stored sender "Liu, Bob" is one
// recipient, From carries the sender name set for the account, and the
// headers other clients thread and date by are there.
void tst_SendMail::answerGoesOutNamedAndThreaded()
{
    getUserAccountInfo accounts;
    // The sender name is cleared right after the run, before any check, so a failing check cannot
    // leave it set for later tests.
    TestProfile::setColumn(Alice, getUserAccountInfo::SettingsTable, "sendername", "Alice Liu");
    QVERIFY(m_servers.clearMailbox(Bob));
    SendMailFlow::Mail mail;
    mail.sender = Alice;
    mail.to = "\"Liu, Bob\" <" + Bob + ">";
    mail.subject = "Threaded answer";
    mail.html = "<p>answer</p>";
    mail.inReplyTo = "orig-1@x.org";
    // The references mix bracketed, bare, space-holding and multi-line ids. Only the first two
    // reach the header, each in angle brackets.
    mail.references = {"<root@x.org>", "orig-1@x.org", "bad id@x.org", "<evil@x.org>\r\nBcc: eve@x.org"};
    SendMailFlow flow(ClientEnvironment::fromConfig());
    const OperationResult r = flow.run(mail);
    TestProfile::setColumn(Alice, getUserAccountInfo::SettingsTable, "sendername", QString());
    QVERIFY2(r, qPrintable(r.message));
    QCOMPARE(flow.outcome(), SendMailFlow::Sent);
    QVERIFY(m_servers.waitForMessages(Bob, 1));
    const QStringList files = ServiceHarness::mailFiles(m_servers, Bob);
    QCOMPARE(files.size(), 1);
    const QByteArray text = fileBytes(files.first());
    // The header block ends at the first blank line, written with either CRLF or bare LF in the
    // stored file.
    const QByteArray head = text.left(text.indexOf("\r\n\r\n") >= 0 ? text.indexOf("\r\n\r\n") : text.indexOf("\n\n"));
    // Folded continuation lines are joined so each header can be matched on a single line.
    const QString unfolded = QString::fromLatin1(head).replace(QRegularExpression("\r?\n[ \t]+"), " ");
    auto header = [&unfolded](const QString &name) {
        const QRegularExpression re("^" + name + ": (.*)$", QRegularExpression::MultilineOption);
        return re.match(unfolded).captured(1).trimmed();
    };
    QCOMPARE(header("From"), QString("Alice Liu <alice@test.local>"));
    // The bare in-reply-to id is written inside angle brackets.
    QCOMPARE(header("In-Reply-To"), QString("<orig-1@x.org>"));
    QCOMPARE(header("References"), QString("<root@x.org> <orig-1@x.org>"));
    QVERIFY(!unfolded.contains("eve@x.org"));
    QVERIFY2(QDateTime::fromString(header("Date"), Qt::RFC2822Date).isValid(), qPrintable(header("Date")));
    // The Message-ID is one bracketed id in the sender's domain.
    QVERIFY(QRegularExpression("^<[^<>@\\s]+@test\\.local>$").match(header("Message-ID")).hasMatch());
}

QTEST_GUILESS_MAIN(tst_SendMail)
#include "tst_SendMail.moc"

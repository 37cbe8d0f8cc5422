// Importing and exporting mail files through mailctl: mbox files written
// by other programs (Python's mailbox module, formail) import whole, a
// broken file is named while the rest goes in, a second import finds only
// duplicates, and a folder received from the harness's Dovecot, exported
// and imported into another account, lists the same mails with the same
// attachment bytes.
#include "ReceiveTestSupport.h"

#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "retrieval/ReceiveRun.h"
#include "support/MailCtlProcess.h"
#include "support/ServerHarness.h"
#include "support/TestProfile.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

using namespace ReceiveTestSupport;

namespace {

// Bob receives from the harness, Carol is the import target added in init before each test, and
// Dora is added only in otherWritersImportWhole.
const QString Bob = QStringLiteral("bob@test.local");
const QString Carol = QStringLiteral("carol@test.local");
const QString Dora = QStringLiteral("dora@test.local");

// Mails that test what a file format can break: a body line starting
// "From " (and one already quoted), 8-bit text in the subject, a binary
// attachment with every byte value, and no Message-ID.
QList<QByteArray> sampleMails()
{
    // All 256 byte values, base64-encoded below, so any byte a format mangles shows up in
    // listing's hex dump of the attachment.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    return {
        "From: Ann <ann@test.local>\r\nTo: bob@test.local\r\nSubject: From lines\r\n"
        "Date: Mon, 3 Jun 2024 10:00:00 +0200\r\nMessage-ID: <from-lines@test.local>\r\n\r\n"
        "first\r\nFrom the start of a line\r\n>From quoted already\r\n\r\nFrom after a blank line\r\n",
        "From: =?UTF-8?B?5byg5LiJ?= <zhang@test.local>\r\nTo: bob@test.local\r\n"
        "Subject: =?UTF-8?B?5Lya6K6u6YCa55+l?=\r\nDate: Tue, 4 Jun 2024 11:30:00 +0800\r\n"
        "Message-ID: <chinese@test.local>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xe4\xbc\x9a\xe8\xae\xae\xe9\x80\x9a\xe7\x9f\xa5\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"bytes.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"bytes.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + everyByte.toBase64() + "\r\n--b1--\r\n",
        "From: Carl <carl@test.local>\r\nTo: bob@test.local\r\nSubject: no id\r\n"
        "Date: Wed, 5 Jun 2024 09:15:00 +0000\r\n\r\nplain\r\n",
    };
}

// Sender, subject, date of each mail of the folder, sorted, with the bytes
// of its attachments.
QStringList listing(const QString &address, const QString &folder = QStringLiteral("0"))
{
    // Each row is joined as sender|subject|date|attachment. Boxtype "0" is the inbox and "3" is
    // the folder that mailctl calls "sent", as the tests' pairs of imports and listings show.
    const QStringList rows = column(address, QStringLiteral("SELECT sendercomplete || '|' || subject || '|' || date || '|' "
                                                            "|| attachment FROM mailInfoTable WHERE boxtype = '%1'")
                                                 .arg(folder));
    QStringList out;
    for (const QString &row : rows) {
        QStringList fields = row.split(QLatin1Char('|'));
        QStringList files;
        // The attachment field holds paths separated by runs of CR or LF. Each file is replaced by
        // its bytes in hex, so a file holding 00 01 gives "0001", or by "missing" if it cannot be
        // opened; listings therefore compare contents rather than paths.
        for (const QString &path : fields.takeLast().split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
            QFile file(path);
            files << (file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex()) : QStringLiteral("missing"));
        }
        out << (fields + files).join(QLatin1Char('|'));
    }
    // Sorting lets two listings be compared whatever order the mails were stored in.
    out.sort();
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent directories are made first; the result is true only if the file opened and every byte
    // was written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_MailImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void otherWritersImportWhole_data();
    void otherWritersImportWhole();
    void brokenFileNamedRestImported();
    void exportedFolderImportsTheSame_data();
    void exportedFolderImportsTheSame();
    void redecodeRebuildsFromOriginal();

private:
    MailCtlResult mailctl(const QStringList &args);

    TestProfile m_profile;
    ServerHarness m_servers;
};

void tst_MailImport::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
}

void tst_MailImport::init()
{
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_servers.caFile());
    // Originals stay on, so received mails get rows in mailOriginal, which the export and redecode
    // tests then delete from.
    ConfigSettings::setFlag(ConfigSettings::OriginalsOffKey, false);
    QVERIFY(m_servers.clearMailbox(Bob));
    QVERIFY(m_profile.addAccount(Carol));
}

void tst_MailImport::cleanup()
{
    for (const QString &a : {Bob, Carol, Dora})
        removeAccount(a);
}

MailCtlResult tst_MailImport::mailctl(const QStringList &args)
{
    return MailCtlProcess::run(m_profile.path(), args);
}

void tst_MailImport::otherWritersImportWhole_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("perMessage");
    // Python's mailbox module quotes "From " lines (mboxo) and separates
    // with an empty line; formail, run once per message, does the same.
    QTest::newRow("python mailbox")
        << "/usr/bin/python3"
        << QStringList{"-c", "import mailbox, sys\nbox = mailbox.mbox(sys.argv[1])\n"
                              "for p in sys.argv[2:]:\n    box.add(open(p, 'rb').read())\nbox.flush()\n"}
        << false;
    // formail gets each .eml on stdin, and its output is appended to the mbox, one run per
    // message.
    QTest::newRow("formail") << "formail" << QStringList{} << true;
}

void tst_MailImport::otherWritersImportWhole()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, perMessage);
    const QList<QByteArray> mails = sampleMails();
    // The mbox is named after the data row, so the two rows write separate files.
    const QString mbox = m_profile.filePath(QStringLiteral("other/%1.mbox").arg(QTest::currentDataTag()));
    QStringList files;
    for (int i = 0; i < mails.size(); ++i) {
        files << m_profile.filePath(QStringLiteral("other/%1.eml").arg(i));
        QVERIFY(writeFile(files.last(), mails.at(i)));
    }
    // The mbox starts as an empty file: the per-message runs append to it and the script opens it.
    QVERIFY(writeFile(mbox, QByteArray()));
    if (perMessage) {
        for (const QString &file : files) {
            QProcess p;
            p.setStandardInputFile(file);
            p.setStandardOutputFile(mbox, QIODevice::Append);
            p.start(program, arguments);
            // Each run must exit with code 0; the program name is printed if one does not.
            QVERIFY2(p.waitForFinished() && p.exitCode() == 0, qPrintable(program));
        }
    } else {
        QProcess p;
        p.start(program, arguments + QStringList{mbox} + files);
        QVERIFY2(p.waitForFinished() && p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // The last line counts imported, duplicate and broken messages; all three must import.
    MailCtlResult r = mailctl({"import", Carol, "--folder", "inbox", mbox});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(r.out.trimmed().split(QLatin1Char('\n')).last(),
             QStringLiteral("imported 3, duplicates skipped 0, broken 0"));
    QCOMPARE(listing(Carol).size(), 3);
    // The same mails, imported one by one as .eml files into another
    // account, list the same: nothing of them was lost in the mbox.
    QVERIFY(m_profile.addAccount(Dora));
    // The folder "sent" is stored as boxtype "3", the folder listed for Dora below.
    r = mailctl(QStringList{"import", Dora, "--folder", "sent"} + files);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(listing(Carol), listing(Dora, QStringLiteral("3")));
    // Their quoting undone: mboxo cannot tell a quoted ">From " from one
    // the mail had, so that line alone loses its ">".
    const QString body =
        column(Carol, QStringLiteral("SELECT content FROM mailInfoTable WHERE subject = 'From lines' AND boxtype = '0'")).value(0);
    // Bodies are stored with ">" written as "&gt;", so a quote left on one of these lines would
    // appear as "&gt;" right before it.
    for (const char *line : {"From the start of a line", "From after a blank line"}) {
        QVERIFY2(body.contains(QLatin1String(line)), qPrintable(body));
        QVERIFY2(!body.contains(QLatin1String("&gt;") + QLatin1String(line)), qPrintable(body));
    }

    // Without --folder, a second import of the same file finds all three mails already present and
    // imports none.
    r = mailctl({"import", Carol, mbox});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out.trimmed().split(QLatin1Char('\n')).last(),
             QStringLiteral("imported 0, duplicates skipped 3, broken 0"));
}

void tst_MailImport::brokenFileNamedRestImported()
{
    // Inputs of every kind: a single .eml, bytes that are not a mail, a path that does not exist,
    // a Maildir, and an mbox whose middle message is broken.
    const QList<QByteArray> mails = sampleMails();
    const QString first = m_profile.filePath(QStringLiteral("in/first.eml"));
    const QString garbage = m_profile.filePath(QStringLiteral("in/garbage.eml"));
    const QString missing = m_profile.filePath(QStringLiteral("in/missing.eml"));
    const QString maildir = m_profile.filePath(QStringLiteral("in/Maildir"));
    const QString mbox = m_profile.filePath(QStringLiteral("in/half.mbox"));
    QVERIFY(writeFile(first, mails.at(0)));
    // The length is passed because the bytes contain NULs, which would otherwise end the array at
    // the first zero.
    QVERIFY(writeFile(garbage, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    // Maildir mails sit in cur, with a flag suffix after the colon, and in new; the one in tmp
    // must stay out, since "Message 3" is absent from the subjects below.
    QVERIFY(writeFile(maildir + "/cur/1.host:2,S", mails.at(1)));
    QVERIFY(writeFile(maildir + "/new/2.host", mails.at(2)));
    QVERIFY(writeFile(maildir + "/tmp/3.host", message(3)));
    // An mbox with one message that is not a mail between two that are.
    QVERIFY(writeFile(mbox, "From a@b Thu Jan  1 00:00:00 2025\n" + message(4) + "\nFrom a@b Thu Jan  1 00:00:00 2025\n"
                                + "\x01\x02 not a header\n\nFrom a@b Thu Jan  1 00:00:00 2025\n" + message(5)));

    const MailCtlResult r = mailctl({"import", Carol, first, garbage, missing, maildir, mbox});
    // Any broken input makes the exit status 1, while the good inputs are still imported.
    QCOMPARE(r.status, 1);
    const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
    // Five imported: the .eml, the two Maildir mails, and mbox messages 1 and 3. Three broken: the
    // garbage file, the missing path and mbox message 2.
    QCOMPARE(lines.last(), QStringLiteral("imported 5, duplicates skipped 0, broken 3"));
    QVERIFY2(lines.contains(QStringLiteral("broken: ") + garbage), qPrintable(r.out));
    QVERIFY2(lines.contains(QStringLiteral("broken: ") + missing), qPrintable(r.out));
    QVERIFY2(lines.contains(QStringLiteral("broken: %1 (message 2)").arg(mbox)), qPrintable(r.out));
    QStringList subjects = column(Carol, QStringLiteral("SELECT subject FROM mailInfoTable"));
    subjects.sort();
    // Each subject appears once; the Maildir mail from cur contributes the decoded subject of the
    // second sample.
    QCOMPARE(subjects, (QStringList{"From lines", "Message 4", "Message 5", "no id", QStringLiteral("会议通知")}));
}

void tst_MailImport::exportedFolderImportsTheSame_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("withoutOriginal");
    // --mbox writes one file and --dir one .eml per mail; the withoutOriginal row removes one
    // stored original before the export.
    QTest::newRow("mbox") << "--mbox" << false;
    QTest::newRow("eml folder") << "--dir" << false;
    // Put together from its stored parts: the same list all the same.
    QTest::newRow("mbox, the attachment's mail without original") << "--mbox" << true;
}

void tst_MailImport::exportedFolderImportsTheSame()
{
    QFETCH(QString, format);
    QFETCH(bool, withoutOriginal);
    QVERIFY(createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    // Three sample mails plus two numbered ones give five inbox rows after receiving.
    QVERIFY(m_servers.deliver(Bob, sampleMails() + QList<QByteArray>{message(1), message(2)}));
    MailCtlResult r = mailctl({"receive", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList received = listing(Bob);
    QCOMPARE(received.size(), 5);
    if (withoutOriginal) {
        QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Bob);
        QSqlQuery q(db);
        // Exactly one original is removed, that of the second sample's mail, the one with the
        // attachment.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM mailOriginal WHERE mailid IN "
                                      "(SELECT mailid FROM mailInfoTable WHERE subject = '会议通知')")));
        QCOMPARE(q.numRowsAffected(), 1);
        db.close();
    }

    QVERIFY(QDir().mkpath(m_profile.filePath(QStringLiteral("export"))));
    const QString target = m_profile.filePath(QStringLiteral("export/%1").arg(QTest::currentDataTag()));
    r = mailctl({"export", Bob, "--folder", "inbox", format, target});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Export prints only the number of mails it wrote.
    QCOMPARE(r.out.trimmed(), QStringLiteral("5"));
    // Imported without --folder, the mails land in Carol's inbox, boxtype "0", which is what
    // listing() reads by default.
    r = mailctl({"import", Carol, target});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(r.out.trimmed().split(QLatin1Char('\n')).last(),
             QStringLiteral("imported 5, duplicates skipped 0, broken 0"));
    // Same senders, subjects, dates and attachment bytes as received, including the mail that lost
    // its original.
    QCOMPARE(listing(Carol), received);
    if (withoutOriginal)
        return;
    // The bodies too: mboxrd keeps every ">From " line as it was.
    const QString bodies = QStringLiteral("SELECT content FROM mailInfoTable ORDER BY subject");
    // Bodies are compared in subject order. The line that was already quoted must keep its "&gt;",
    // since mboxrd adds one ">" on export and removes one on import.
    QCOMPARE(column(Carol, bodies), column(Bob, bodies));
    QVERIFY(column(Carol, bodies).join(QString()).contains(QStringLiteral("&gt;From quoted already")));
}

void tst_MailImport::redecodeRebuildsFromOriginal()
{
    QVERIFY(createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    QVERIFY(m_servers.deliver(Bob, sampleMails()));
    MailCtlResult r = mailctl({"receive", Bob});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList received = listing(Bob);
    QCOMPARE(received.size(), 3);
    // Ids of the attachment mail and of the mail without a Message-ID, whose records are damaged
    // below.
    const QString chinese = column(Bob, "SELECT mailid FROM mailInfoTable WHERE subject = '会议通知'").value(0);
    const QString noId = column(Bob, "SELECT mailid FROM mailInfoTable WHERE subject = 'no id'").value(0);
    QVERIFY(!chinese.isEmpty() && !noId.isEmpty());

    // What an older decoder might have left: a garbled subject and body,
    // and an attachment file of its own; the user moved the mail and
    // answered it. One mail has no original at all.
    const QString oldFile = m_profile.filePath("Download/old-decoder.bin");
    QVERIFY(writeFile(oldFile, "old"));
    {
        QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Bob);
        QSqlQuery q(db);
        // Boxtype "3" and the quick reply stand for the user's moving and answering, which
        // re-decoding must keep while it replaces subject, body and attachment.
        QVERIFY(q.prepare("UPDATE mailInfoTable SET subject = 'Ã¤Â¼', content = '', attachment = ?, boxtype = '3', "
                          "quickreplycontent = 'thanks' WHERE mailid = ?"));
        q.addBindValue(oldFile);
        q.addBindValue(chinese);
        QVERIFY(q.exec());
        // The mail without a Message-ID loses its original and gets a new subject, which must
        // survive because there is nothing to rebuild it from.
        QVERIFY(q.prepare("DELETE FROM mailOriginal WHERE mailid = ?"));
        q.addBindValue(noId);
        QVERIFY(q.exec());
        QVERIFY(q.prepare("UPDATE mailInfoTable SET subject = 'kept as it is' WHERE mailid = ?"));
        q.addBindValue(noId);
        QVERIFY(q.exec());
        db.close();
    }

    r = mailctl({"redecode", Bob, "--all"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // The two mails that still have originals are rebuilt; the one whose original was deleted is
    // counted apart, not as failed.
    QCOMPARE(r.out.trimmed().split(QLatin1Char('\n')).last(), QStringLiteral("re-decoded 2, without original 1, failed 0"));
    // The old attachment file is removed once its mail is rebuilt.
    QVERIFY(!QFile::exists(oldFile));
    const QStringList state = column(Bob, QStringLiteral("SELECT boxtype || '|' || quickreplycontent || '|' || "
                                                         "(content LIKE '%会议通知%') FROM mailInfoTable WHERE mailid = '%1'")
                                              .arg(chinese));
    // "3|thanks|1": folder and quick reply kept, and the body again holds the subject's text.
    QCOMPARE(state, QStringList{"3|thanks|1"});
    // The rebuilt mail now sits in folder "3", so both folders are joined before comparing with
    // the listing taken after receiving.
    QStringList now = listing(Bob) + listing(Bob, "3");
    now.sort();
    QStringList expected = received;
    // Only the renamed mail differs from what was received.
    expected.replaceInStrings(QStringLiteral("no id|"), QStringLiteral("kept as it is|"));
    expected.sort();
    QCOMPARE(now, expected);
    // Found by the body search: the index followed the new body.
    r = mailctl({"list", Bob, "--folder", "sent", "--body", "会议通"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(chinese), qPrintable(r.out));

    // An unknown id gives status 1 and a "failed:" line naming it.
    r = mailctl({"redecode", Bob, "no-such-mail"});
    QCOMPARE(r.status, 1);
    QVERIFY(r.out.contains(QStringLiteral("failed: no-such-mail")));
}

QTEST_GUILESS_MAIN(tst_MailImport)
#include "tst_MailImport.moc"

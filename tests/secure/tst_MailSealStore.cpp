/*
 * Drives MailSealStore against a real profile on disk. Each test gets a fresh profile with one
 * account, one locked mail row, an attachment and an inline picture in the mail's folder, a search
 * index and a kept original. It then seals, opens, unseals, deletes or kills a helper process
 * mid-operation, and checks both the database fields and the raw bytes of every profile file. The
 * marker string runs through the subject, body, quick reply, file name, file contents and
 * original, so a raw byte search for it finds any plain copy left behind. Seal takes the public
 * key; open and unseal take the private key.
 */
#include "TestProfile.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailOriginalStore.h"
#include "secure/MailSeal.h"
#include "secure/MailSealStore.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

// A locked mail leaves nothing readable on disk: every file of the profile,
// read as raw bytes (database, its log, the download folder), lacks the
// mail's words while it is sealed, and has them back after unsealing. A
// process killed at any step leaves every mail whole.
class tst_MailSealStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void sealedMailLeavesNoTraceOnDisk();
    void wrongKeyOpensNothing();
    void deletedForGoodTakesItsSeal();
    void killedRunLeavesTheMailWhole_data();
    void killedRunLeavesTheMailWhole();

private:
    // Profile files whose raw bytes contain `needle` (links to the built
    // assets are not the profile's own and are skipped).
    QStringList filesContaining(const QByteArray &needle) const;
    // Fetched anew on each use rather than held in a member; the killed-run test closes the
    // account's connection before the helper runs and keeps calling db() afterwards.
    QSqlDatabase db() const { return getUserAccountInfo::openAccountDatabase(Account); }
    QString field(const QString &column) const;

    std::unique_ptr<TestProfile> m_profile;
    QByteArray m_private;
    QByteArray m_public;

    static inline const QString Account = QStringLiteral("seal@test.local");
    static inline const QString MailId = QStringLiteral("20240501100000123");
    // Searched for as raw bytes; it is placed in the subject, body, quick reply, attachment name
    // and text, picture bytes and the kept original.
    static inline const QByteArray Marker = "zq-marker-7Q2X";
    static inline const QString Sender = QStringLiteral("sender@test.local");
    // The raw original message: it must be gone from the store while sealed and come back byte for
    // byte after unsealing.
    static inline const QByteArray Original = "Subject: figures " + Marker + "\r\n\r\nbody " + Marker + "\r\n";
};

QString tst_MailSealStore::field(const QString &column) const
{
    QSqlQuery q(db());
    // Only the mail id is bound; the column name is spliced into the SQL text, and every caller
    // passes a fixed column name.
    q.prepare(QStringLiteral("SELECT %1 FROM mailInfoTable WHERE mailid = ?").arg(column));
    q.addBindValue(MailId);
    // "<no row>" tells a missing row apart from an emptied field: a sealed subject reads as an
    // empty string.
    return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
}

QStringList tst_MailSealStore::filesContaining(const QByteArray &needle) const
{
    QStringList found;
    // Hidden files are included; symbolic links are skipped, as the class comment requires.
    QDirIterator it(m_profile->path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Each whole file is read into memory; a file that cannot be opened is simply not
        // reported.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << QDir(m_profile->path()).relativeFilePath(file.fileName());
    }
    return found;
}

void tst_MailSealStore::init()
{
    // A new profile for every test, so a seal left by one test never reaches the next.
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    QVERIFY(m_profile->addAccount(Account));
    // One key pair per test: m_public seals and m_private opens or unseals.
    QVERIFY(MailSeal::generateKeyPair(&m_private, &m_public));

    const QString folder = AttachmentStore::mailFolder(MailId);
    QVERIFY(QDir().mkpath(folder));
    // The marker is put in the file name too, so sealing must hide the attachment's name as well
    // as its bytes.
    QFile attachment(folder + QStringLiteral("/report ") + QString::fromLatin1(Marker) + QStringLiteral(".txt"));
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write("quarterly figures " + Marker + "\n");
    attachment.close();
    QFile picture(folder + QStringLiteral("/inline.png"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("\x89PNG fake picture " + Marker);
    picture.close();

    QSqlQuery q(db());
    // Seven values are bound in order: mail id, subject, receiver, content, attachment path,
    // sender and quick reply; the other columns are literals, among them islock set to 1.
    q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
              " content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname,"
              " quickreplycontent) VALUES (?, 1, 'Sender', ?, '2024-05-01(Wed) 10:00:00', '2KB', 1, ?, ?, ?,"
              " 'text/html', ?, 1, 1, 0, 'k.tervalin', ?)");
    for (const QVariant &v : QVariantList{MailId, QStringLiteral("主题 ") + QString::fromLatin1(Marker), Account,
                                          QStringLiteral("<p>body ") + QString::fromLatin1(Marker)
                                              + QStringLiteral(" <img src=\"inline.png\"></p>"),
                                          QFileInfo(attachment).absoluteFilePath() + QStringLiteral("\r\n"), Sender,
                                          QStringLiteral("thanks ") + QString::fromLatin1(Marker)})
        q.addBindValue(v);
    QVERIFY(q.exec());
    // The index is built after the insert, so the subject is searchable before sealing; sealing
    // must take that away.
    QVERIFY(MailRecordTable::ensureSearchIndex(db()));
    QVERIFY(MailOriginalStore::put(db(), MailId, Original));
}

void tst_MailSealStore::cleanup()
{
    m_profile.reset();
}

void tst_MailSealStore::sealedMailLeavesNoTraceOnDisk()
{
    const QString subject = field("subject");
    const QString content = field("content");
    // Precondition: the marker must be found before sealing, otherwise an empty result after
    // sealing would prove nothing.
    QVERIFY(!filesContaining(Marker).isEmpty());

    QString problem;
    QVERIFY2(MailSealStore::seal(db(), MailId, m_public, &problem), qPrintable(problem));
    // Scrub runs before the scan, which expects no plain copy anywhere once both calls have been
    // made.
    MailSealStore::scrub(db());
    QCOMPARE(filesContaining(Marker), QStringList());
    // Confirms the database or its log is on disk, so the empty scan really covered database
    // bytes.
    QVERIFY(QDir(m_profile->path()).exists(QStringLiteral("Accounts/%1/AccountDB-wal").arg(Account))
            || QDir(m_profile->path()).exists(QStringLiteral("Accounts/%1/AccountDB").arg(Account)));
    // VACUUM rewrites the database file; the marker must not come back from old pages.
    QSqlQuery(db()).exec(QStringLiteral("VACUUM"));
    QCOMPARE(filesContaining(Marker), QStringList());
    // The list still shows who sent it and when, and finds it by sender,
    // but no longer by its subject.
    QCOMPARE(field("sendercomplete"), Sender);
    QCOMPARE(field("date"), QStringLiteral("2024-05-01(Wed) 10:00:00"));
    QCOMPARE(field("islock"), QStringLiteral("1"));
    MailRecordTable::Search bySender;
    bySender.quick = Sender;
    // The sealed mail is still listed in the encrypted box when searched by sender.
    QSqlQuery listed = MailRecordTable::selectMails(db(), MailRecordTable::EncryptedBox, bySender);
    QVERIFY(listed.next());
    MailRecordTable::Search bySubject;
    bySubject.quick = QString::fromLatin1(Marker);
    QVERIFY(!MailRecordTable::selectMails(db(), MailRecordTable::EncryptedBox, bySubject).next());
    QVERIFY(MailSealStore::isSealed(db(), MailId));
    // The kept original would give it all back.
    QVERIFY(!MailOriginalStore::get(db(), MailId).has_value());

    MailSealStore::Opened opened;
    // Opening decrypts into memory only: the scan that follows still finds no marker on disk.
    QVERIFY2(MailSealStore::open(db(), MailId, m_private, &opened, &problem), qPrintable(problem));
    QCOMPARE(opened.subject, subject);
    QCOMPARE(opened.content, content);
    // Two files: the attachment and the inline picture.
    QCOMPARE(opened.files.size(), 2);
    QCOMPARE(filesContaining(Marker), QStringList());

    // Unsealing must restore the row fields, the quick reply, the kept original, the attachment
    // bytes and the subject search.
    QVERIFY2(MailSealStore::unseal(db(), MailId, m_private, &problem), qPrintable(problem));
    QCOMPARE(field("subject"), subject);
    QCOMPARE(field("content"), content);
    QVERIFY(field("quickreplycontent").endsWith(QString::fromLatin1(Marker)));
    QVERIFY(!MailSealStore::isSealed(db(), MailId));
    QCOMPARE(MailOriginalStore::get(db(), MailId).value_or("<none>"), Original);
    const QString folder = AttachmentStore::mailFolder(MailId);
    QFile attachment(folder + QStringLiteral("/report ") + QString::fromLatin1(Marker) + QStringLiteral(".txt"));
    QVERIFY(attachment.open(QIODevice::ReadOnly));
    QCOMPARE(attachment.readAll(), "quarterly figures " + Marker + "\n");
    QVERIFY(MailRecordTable::selectMails(db(), MailRecordTable::EncryptedBox, bySubject).next());
}

void tst_MailSealStore::deletedForGoodTakesItsSeal()
{
    QString problem;
    QVERIFY2(MailSealStore::seal(db(), MailId, m_public, &problem), qPrintable(problem));
    // The mail is first moved to deleted, then deleted for good.
    QVERIFY(MailRecordTable::moveToDeleted(db(), {MailId}));
    QVERIFY(MailRecordTable::deleteForGood(db(), {MailId}));
    QVERIFY(!MailSealStore::isSealed(db(), MailId));
    QSqlQuery left(db());
    // Every row of the seal table must be gone, not only this mail's seal.
    QVERIFY(left.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(MailSealStore::TableName))));
    QVERIFY(left.next());
    QCOMPARE(left.value(0).toInt(), 0);
}

void tst_MailSealStore::wrongKeyOpensNothing()
{
    QString problem;
    QVERIFY(MailSealStore::seal(db(), MailId, m_public, &problem));
    QByteArray otherPrivate, otherPublic;
    QVERIFY(MailSeal::generateKeyPair(&otherPrivate, &otherPublic));
    MailSealStore::Opened opened;
    // A wrong private key is refused by both open and unseal, and neither changes anything: the
    // mail stays sealed and its subject stays empty.
    QVERIFY(!MailSealStore::open(db(), MailId, otherPrivate, &opened, &problem));
    QVERIFY(!MailSealStore::unseal(db(), MailId, otherPrivate, &problem));
    QVERIFY(MailSealStore::isSealed(db(), MailId));
    QCOMPARE(field("subject"), QString());
}

void tst_MailSealStore::killedRunLeavesTheMailWhole_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("sealedAfter");
    // "step" names the point where the helper process kills itself; "sealedAfter" is the state
    // recover must settle on.
    QTest::newRow("seal: sealed copy committed, plain files still there") << "seal" << "sealed-committed" << true;
    QTest::newRow("seal: files removed") << "seal" << "files-removed" << true;
    QTest::newRow("unseal: files written, row not yet restored") << "unseal" << "files-restored" << true;
    // Control row: an empty step lets the unseal run to the end, which must leave the mail plain.
    QTest::newRow("unseal: not killed") << "unseal" << "" << false;
}

void tst_MailSealStore::killedRunLeavesTheMailWhole()
{
    QFETCH(QString, operation);
    QFETCH(QString, step);
    QFETCH(bool, sealedAfter);
    const QString subject = field("subject");
    QString problem;
    // Unseal rows seal the mail in this process first; seal rows start from the plain mail made by
    // init.
    if (operation == "unseal")
        QVERIFY(MailSealStore::seal(db(), MailId, m_public, &problem));
    // The connection is closed so the helper works on the database alone; db() opens it again
    // afterwards.
    QSqlDatabase::database(Account).close();

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The helper reads this variable to know at which step to crash.
    env.insert(QString::fromLatin1(MailSealStore::KillAtVariable), step);
    helper.setProcessEnvironment(env);
    // Seal needs the public key and unseal the private one; the key goes to the helper as hex on
    // its command line.
    const QByteArray key = operation == "seal" ? m_public : m_private;
    helper.start(QStringLiteral(SEAL_HELPER), {m_profile->path(), Account, MailId, operation, QString::fromLatin1(key.toHex())});
    QVERIFY(helper.waitForFinished(60000));
    if (step.isEmpty()) {
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    } else {
        // A killed run must end as a crash; a normal exit would mean the step was never reached.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    }

    // Recover settles whatever the killed run left: per these rows a seal killed after its commit
    // ends sealed, and an unseal killed before the row was restored also ends sealed.
    MailSealStore::recover(db());
    QCOMPARE(MailSealStore::isSealed(db(), MailId), sealedAfter);
    if (sealedAfter) {
        QCOMPARE(field("subject"), QString());
        // A sealed mail has no download folder left on disk.
        QCOMPARE(QDir(AttachmentStore::mailFolder(MailId)).exists(), false);
        MailSealStore::Opened opened;
        QVERIFY2(MailSealStore::open(db(), MailId, m_private, &opened, &problem), qPrintable(problem));
        QCOMPARE(opened.subject, subject);
        QCOMPARE(opened.files.size(), 2);
    } else {
        QCOMPARE(field("subject"), subject);
        // A completed unseal puts both files back in the mail's folder.
        QCOMPARE(QDir(AttachmentStore::mailFolder(MailId)).entryList(QDir::Files).size(), 2);
    }
}

// Runs with an event loop but no GUI, which QProcess and the database need.
QTEST_GUILESS_MAIN(tst_MailSealStore)
#include "tst_MailSealStore.moc"

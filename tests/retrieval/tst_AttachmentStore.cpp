/*
 * Tests AttachmentStore inside the test profile. The cases cover file-name cleaning, keeping each
 * mail's folder exactly one level under Download, never overwriting an existing file, and giving
 * threads that save one name at once a file each. A last case checks that the journal sweep
 * deletes only files its own saves wrote for mails missing from mailInfoTable.
 */
#include "TestProfile.h"

#include "retrieval/AttachmentStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

class tst_AttachmentStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void safeFileName_data();
    void safeFileName();
    void mailFolderStaysInDownload_data();
    void mailFolderStaysInDownload();
    void neverReplacesAFile();
    void workersSavingOneNameAtOnce();
    void sweepRemovesOnlyItsOwnFiles();

private:
    TestProfile m_profile;
};

void tst_AttachmentStore::initTestCase()
{
    // Every later test saves through the profile, so a bad profile stops the run here.
    QVERIFY(m_profile.isValid());
}

void tst_AttachmentStore::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "report.pdf" << "report.pdf";
    QTest::newRow("chinese") << QString::fromUtf8("季度报告.xlsx") << QString::fromUtf8("季度报告.xlsx");
    QTest::newRow("parent-dirs") << "../../etc/passwd" << "passwd";
    QTest::newRow("windows-path") << "..\\..\\Windows\\win.ini" << "win.ini";
    QTest::newRow("absolute") << "/etc/shadow" << "shadow";
    // A name that is empty after cleaning falls back to "attachment".
    QTest::newRow("dot-dot-only") << ".." << "attachment";
    QTest::newRow("trailing-separator") << "dir/" << "attachment";
    QTest::newRow("empty") << "" << "attachment";
    QTest::newRow("hidden-file") << ".bashrc" << "bashrc";
    // Runs of dots collapse to one dot.
    QTest::newRow("dots-inside-collapse") << "a..b...txt" << "a.b.txt";
    QTest::newRow("control-characters") << QString("a\tb\nc\x01.txt") << "abc.txt";
    QTest::newRow("bidi-override") << QString::fromUtf8("photo\u202Egnp.exe") << QString::fromUtf8("photognp.exe");
    // Each of : * ? " < > | becomes an underscore, so the adjacent ?" becomes "__".
    QTest::newRow("awkward-characters") << "a:b*c?\"d<e>f|g.txt" << "a_b_c__d_e_f_g.txt";
    // Leading blanks and trailing dots and blanks are stripped.
    QTest::newRow("trailing-dots-and-blanks") << " name.txt. . " << "name.txt";
    // The stem is cut while the suffix stays: MaxNameLength-5 x's plus the 5 characters of ".jpeg"
    // give exactly MaxNameLength.
    QTest::newRow("long-keeps-suffix") << QString(300, 'x') + ".jpeg" << QString(AttachmentStore::MaxNameLength - 5, 'x') + ".jpeg";
}

void tst_AttachmentStore::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(AttachmentStore::safeFileName(name), expected);
}

void tst_AttachmentStore::mailFolderStaysInDownload_data()
{
    QTest::addColumn<QString>("mailId");
    // These ids, including traversal attempts and the empty id, must each still get a folder
    // inside Download.
    QTest::newRow("dovecot-uid") << "00000001651f0c2a";
    QTest::newRow("slashes") << "../../x";
    QTest::newRow("dot-dot") << "..";
    QTest::newRow("empty") << "";
}

void tst_AttachmentStore::mailFolderStaysInDownload()
{
    QFETCH(QString, mailId);
    AttachmentStore store(mailId);
    const QString path = store.save(QStringLiteral("a.txt"), "x");
    QVERIFY(!path.isEmpty());
    const QString download = QDir::current().absoluteFilePath(QStringLiteral("Download"));
    // The parent of the file's folder must be Download, and the folder must not be Download
    // itself, which pins the depth to exactly one level.
    QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(), download);
    QVERIFY(QFileInfo(path).absolutePath() != download);
}

void tst_AttachmentStore::neverReplacesAFile()
{
    AttachmentStore first(QStringLiteral("same-id"));
    AttachmentStore again(QStringLiteral("same-id"));
    const QString a = first.save(QStringLiteral("notes.txt"), "first");
    const QString b = again.save(QStringLiteral("notes.txt"), "second");
    // Empty content still creates its own numbered file.
    const QString c = again.save(QStringLiteral("notes.txt"), "");
    const QString d = again.save(QStringLiteral("README"), "r1");
    const QString e = again.save(QStringLiteral("README"), "r2");
    QCOMPARE(QFileInfo(a).fileName(), QStringLiteral("notes.txt"));
    // The number goes before the suffix ("notes (2).txt"), or at the end when there is none
    // ("README (2)").
    QCOMPARE(QFileInfo(b).fileName(), QStringLiteral("notes (2).txt"));
    QCOMPARE(QFileInfo(c).fileName(), QStringLiteral("notes (3).txt"));
    QCOMPARE(QFileInfo(e).fileName(), QStringLiteral("README (2)"));
    const QList<QPair<QString, QByteArray>> files{{a, "first"}, {b, "second"}, {c, ""}, {d, "r1"}, {e, "r2"}};
    for (const auto &[path, bytes] : files) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }
}

void tst_AttachmentStore::workersSavingOneNameAtOnce()
{
    // Workers of several accounts share the folder and may hold the same
    // unique id; each file must still end up in a file of its own.
    constexpr int Workers = 4;
    constexpr int Files = 25;
    // Each thread appends only to its own inner list, so the threads never write the same element.
    QList<QStringList> paths(Workers);
    QList<QThread *> threads;
    for (int w = 0; w < Workers; ++w) {
        threads << QThread::create([w, &paths] {
            AttachmentStore store(QStringLiteral("shared"));
            for (int i = 0; i < Files; ++i)
                paths[w] << store.save(QStringLiteral("same.bin"), QByteArray::number(w * 1000 + i));
        });
        threads.last()->start();
    }
    for (QThread *t : threads) {
        QVERIFY(t->wait(30000));
        delete t;
    }
    QSet<QString> all;
    for (int w = 0; w < Workers; ++w) {
        for (int i = 0; i < Files; ++i) {
            const QString &path = paths[w][i];
            QVERIFY(!path.isEmpty());
            all.insert(path);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray::number(w * 1000 + i));
        }
    }
    // 4 workers times 25 saves must give 100 distinct paths, so no two saves shared a file.
    QCOMPARE(all.size(), Workers * Files);
}

// A killed run's sweep removes the files of its uncommitted mails, but
// never a file whose name it only tried and found taken by someone else.
void tst_AttachmentStore::sweepRemovesOnlyItsOwnFiles()
{
    // This file is saved with no journal active, so the sweep must not know it.
    const QString other = AttachmentStore(QStringLiteral("swept")).save(QStringLiteral("same.bin"), "other");
    QVERIFY(!other.isEmpty());

    AttachmentStore::Journal journal(QDir::current().absoluteFilePath(QStringLiteral("sweep.pending")));
    QString mine, kept;
    {
        // Saves made while the scope exists are recorded in the journal.
        const AttachmentStore::JournalScope scope(&journal);
        mine = AttachmentStore(QStringLiteral("swept")).save(QStringLiteral("same.bin"), "mine");
        kept = AttachmentStore(QStringLiteral("stored")).save(QStringLiteral("kept.bin"), "kept");
    }
    // "same.bin" was already taken by the other file, so the journal must record the numbered name
    // actually written.
    QCOMPARE(QFileInfo(mine).fileName(), QStringLiteral("same (2).bin"));

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sweep"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE mailInfoTable(mailid TEXT)")));
    // Only "stored" counts as a committed mail, so files saved for "swept" are uncommitted.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO mailInfoTable VALUES('stored')")));

    // Exactly one file goes: the uncommitted mail's file. The other run's file and the committed
    // mail's file stay, and the journal file itself is removed.
    QCOMPARE(journal.sweep(db), 1);
    QVERIFY(!QFile::exists(mine));
    QVERIFY(QFile::exists(other));
    QVERIFY(QFile::exists(kept));
    QVERIFY(!QFile::exists(journal.path()));
    // The query and database handles are released first so that removeDatabase does not find the
    // connection still in use.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("sweep"));
}

QTEST_GUILESS_MAIN(tst_AttachmentStore)
#include "tst_AttachmentStore.moc"

// Mail files in and out of the mail view: files dropped on the list are
// imported into the folder on show, a long import stops on cancel with
// what it stored kept, and a mail dragged out or forwarded as an attachment
// is an .eml of its original bytes (or of its stored parts when it has
// none), never of a locked mail.
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/ui/MailFileTransfer.h"
#include "browse/ui/MailInfoForm.h"
#include "compose/ui/WriteMail.h"
#include "browse/ui/MailSourceView.h"
#include "retrieval/MailImport.h"
#include "retrieval/MailOriginalStore.h"
#include "support/TestProfile.h"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QTranslator>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

namespace {

const QString Account = "files@example.org";

QByteArray mail(int n, const QByteArray &body = "hello\n")
{
    return "From: Ann <ann@example.org>\nTo: files@example.org\nSubject: dropped " + QByteArray::number(n)
        + "\nDate: Mon, 3 Jun 2024 10:00:00 +0000\nMessage-ID: <drop-" + QByteArray::number(n)
        + "@example.org>\n\n" + body;
}

// Writes count mails in mbox form: each is preceded by a "From " separator line and followed by a
// blank line. Returns the path, or an empty string when the file cannot be opened for writing.
QString writeMbox(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    for (int i = 1; i <= count; ++i)
        file.write("From ann@example.org Mon Jun  3 10:00:00 2024\n" + mail(i) + "\n");
    return path;
}

// Reads column 3 of the second-level items only, the children of each top-level item, so the
// top-level rows themselves add nothing. The result is sorted so that comparisons do not depend on
// the list's order.
QStringList listedSubjects(QTreeWidget *list)
{
    QStringList subjects;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (int j = 0; j < list->topLevelItem(i)->childCount(); ++j)
            subjects << list->topLevelItem(i)->child(j)->text(3);
    subjects.sort();
    return subjects;
}

// Counts the account's rows across every folder. It yields -1 when the query fails or returns no
// row, which no real count equals, so a broken query fails the comparisons that use it.
int rows()
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    return q.exec("SELECT count(*) FROM mailInfoTable") && q.next() ? q.value(0).toInt() : -1;
}

// Simulates a copy drag onto the viewport with synchronous sendEvent calls, so the stack-held
// QMimeData outlives both events. The enter event is checked for acceptance before the drop event
// is sent.
void drop(QWidget *viewport, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dropped);
    QVERIFY(dropped.isAccepted());
}

// Schedules every open MsgBox for deletion, then flushes the deferred deletes so they are
// destroyed now rather than on a later event-loop pass.
void closeNotices()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<MsgBox *>(w))
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class tst_MailFileTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void droppedFilesImportIntoFolderOnShow();
    void cancelKeepsWhatWasStored();
    void draggedOutAsEml_data();
    void draggedOutAsEml();
    void screenshots_data();
    void screenshots();

private:
    // Each test gets a fresh profile holding the one account; init creates it and cleanup destroys
    // it.
    std::unique_ptr<TestProfile> m_profile;
};

void tst_MailFileTransfer::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    QVERIFY(m_profile->addAccount(Account));
}

void tst_MailFileTransfer::cleanup()
{
    // The notices are closed first so that they are destroyed while the profile still exists.
    closeNotices();
    m_profile.reset();
}

void tst_MailFileTransfer::droppedFilesImportIntoFolderOnShow()
{
    MailInfoForm form(false);
    form.resize(1290, 680);
    form.show();
    // Opens the folder that the dropped files must land in; the check below expects boxtype "3"
    // for every stored row.
    form.openFolder(0, 3);
    const QString mbox = writeMbox(m_profile->filePath("two.mbox"), 2);
    const QString eml = m_profile->filePath("three.eml");
    QFile file(eml);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(mail(3)) > 0);
    file.close();
    // Arguments read from this signal: 1 is a count of mails, 2 is the MailImport::Summary, and 3
    // (used in the cancel test) is the OperationResult.
    QSignalSpy imported(form.fileTransfer(), &MailFileTransfer::imported);
    drop(form.mailList()->viewport(), {mbox, eml});
    // Both files arrive in one signal, so the count is 2 from the mbox plus 1 from the .eml,
    // giving 3.
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 30000);
    QCOMPARE(imported.first().at(1).toInt(), 3);
    QCOMPARE(imported.first().at(2).value<MailImport::Summary>().imported, 3);
    // The subjects appear without reopening the folder, so the visible list must refresh after the
    // import.
    QCOMPARE(listedSubjects(form.mailList()), (QStringList{"dropped 1", "dropped 2", "dropped 3"}));
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    // DISTINCT must return exactly one row with value "3": all three mails went into the open
    // folder and none went elsewhere.
    QVERIFY(q.exec("SELECT DISTINCT boxtype FROM mailInfoTable") && q.next());
    QCOMPARE(q.value(0).toString(), QString("3"));
    QVERIFY(!q.next());

    // The same again: nothing new, the duplicates counted.
    drop(form.mailList()->viewport(), {mbox});
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 2, 30000);
    // Dropping the same mbox again counts its 2 mails as duplicates, and the row total stays at 3.
    QCOMPARE(imported.last().at(2).value<MailImport::Summary>().duplicates, 2);
    QCOMPARE(rows(), 3);
}

void tst_MailFileTransfer::cancelKeepsWhatWasStored()
{
    MailInfoForm form(false);
    form.openFolder(0, 0);
    // Large enough to take many slices of the event loop.
    const QString mbox = writeMbox(m_profile->filePath("many.mbox"), 3000);
    QSignalSpy imported(form.fileTransfer(), &MailFileTransfer::imported);
    // The import is started and then observed through runningImport(), which must already be
    // non-null when importFiles returns.
    form.fileTransfer()->importFiles(Account, 0, {mbox});
    QVERIFY(form.fileTransfer()->runningImport());
    // The test waits until at least one mail is stored, so the cancel lands mid-run and there is
    // stored work to keep.
    QTRY_VERIFY(form.fileTransfer()->runningImport()->summary().imported > 0);
    form.fileTransfer()->runningImport()->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 30000);
    const auto summary = imported.first().at(2).value<MailImport::Summary>();
    const auto result = imported.first().at(3).value<OperationResult>();
    QCOMPARE(result.code, OperationResult::Cancelled);
    // Fewer than 3000 shows the cancel stopped the run early; the row count equal to
    // summary.imported shows stored mails were neither rolled back nor undercounted.
    QVERIFY2(summary.imported < 3000, qPrintable(QString::number(summary.imported)));
    QCOMPARE(rows(), summary.imported);
}

void tst_MailFileTransfer::draggedOutAsEml_data()
{
    QTest::addColumn<bool>("original");
    QTest::addColumn<bool>("locked");
    QTest::newRow("kept original, byte for byte") << true << false;
    QTest::newRow("no original: its stored parts") << false << false;
    QTest::newRow("locked: stays") << true << true;
}

void tst_MailFileTransfer::draggedOutAsEml()
{
    QFETCH(bool, original);
    QFETCH(bool, locked);
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Account);
    QSqlQuery q(db);
    // Inserts mail m1 directly into the table with a slash in its subject and HTML content; islock
    // is bound from the row's data, and boxtype is 0.
    QVERIFY(q.prepare("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, "
                      "receiver, cc, bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype) "
                      "VALUES ('m1', 0, 'Ann', 'Plans / notes', '2024-06-03(Mon) 10:00:00', '1KB', 0, "
                      "'files@example.org', '', '', '<p>the body</p>', '', 'text/html', 'Ann<ann@example.org>', 1, ?, 0)"));
    q.addBindValue(locked ? 1 : 0);
    QVERIFY(q.exec());
    // These CRLF bytes differ from the stored row's fields, so an exact match later proves the
    // kept original was written rather than a rebuild.
    const QByteArray bytes = "From: Ann <ann@example.org>\r\nSubject: Plans / notes\r\n\r\nthe body\r\n";
    if (original)
        QVERIFY(MailOriginalStore::put(db, "m1", bytes));

    MailInfoForm form(false);
    form.openFolder(0, 0);
    // Returns the path of the .eml written for m1; for a locked mail it is expected to be empty.
    const QString path = form.fileTransfer()->dragFile("m1");
    WriteMail *forward = form.forwardAsAttachment("m1");
    // The guard deletes the compose window on every exit, including the early return and failed
    // checks; deleting a null forward does nothing.
    const auto closeForward = qScopeGuard([forward] { delete forward; });
    if (locked) {
        QVERIFY(path.isEmpty());
        QVERIFY(!forward);
        return;
    }
    // Forwarded as an attachment: the compose window lists the same .eml.
    QVERIFY(forward);
    QCOMPARE(forward->attachmentPaths().size(), 1);
    QFile attached(forward->attachmentPaths().first());
    QVERIFY(attached.fileName().endsWith(".eml"));
    QVERIFY(attached.open(QIODevice::ReadOnly));
    QVERIFY(path.endsWith(".eml"));
    // The subject names the file, its slash made safe.
    QVERIFY2(!QFileInfo(path).fileName().contains('/'), qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The attachment and the dragged file are compared only when an original is stored; in the
    // stored-parts row only the dragged file is checked.
    if (original)
        QCOMPARE(attached.readAll(), saved);
    if (original) {
        QCOMPARE(saved, bytes);
    } else {
        // Without an original, the .eml is rebuilt from the row with CRLF headers, and the HTML
        // content appears base64-encoded.
        QVERIFY(saved.contains("Subject: Plans / notes\r\n"));
        QVERIFY(saved.contains("From: Ann <ann@example.org>\r\n"));
        QVERIFY(saved.contains(QByteArray("<p>the body</p>").toBase64()));
    }
}

void tst_MailFileTransfer::screenshots_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("en") << "lang_EN" << "en";
    QTest::newRow("ch") << "lang_CH" << "ch";
}

// A body search's result and a mail's source window for the README:
// MAILCLIENT_SHOTS names the folder.
void tst_MailFileTransfer::screenshots()
{
    QFETCH(QString, language);
    QFETCH(QString, suffix);
    const QString folder = qEnvironmentVariable("MAILCLIENT_SHOTS");
    if (folder.isEmpty())
        QSKIP("MAILCLIENT_SHOTS is not set");
    // The translator is installed for this row only; the guard removes it on any exit, so the next
    // row starts without it.
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, language));
    QCoreApplication::installTranslator(&translator);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    const QString mbox = m_profile->filePath("shots.mbox");
    QFile file(mbox);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QList<QByteArray> mails = {
        "From: Ann Lee <ann@example.org>\nTo: files@example.org\nSubject: Quarterly figures\n"
        "Date: Mon, 3 Jun 2024 10:00:00 +0000\nMessage-ID: <q@example.org>\n\n"
        "Hello, the invoice for the new printers is attached below.\n",
        "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.org>\nTo: files@example.org\n"
        "Subject: =?UTF-8?B?5Lya6K6u6YCa55+l?=\nDate: Tue, 4 Jun 2024 09:30:00 +0800\n"
        "Message-ID: <m@example.org>\nContent-Type: text/plain; charset=utf-8\n\n"
        "\xe8\xaf\xb7\xe6\x9f\xa5\xe6\x94\xb6 invoice \xe5\x92\x8c\xe5\x90\x88\xe5\x90\x8c\xe3\x80\x82\n",
        "From: Bo Chen <bo@example.org>\nTo: files@example.org\nSubject: Lunch on Friday\n"
        "Date: Wed, 5 Jun 2024 12:00:00 +0000\nMessage-ID: <l@example.org>\n\nShall we meet at noon?\n",
    };
    for (const QByteArray &m : mails)
        file.write("From a@example.org Mon Jun  3 10:00:00 2024\n" + m + "\n");
    file.close();
    // Imports synchronously with run() before the form opens, unlike the drop path tested above.
    MailImport import(Account, 0, {mbox});
    QVERIFY(import.run());
    QCOMPARE(import.summary().imported, 3);

    MailInfoForm form(false);
    form.resize(1290, 680);
    form.show();
    form.openFolder(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.searchField()->setText("invoice");
    // The body search for "invoice" matches two of the three mails. QTRY polls until the list
    // shows exactly those two.
    QTRY_COMPARE(listedSubjects(form.mailList()).size(), 2);
    // Gives painting time to settle so the grab shows the finished list.
    QTest::qWait(500);
    QVERIFY(form.grab().save(QDir(folder).filePath("body-search-" + suffix + ".png")));

    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Account));
    // Looks up the mail id by subject, since the import assigned the ids.
    QVERIFY(q.exec("SELECT mailid FROM mailInfoTable WHERE subject LIKE 'Quarterly%'") && q.next());
    const QString id = q.value(0).toString();
    QWidget *source = form.viewSource(id);
    QVERIFY(source);
    source->resize(760, 320);
    QVERIFY(QTest::qWaitForWindowExposed(source));
    QVERIFY(source->grab().save(QDir(folder).filePath("source-" + suffix + ".png")));
    source->close();
}

QTEST_MAIN(tst_MailFileTransfer)
#include "tst_MailFileTransfer.moc"

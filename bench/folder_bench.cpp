// The mail view on a large account, offscreen: opening the inbox to a
// painted list, the memory that costs, and quick-search keystrokes. Run by
// bench/folder_bench.py, which makes the profile and compares with sqlite3;
// prints one JSON line of figures last.
//
//     folder_bench [--repeat N]      (MAILCLIENT_HOME = the profile)
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ProfileFolder.h"
#include "browse/MailBodyIndex.h"
#include "browse/MailFolderList.h"
#include "browse/ui/MailInfoForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTest>
#include <QTreeWidget>

#include <malloc.h>

#include <cstdio>
#include <ctime>

namespace {

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double elapsedMs(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// The CPU time of this (the GUI) thread: on a machine shared with other
// work the wall time mostly tells how long the thread waited for a core.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int repeat = 5;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--repeat")); i > 0 && i + 1 < args.size())
        repeat = qMax(1, args.at(i + 1).toInt());
    QString error;
    if (!ProfileFolder::enter(&error)) {
        std::fprintf(stderr, "folder_bench: %s\n", qPrintable(error));
        return 1;
    }
    const QStringList accounts = getUserAccountInfo().loadAccountList();
    if (accounts.isEmpty()) {
        std::fprintf(stderr, "folder_bench: the profile has no account\n");
        return 1;
    }

    // The first open of a database made without the search index: the list
    // is painted while the index is built in the background.
    QElapsedTimer timer;
    timer.start();
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(accounts.first());
    const double indexMs = elapsedMs(timer);
    const bool indexReadyAtOpen = MailRecordTable::searchIndexReady(db);

    // The view's own first opening of the inbox, with everything the view
    // itself brings (the web view of the reading pane among it).
    malloc_trim(0);
    const qint64 beforeView = residentKb();
    const double cpuBeforeView = threadCpuMs();
    MailInfoForm form(false);
    const double madeMs = elapsedMs(timer);
    form.resize(1270, 660);
    form.show();
    const double shownMs = elapsedMs(timer);
    form.mailList()->viewport()->repaint();
    const double firstPaintMs = elapsedMs(timer);
    std::fprintf(stderr, "folder_bench: database open %.0f ms, view made (inbox listed) %.0f ms, shown %.0f ms,"
                 " GUI thread CPU %.0f ms\n", indexMs, madeMs, shownMs, threadCpuMs() - cpuBeforeView);
    // Shown at once: the rest of the run (the body index of a large
    // database among it) can take many minutes.
    std::fprintf(stderr, "folder_bench: first open to a painted inbox %.0f ms (search index %s)\n", firstPaintMs,
                 indexReadyAtOpen ? "in place" : "being built");
    settle();
    const qint64 viewKb = residentKb() - beforeView;
    // The rest is measured with the index in place.
    const bool indexBuilt = MailRecordTable::waitForSearchIndex(db, 10 * 60 * 1000);
    const double indexBuildMs = elapsedMs(timer);
    QTreeWidget *list = form.mailList();

    QJsonArray openMs;
    QJsonArray openCpuMs;
    qint64 growthKb = 0;
    for (int r = 0; r < repeat; ++r) {
        form.openFolder(0, MailRecordTable::Sent);
        list->viewport()->repaint();
        settle();
        malloc_trim(0);
        const qint64 before = residentKb();
        timer.restart();
        const double cpu = threadCpuMs();
        form.openFolder(0, MailRecordTable::Inbox);
        list->viewport()->repaint();
        openMs << elapsedMs(timer);
        openCpuMs << threadCpuMs() - cpu;
        if (r == 0)
            growthKb = residentKb() - before;
    }
    int inboxRows = 0;
    QSqlQuery count(db);
    if (count.exec(QStringLiteral("SELECT count(*) FROM mailInfoTable WHERE boxtype = 0")) && count.next())
        inboxRows = count.value(0).toInt();
    // An open statement would keep this connection on its old snapshot,
    // from before the body index caught up.
    count.finish();

    // The body index of a database that predates it is built once, in
    // the background; the keystrokes are measured with it in place.
    timer.restart();
    double bodyIndexMs = 0;
    if (MailBodyIndex::queued(db) != 0) {
        MailBodyIndex::ensure(db);
        MailBodyIndex::catchUpSoon(db);
        MailBodyIndex::waitForCatchUp(db, 60 * 60 * 1000);
        bodyIndexMs = elapsedMs(timer);
    }

    // Typed so far, and the key pressed: header texts, then texts found in
    // the bodies.
    const std::pair<QString, QString> keystrokes[] = {
        {QString(), QStringLiteral("b")},
        {QStringLiteral("invoic"), QStringLiteral("e")},
        {QStringLiteral("Mallory Ston"), QStringLiteral("e")},
        {QStringLiteral("zqz"), QStringLiteral("x")},
        {QStringLiteral("zephyrin"), QStringLiteral("e")},
        {QStringLiteral("tax refund notic"), QStringLiteral("e")},
        {QString::fromUtf8("季度财务报"), QString::fromUtf8("告")},
        {QStringLiteral("xylophonis"), QStringLiteral("t")},
    };
    QJsonObject search;
    QJsonObject searchCpu;
    QJsonObject searchRows;
    QLineEdit *field = form.searchField();
    field->setFocus();
    for (const auto &[typed, key] : keystrokes) {
        const QString text = typed + key;
        QJsonArray times;
        QJsonArray cpuTimes;
        for (int r = 0; r < repeat; ++r) {
            field->setText(typed);
            list->viewport()->repaint();
            settle();
            timer.restart();
            const double cpu = threadCpuMs();
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, key, Qt::NoModifier);
            list->viewport()->repaint();
            times << elapsedMs(timer);
            cpuTimes << threadCpuMs() - cpu;
        }
        search.insert(text, times);
        searchCpu.insert(text, cpuTimes);
        MailFolderList found;
        MailRecordTable::Search quick;
        quick.quick = text;
        if (found.open(db, {MailRecordTable::Inbox, quick, false}))
            searchRows.insert(text, found.fetchAll().size());
        field->clear();
    }

    const QJsonObject figures{{"indexMs", indexMs},       {"openMs", openMs}, {"growthKb", double(growthKb)},
                              {"firstPaintMs", firstPaintMs}, {"indexReadyAtOpen", indexReadyAtOpen},
                              {"indexBuilt", indexBuilt}, {"indexBuildMs", indexBuildMs},
                              {"inboxRows", inboxRows},   {"search", search}, {"searchCpu", searchCpu}, {"openCpuMs", openCpuMs}, {"searchRows", searchRows},
                              {"bodyIndexMs", bodyIndexMs},
                              {"residentKb", double(residentKb())}, {"viewKb", double(viewKb)}};
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    return 0;
}

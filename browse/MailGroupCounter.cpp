/*
 * Runs date-group counts one at a time on a pool thread, each on a SQLite connection of its own
 * built from the caller's database name and options, and posts the spans back as counted().
 * start() and cancel() bump a shared generation number; a task whose number no longer matches is
 * skipped, stops early or is not reported.
 */
#include "browse/MailGroupCounter.h"

#include <QThread>

MailGroupCounter::MailGroupCounter(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

MailGroupCounter::~MailGroupCounter()
{
    // Bumping the number first lets a count under way stop at its next check, so the wait below is
    // short.
    cancel();
    m_pool.waitForDone();
}

void MailGroupCounter::start(QSqlDatabase db, const MailFolderList::Filter &filter, const QDateTime &now)
{
    m_pool.clear();
    const quint64 mine = ++*m_wanted;
    const std::shared_ptr<std::atomic<quint64>> wanted = m_wanted;
    const QString path = db.databaseName();
    const QString options = db.connectOptions();
    m_pool.start([this, mine, wanted, path, options, filter, now] {
        auto stale = [&] { return wanted->load() != mine; };
        if (stale())
            return;
        // A Qt SQL connection may be used only by the thread that made it, so each task opens one
        // named after its own thread.
        const QString name = QStringLiteral("mailGroupCount-%1").arg(quintptr(QThread::currentThreadId()));
        QList<MailFolderList::DaySpan> spans;
        bool done = false;
        {
            QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            own.setDatabaseName(path);
            own.setConnectOptions(options);
            if (own.open()) {
                spans = MailFolderList::countSpans(own, filter, now, stale);
                done = !stale();
            }
            own.close();
        }
        // removeDatabase comes after the block so that no QSqlDatabase handle to the connection is
        // still alive.
        QSqlDatabase::removeDatabase(name);
        if (!done)
            return;
        // The destructor waits for this task, so the object is still there;
        // a queued call to an object deleted meanwhile is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, mine, spans] {
                // Checked again on the owner's thread: a start() or cancel() may come after the
                // task finished.
                if (m_wanted->load() == mine)
                    Q_EMIT counted(spans);
            },
            Qt::QueuedConnection);
    });
}

void MailGroupCounter::cancel()
{
    m_pool.clear();
    ++*m_wanted;
}

bool MailGroupCounter::wait(int milliseconds)
{
    return m_pool.waitForDone(milliseconds);
}

#pragma once

#include "browse/MailFolderList.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QThreadPool>

#include <atomic>
#include <memory>

// Counts the date groups of a mail list on a connection of its own, so the
// list is painted before its counts are known: a search found in most
// mails takes far longer to count than its first screenful does to read.
// Only the count asked for last is reported; one asked for before and not
// begun is dropped, one under way stops at its next query.
class MailGroupCounter : public QObject
{
    Q_OBJECT
public:
    explicit MailGroupCounter(QObject *parent = nullptr);
    // Waits for a count under way.
    ~MailGroupCounter() override;

    void start(QSqlDatabase db, const MailFolderList::Filter &filter, const QDateTime &now);
    // The list the last count was for is gone: nothing more is reported.
    void cancel();
    // Waits for the counts under way; false when they did not end within
    // `milliseconds`. Their answer comes through the event loop after.
    bool wait(int milliseconds);

Q_SIGNALS:
    void counted(const QList<MailFolderList::DaySpan> &spans);

private:
    QThreadPool m_pool;
    // Shared with the counts: the one they are is still wanted.
    std::shared_ptr<std::atomic<quint64>> m_wanted = std::make_shared<std::atomic<quint64>>(0);
};

#include "retrieval/ReceiveWorker.h"

#include "accounts/getUserAccountInfo.h"
#include "component/ComponentMessage.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/Pop3Retrieval.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <mutex>

namespace {

QMutex registryMutex;
QSet<ReceiveWorker *> &liveWorkers()
{
    static QSet<ReceiveWorker *> workers;
    return workers;
}

void stopWorkersAtExit()
{
    ReceiveWorker::stopAndJoinAll();
}

} // namespace

ReceiveWorker::ReceiveWorker(const QString &address, const QStringList &knownIds, QObject *parent)
    : QThread(parent)
    , m_address(address)
    , m_knownIds(knownIds.cbegin(), knownIds.cend())
{
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { qAddPostRoutine(stopWorkersAtExit); });
    QMutexLocker lock(&registryMutex);
    liveWorkers().insert(this);
}

ReceiveWorker::~ReceiveWorker()
{
    stopAndJoin();
    QMutexLocker lock(&registryMutex);
    liveWorkers().remove(this);
}

void ReceiveWorker::stopAndJoin()
{
    m_stop = true;
    m_abort = true;
    if (QThread::currentThread() != this)
        wait();
}

void ReceiveWorker::stopAndJoinAll()
{
    // Held throughout: a worker cannot be deleted while it is being joined
    // (its destructor waits here), and workers never take this lock on
    // their own threads.
    QMutexLocker lock(&registryMutex);
    const QList<ReceiveWorker *> workers = liveWorkers().values();
    for (ReceiveWorker *w : workers) {
        w->m_stop = true;
        w->m_abort = true;
    }
    for (ReceiveWorker *w : workers) {
        if (QThread::currentThread() != w)
            w->wait();
    }
}

void ReceiveWorker::slotManualStopReceiveMail()
{
    m_stop = true;
}

ReceivedMailRecord ReceiveWorker::lastStoredRecord() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastStored;
}

QString ReceiveWorker::failure() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

void ReceiveWorker::setFailure(const QString &text)
{
    qDebug().noquote() << "receive" << m_address << "ended:" << text;
    QMutexLocker lock(&m_mutex);
    m_failure = text;
}

bool ReceiveWorker::isKnown(const QString &uid) const
{
    return !Pop3Retrieval::isNewMessage(uid, m_knownIds);
}

void ReceiveWorker::setParseProperties(ComponentMessage &message)
{
    message.setCharset(QStringLiteral("utf-8"));
    message.setEncoding(QStringLiteral("base64"));
    message.setContentTransferEncoding(QStringLiteral("base64"));
    message.setISOEncodeHeaders(true);
}

bool ReceiveWorker::openRunDatabase()
{
    m_connectionName = QStringLiteral("%1#receive#%2").arg(m_address).arg(quintptr(this), 0, 16);
    m_db = getUserAccountInfo::openAccountDatabase(m_address, m_connectionName);
    if (!m_db.isOpen()) {
        setFailure(QStringLiteral("cannot open the database of %1").arg(m_address));
        closeRunDatabase();
        return false;
    }
    // In WAL mode this still keeps every committed row when the process is
    // killed; it only skips the disk flush per row.
    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        qDebug() << "receive: synchronous=NORMAL refused:" << pragma.lastError().text();
    return true;
}

void ReceiveWorker::closeRunDatabase()
{
    if (m_connectionName.isEmpty())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool ReceiveWorker::storeRecord(const ReceivedMailRecord &record, ReceiveWorkerKind kind)
{
    if (!MailRecordStore::storeMailRecord(record, m_db, kind))
        return false;
    ++m_storedCount;
    QMutexLocker lock(&m_mutex);
    m_lastStored = record;
    return true;
}

/*
 * Runs one receive round for an account, either as an IMAP sync round (ImapSyncRun) or as a POP3
 * worker thread on the component or the special provider's TLS way. prepare() reads stored ids,
 * the password and server settings on the calling thread and builds the worker, and start()
 * launches whichever way applies. Beside the retrieval, publishOwnKey() may run an
 * OwnKeyPublication. settle() holds back finished() until that publication ends, parking the
 * counts and result in members. m_publishing and m_settled are the state those two paths share.
 */
#include "retrieval/ReceiveRun.h"
#include "accounts/MailRecordTable.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/getUserAccountInfo.h"
#include "app/TransportPolicy.h"
#include "component/Pop3Session.h"
#include "imap/ImapSyncRun.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/Pop3TlsMemory.h"
#include "retrieval/ThreadReceive.h"
#include "retrieval/ThreadSSL.h"
#include "secure/OwnKeyPublication.h"

#include <QDir>

#include <QSqlQuery>

ReceiveRun::ReceiveRun(const QString &address, const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_env(env)
{
}

ReceiveRun::~ReceiveRun() = default; // the worker's destructor stops and joins it

// An IMAP run takes precedence. The POP3 worker counts as running until its thread has finished,
// and before prepare() neither exists, so this is false.
bool ReceiveRun::isRunning() const
{
    if (m_imap)
        return m_imap->isRunning();
    return m_worker && !m_worker->isFinished();
}

// Clamps the values so that setCommitGroup(0, -5) gives 1 mail and 0 ms. It must come before
// prepare(), which copies them into the worker's setup.
void ReceiveRun::setCommitGroup(int mails, int milliseconds)
{
    m_groupMails = qMax(mails, 1);
    m_groupMilliseconds = qMax(milliseconds, 0);
}

// An unopenable database or a failed query yields an empty list, without the deleted ids.
QStringList ReceiveRun::knownMailIds(const QString &address)
{
    QStringList ids;
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    if (!db.isOpen())
        return ids;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT mailid FROM mailInfoTable")))
        return ids;
    while (query.next())
        ids << query.value(0).toString();
    // Mails deleted here for good stay on a POP3 server.
    return ids + MailRecordTable::deletedMailIds(db);
}

bool ReceiveRun::usesTlsWay(const QString &address, const QString &providerDomain)
{
    return Pop3Retrieval::isSpecialProvider(address, providerDomain);
}

OperationResult ReceiveRun::start()
{
    if (m_started)
        return OperationResult::failure(OperationResult::InvalidInput,
                                        QStringLiteral("receive for %1").arg(m_address),
                                        QStringLiteral("already started"));
    // The IMAP check is skipped once prepare() ran, so a caller that already built and wired a
    // POP3 worker keeps that way.
    if (!m_prepared && ImapSyncRun::isImapAccount(m_address)) {
        // Received and stored alike are the mails this round stored.
        m_way = Way::Imap;
        m_imap = new ImapSyncRun(m_address, m_env, this);
        connect(m_imap, &ImapSyncRun::mailStored, this, &ReceiveRun::mailStored);
        // ImapSyncRun reports one count, used for both new and stored.
        connect(m_imap, &ImapSyncRun::finished, this, [this](int stored, const OperationResult &result) {
            settle(stored, stored, result);
        });
        const OperationResult started = m_imap->start();
        m_started = started.ok();
        // The key is published only when the run really started.
        if (m_started)
            publishOwnKey();
        return started;
    }
    // On a failed prepare m_started stays false, so start() may be called again.
    if (!m_prepared) {
        const OperationResult prepared = prepare();
        if (!prepared)
            return prepared;
    }
    m_started = true;
    m_worker->start(QThread::InheritPriority);
    publishOwnKey();
    return OperationResult::success();
}

void ReceiveRun::publishOwnKey()
{
    // An own key the directory does not have yet (made before the account
    // enrolled, or its publishing failed) goes there beside the retrieval.
    auto *publication = new OwnKeyPublication(m_env, QDir::current().filePath(QStringLiteral("Accounts")), this);
    // When nothing is due, m_publishing stays false and settle() emits finished() at once.
    if (!publication->isDue(m_address)) {
        delete publication;
        return;
    }
    m_publishing = true;
    // A retrieval that settled first gets its parked finished() here. Clearing m_settled keeps it
    // from being emitted twice.
    connect(publication, &OwnKeyPublication::signalFinished, this, [this, publication] {
        publication->deleteLater();
        m_publishing = false;
        if (m_settled) {
            m_settled = false;
            Q_EMIT finished(m_newCount, m_storedCount, m_result);
        }
    });
    // The connection above is made first, so the finished signal cannot be missed.
    publication->publishIfDue(m_address);
}

void ReceiveRun::settle(int newCount, int storedCount, const OperationResult &result)
{
    // The run ends once the publishing is over too, so that a caller that
    // quits on finished() does not cut it off.
    if (m_publishing) {
        m_settled = true;
        m_newCount = newCount;
        m_storedCount = storedCount;
        m_result = result;
        return;
    }
    Q_EMIT finished(newCount, storedCount, result);
}

OperationResult ReceiveRun::prepare()
{
    const QString operation = QStringLiteral("receive for %1").arg(m_address);
    // A second prepare() is a no-op, so start() after a caller's own prepare() reuses the same
    // worker.
    if (m_prepared)
        return OperationResult::success();
    const AccountSettingsStore store(m_address);
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_address);
    if (!db.isOpen())
        return OperationResult::failure(OperationResult::NotFound, operation,
                                        QStringLiteral("no account database for \"%1\"").arg(m_address));

    ReceiveWorker::Setup setup;
    setup.address = m_address;
    setup.knownIds = knownMailIds(m_address);
    setup.password = store.password(m_env.storedValueKey);
    setup.policy = m_env.policy;
    setup.providerDomain = m_env.tlsProviderDomain;
    setup.groupMails = m_groupMails;
    setup.groupMilliseconds = m_groupMilliseconds;
    setup.maxMessageBytes = m_maxMessageBytes;
    setup.keepOriginals = m_env.keepOriginals;
    if (usesTlsWay(m_address, setup.providerDomain)) {
        m_way = Way::Tls;
        // The server ThreadSSL opens, as its session names it.
        setup.stlsOfferedBefore = Pop3TlsMemory::stlsOfferedBefore(
            db, QStringLiteral("pop.%1:995").arg(m_address.section(QLatin1Char('@'), 1)));
        m_worker = std::make_unique<ThreadSSL>(setup);
    } else {
        m_way = Way::Component;
        setup.server = store.receiveServer().trimmed();
        // A port of 0 means none is set and becomes an empty string. The memory key then ends in
        // ":0", since toInt() of an empty string is 0.
        setup.port = store.receivePort() ? QString::number(store.receivePort()) : QString();
        setup.implicitTls = store.receiveTls();
        setup.stlsOfferedBefore =
            Pop3TlsMemory::stlsOfferedBefore(db, QStringLiteral("%1:%2").arg(setup.server).arg(setup.port.toInt()));
        m_worker = std::make_unique<ThreadReceive>(setup);
    }
    m_prepared = true;
    connect(m_worker.get(), &ReceiveWorker::progressed, this, &ReceiveRun::progress);
    connect(m_worker.get(), &ReceiveWorker::mailStored, this, &ReceiveRun::mailStored);
    // QThread::finished is queued to the run's thread, and the counts are read once the worker's
    // thread has ended.
    connect(m_worker.get(), &QThread::finished, this, &ReceiveRun::onWorkerFinished);
    return OperationResult::success();
}

void ReceiveRun::cancel()
{
    if (m_imap)
        m_imap->cancel();
    // stop() only sets the flag. The worker ends after its current message, and finished() still
    // follows.
    if (m_worker)
        m_worker->stop();
}

void ReceiveRun::onWorkerFinished()
{
    // Without a worker there are no counts to read.
    if (!m_worker)
        return;
    settle(m_worker->newCount(), m_worker->storedCount(), m_worker->result());
}

QList<ReceiveRun::AutoReceive> ReceiveRun::autoReceiveSchedule()
{
    QList<AutoReceive> schedule;
    getUserAccountInfo info;
    const QStringList accounts = info.loadAccountList();
    // The delay uses the place in the full list, skipped accounts included. With A (off) then B
    // (on), B starts after 30 seconds.
    for (int position = 0; position < accounts.size(); ++position) {
        const QString &address = accounts.at(position);
        const AccountSettingsStore store(address);
        if (!store.autoCheck())
            continue;
        schedule << AutoReceive{address, store.checkInterval(),
                                AutoReceiveSpacingSeconds * position};
    }
    return schedule;
}

/*
 * Keeps one ImapSyncRun per watched account in m_runs, through QPointer so that a deleted run
 * reads as null. The run's signals feed the push state: idling adds the account to m_idle,
 * mailStored records the newest mailid, and roundFinished clears idle and announces stored mail.
 * finished removes the run and starts it again when refresh() asked for that through m_restart.
 */
#include "imap/ImapPush.h"

#include "app/LogCategories.h"
#include "imap/ImapSyncRun.h"

#include <QDebug>

ImapPush::ImapPush(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

ImapPush::~ImapPush()
{
    stopAll();
}

void ImapPush::watch(const QStringList &accounts)
{
    // Iterates over a copy of the keys, so taking entries out of m_runs inside the loop is
    // allowed.
    for (const QString &account : m_runs.keys()) {
        if (!accounts.contains(account)) {
            // Drops any pending restart, so that no finished handler brings the stopped account
            // back.
            m_restart.remove(account);
            delete m_runs.take(account).data();
        }
    }
    for (const QString &account : accounts) {
        if (!isWatching(account) && ImapSyncRun::isImapAccount(account))
            start(account);
    }
}

bool ImapPush::isWatching(const QString &account) const
{
    const QPointer<ImapSyncRun> run = m_runs.value(account);
    return run && run->isRunning();
}

void ImapPush::refresh(const QString &account)
{
    const QPointer<ImapSyncRun> run = m_runs.value(account);
    if (run && run->isRunning()) {
        // A run that is not in m_idle is in the middle of a round, which already does what a
        // refresh would.
        if (!m_idle.contains(account))
            return;
        // Started again once this one has ended (finished below).
        m_restart.insert(account);
        run->cancel();
        return;
    }
    if (ImapSyncRun::isImapAccount(account))
        start(account);
}

void ImapPush::stopAll()
{
    m_restart.clear();
    // m_runs is copied and cleared before deleting, so any finished handler run meanwhile finds no
    // entry and neither clears nor restarts anything.
    const auto runs = m_runs;
    m_runs.clear();
    for (const QPointer<ImapSyncRun> &run : runs)
        delete run.data(); // stops and joins the worker
}

void ImapPush::start(const QString &account)
{
    m_idle.remove(account);
    // Any earlier run for the account is deleted first; deleting a null QPointer's data does
    // nothing.
    delete m_runs.take(account).data();
    auto *run = new ImapSyncRun(account, m_env, this);
    if (m_idleSeconds > 0)
        run->setIdleSeconds(m_idleSeconds);
    connect(run, &ImapSyncRun::mailStored, this,
            [this, account](const ReceivedMailRecord &record) { m_lastStored.insert(account, record.mailid); });
    connect(run, &ImapSyncRun::roundFinished, this, [this, account](int stored, const OperationResult &result) {
        m_idle.remove(account);
        if (!result)
            qCDebug(lcRetrieval) << "IMAP push" << account << "round:" << result.message;
        if (stored > 0)
            Q_EMIT signalMailArrived(account, stored, m_lastStored.value(account));
    });
    connect(run, &ImapSyncRun::idling, this, [this, account] {
        m_idle.insert(account);
        Q_EMIT signalIdling(account);
    });
    connect(run, &ImapSyncRun::finished, this, [this, account, run](int, const OperationResult &result) {
        if (!result)
            qCDebug(lcRetrieval) << "IMAP push" << account << "ended:" << result.message;
        // Only the current run of the account is handled; a run already replaced or taken out of
        // m_runs is ignored here.
        if (m_runs.value(account) != run)
            return;
        m_runs.remove(account);
        m_idle.remove(account);
        run->deleteLater();
        if (m_restart.remove(account))
            start(account);
    });
    m_runs.insert(account, run);
    // The run is registered before starting, and taken back out if the start fails.
    const OperationResult started = run->start(true);
    if (!started) {
        qCDebug(lcRetrieval) << "IMAP push" << account << "did not start:" << started.message;
        m_runs.remove(account);
        run->deleteLater();
    }
}

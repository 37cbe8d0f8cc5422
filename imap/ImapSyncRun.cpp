/*
 * Starts one IMAP sync run on a worker thread after reading the account's settings on the calling
 * thread. start() turns down a second start while the worker still runs, opens the account
 * database, loads the IMAP account, and fills a Setup with the password, server, TLS mode, trust
 * policy and remembered STARTTLS. It then creates the worker, forwards its signals and starts its
 * thread. cancel() only sets the worker's stop flag, and the worker reacts to it on its own
 * thread.
 */
#include "imap/ImapSyncRun.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/ImapAccount.h"
#include "accounts/getUserAccountInfo.h"
#include "imap/ImapSyncWorker.h"
#include "retrieval/Pop3TlsMemory.h"

ImapSyncRun::ImapSyncRun(const QString &address, const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_env(env)
{
}

ImapSyncRun::~ImapSyncRun() = default;

bool ImapSyncRun::isImapAccount(const QString &address)
{
    return ImapAccount::forAddress(address).has_value();
}

bool ImapSyncRun::isRunning() const
{
    return m_worker && m_worker->isRunning();
}

OperationResult ImapSyncRun::start(bool watch)
{
    const QString operation = QStringLiteral("IMAP sync for %1").arg(m_address);
    // The check comes first so a running worker is never replaced: resetting m_worker destroys the
    // old worker, which stops and joins its thread.
    if (isRunning())
        return OperationResult::failure(OperationResult::Busy, operation, QStringLiteral("already running"));
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_address);
    if (!db.isOpen())
        return OperationResult::failure(OperationResult::NotFound, operation,
                                        QStringLiteral("no account database for \"%1\"").arg(m_address));
    // This reads the account from the same database file whose existence was just checked; a
    // database without IMAP settings counts as not an IMAP account.
    const std::optional<ImapAccount> account = ImapAccount::load(db);
    if (!account)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("\"%1\" is not an IMAP account").arg(m_address));
    ImapSyncWorker::Setup setup;
    setup.address = m_address;
    setup.password = AccountSettingsStore(m_address).password(m_env.storedValueKey);
    setup.host = account->host;
    setup.port = account->port;
    setup.implicitTls = account->implicit();
    setup.policy = m_env.policy;
    setup.startTlsOfferedBefore =
        Pop3TlsMemory::stlsOfferedBefore(db, ImapSyncWorker::tlsMemoryKey(account->host, account->port));
    setup.watch = watch;
    // Zero, the default, leaves the Setup's own idle length in place.
    if (m_idleSeconds > 0)
        setup.idleSeconds = m_idleSeconds;
    setup.attachmentRoot = m_attachmentRoot;
    setup.hiddenCapabilities = m_hiddenCapabilities;
    m_worker = std::make_unique<ImapSyncWorker>(setup);
    connect(m_worker.get(), &ImapSyncWorker::mailStored, this, &ImapSyncRun::mailStored);
    connect(m_worker.get(), &ImapSyncWorker::roundFinished, this, &ImapSyncRun::roundFinished);
    connect(m_worker.get(), &ImapSyncWorker::idling, this, &ImapSyncRun::idling);
    // Tied to QThread::finished, so this is emitted only after run() has returned, when
    // storedCount() and result() no longer change.
    connect(m_worker.get(), &QThread::finished, this, [this] {
        Q_EMIT finished(m_worker->storedCount(), m_worker->result());
    });
    m_worker->start();
    return OperationResult::success();
}

qint64 ImapSyncRun::responsesRead() const
{
    // Zero before the first start().
    return m_worker ? m_worker->responsesRead() : 0;
}

void ImapSyncRun::cancel()
{
    if (m_worker)
        m_worker->stop();
}

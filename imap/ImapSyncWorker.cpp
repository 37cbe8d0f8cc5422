/*
 * Runs IMAP sync rounds on its own thread, using a database connection that belongs to this thread
 * alone. Each pass opens an ImapSession, records the first time the server offers STARTTLS, and
 * runs one ImapSync round. In watch mode it then idles until the server reports a change and runs
 * another round. After a failure while watching it reconnects after a delay that doubles from 1 s
 * up to MaxBackoffSeconds, but login, certificate, TLS-required and storage failures end the loop.
 * m_stop, set by stop() or the destructor, is passed to the session and the sync and also ends the
 * sleeps. result() is read from other threads, so it is guarded by m_mutex.
 */
#include "imap/ImapSyncWorker.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "imap/ImapSession.h"
#include "imap/ImapSync.h"
#include "retrieval/Pop3TlsMemory.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

ImapSyncWorker::ImapSyncWorker(const Setup &setup, QObject *parent)
    : QThread(parent)
    , m_setup(setup)
{
}

ImapSyncWorker::~ImapSyncWorker()
{
    m_stop = true;
    // Blocks until run() returns, so the thread never uses members of a destroyed object.
    wait();
}

void ImapSyncWorker::stop()
{
    m_stop = true;
}

QString ImapSyncWorker::tlsMemoryKey(const QString &host, int port)
{
    return QStringLiteral("imap://%1:%2").arg(host).arg(port);
}

OperationResult ImapSyncWorker::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

void ImapSyncWorker::setResult(const OperationResult &result)
{
    QMutexLocker lock(&m_mutex);
    m_result = result;
}

bool ImapSyncWorker::sleepFor(int seconds)
{
    // The wait is cut into 100 ms steps so that a stop is noticed within about a tenth of a
    // second; an 8 s backoff checks m_stop about 80 times. Returns false when stopped.
    QDeadlineTimer until(qint64(seconds) * 1000);
    while (!until.hasExpired()) {
        if (m_stop)
            return false;
        msleep(100);
    }
    return !m_stop;
}

OperationResult ImapSyncWorker::round(ImapSession &session, QSqlDatabase db)
{
    ImapSync::Options options;
    options.address = m_setup.address;
    options.maxMessageBytes = m_setup.maxMessageBytes;
    options.attachmentRoot = m_setup.attachmentRoot;
    options.stop = &m_stop;
    ImapSync sync(db, options);
    // m_stored adds up across every round of the run, while sync.storedCount() counts only this
    // round.
    const OperationResult r = sync.run(session, [this](const ReceivedMailRecord &record) {
        ++m_stored;
        Q_EMIT mailStored(record);
    });
    m_new += sync.newCount();
    // Overwritten after each round, so it holds the count for the current session.
    m_responses = session.responsesRead();
    Q_EMIT roundFinished(sync.storedCount(), r);
    return r;
}

void ImapSyncWorker::run()
{
    // The name joins the address with this object's address in hex, so each worker's connection is
    // distinct from the caller's and from other workers'.
    const QString connection = QStringLiteral("%1#imap#%2").arg(m_setup.address).arg(quintptr(this), 0, 16);
    {
        QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_setup.address, connection);
        if (!db.isOpen()) {
            setResult(OperationResult::failure(OperationResult::StorageFailed,
                                               QStringLiteral("IMAP sync for %1").arg(m_setup.address),
                                               QStringLiteral("cannot open the account database")));
        } else {
            // SQLite's NORMAL setting syncs to disk less often than FULL, which makes the
            // per-message commits cheaper.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            int backoff = 1;
            for (;;) {
                ImapSession session;
                ImapSession::Settings settings;
                settings.policy = m_setup.policy;
                settings.tlsMode = m_setup.implicitTls ? ImapSession::TlsMode::Implicit : ImapSession::TlsMode::StartTls;
                settings.startTlsOfferedBefore = m_setup.startTlsOfferedBefore;
                settings.abort = &m_stop;
                settings.hiddenCapabilities = m_setup.hiddenCapabilities;
                // Literals are allowed up to the message limit but never below 64 KiB; a limit of
                // 10 000 bytes still allows literals of 65 536 bytes.
                settings.maxLiteralBytes = qMax<qint64>(m_setup.maxMessageBytes, 64 * 1024);
                OperationResult r = session.open(m_setup.address, m_setup.password, m_setup.host, m_setup.port, settings);
                // Remembered once per host and port, even if the open failed; later sessions get
                // it through startTlsOfferedBefore.
                if (session.startTlsOffered() && !m_setup.startTlsOfferedBefore) {
                    Pop3TlsMemory::rememberStlsOffered(db, tlsMemoryKey(m_setup.host, m_setup.port));
                    m_setup.startTlsOfferedBefore = true;
                }
                if (r)
                    r = round(session, db);
                while (r && m_setup.watch && !m_stop) {
                    // Whatever arrives or goes while idling starts a round.
                    backoff = 1;
                    bool news = false;
                    Q_EMIT idling();
                    // The callback returns false at the first EXISTS, EXPUNGE, VANISHED or FETCH,
                    // and other untagged responses let the idle go on.
                    r = session.idle(m_setup.idleSeconds, [&](const ImapResponse &u) {
                        const QByteArray k = u.keyword();
                        news = news || k == "EXISTS" || k == "EXPUNGE" || k == "VANISHED" || k == "FETCH";
                        return !news;
                    });
                    if (r && !m_stop)
                        r = round(session, db);
                }
                // A stop counts as success whether the session reported Cancelled or failed some
                // other way, so cancelling is never reported as an error.
                if (r.code == OperationResult::Cancelled || m_stop)
                    r = OperationResult::success();
                setResult(r);
                session.close();
                if (!m_setup.watch || m_stop)
                    break;
                // These failures end watching at once; any other failure leads to a reconnect
                // after the backoff.
                if (r.code == OperationResult::LoginFailed || r.code == OperationResult::CertificateFailed
                    || r.code == OperationResult::TlsRequired || r.code == OperationResult::StorageFailed)
                    break;
                qCDebug(lcRetrieval).noquote() << "IMAP watch" << m_setup.address << "reconnects in" << backoff
                                               << "s after:" << r.message;
                if (!sleepFor(backoff))
                    break;
                // Delays run 1, 2, 4, 8 s and so on, capped at MaxBackoffSeconds.
                backoff = qMin(backoff * 2, MaxBackoffSeconds);
            }
        }
        db.close();
    }
    // This call sits outside the block so that db has already been destroyed, because Qt expects
    // no QSqlDatabase to still use a connection when it is removed.
    QSqlDatabase::removeDatabase(connection);
}

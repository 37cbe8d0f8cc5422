#include "retrieval/ReceiveWorker.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "component/ComponentMessage.h"
#include "component/Pop3Session.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpMailReader.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/Pop3TlsMemory.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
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

ReceiveWorker::ReceiveWorker(const Setup &setup, QObject *parent)
    : QThread(parent)
    , m_setup(setup)
    , m_knownIds(setup.knownIds.cbegin(), setup.knownIds.cend())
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

void ReceiveWorker::stop()
{
    m_stop = true;
}

ReceivedMailRecord ReceiveWorker::lastStoredRecord() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastStored;
}

OperationResult ReceiveWorker::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

void ReceiveWorker::setFailure(const OperationResult &result)
{
    qCDebug(lcRetrieval).noquote() << "receive" << m_setup.address << "ended:" << result.message;
    QMutexLocker lock(&m_mutex);
    m_result = result;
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
    m_connectionName = QStringLiteral("%1#receive#%2").arg(m_setup.address).arg(quintptr(this), 0, 16);
    m_db = getUserAccountInfo::openAccountDatabase(m_setup.address, m_connectionName);
    if (!m_db.isOpen()) {
        setFailure(OperationResult::failure(OperationResult::StorageFailed,
                                            QStringLiteral("receive for %1").arg(m_setup.address),
                                            QStringLiteral("cannot open the account database")));
        closeRunDatabase();
        return false;
    }
    // In WAL mode this still keeps every committed row when the process is
    // killed; it only skips the disk flush per commit.
    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        qCDebug(lcRetrieval) << "receive: synchronous=NORMAL refused:" << pragma.lastError().text();
    // What a run that died left of its open group goes first.
    m_journal = std::make_unique<AttachmentStore::Journal>(
        QDir::current().absoluteFilePath(QStringLiteral("Accounts/%1/attachments.pending").arg(m_setup.address)));
    m_journal->sweep(m_db);
    return true;
}

void ReceiveWorker::closeRunDatabase()
{
    if (m_connectionName.isEmpty())
        return;
    m_store.reset();
    m_journal.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

void ReceiveWorker::rememberStls(const Pop3Session &session)
{
    if (session.stlsOffered() && !m_setup.stlsOfferedBefore)
        Pop3TlsMemory::rememberStlsOffered(m_db, session.endpoint());
}

void ReceiveWorker::storageFailed(const QString &detail)
{
    if (!m_storageFailure.ok())
        return;
    m_storageFailure = OperationResult::failure(
        OperationResult::StorageFailed, QStringLiteral("receive for %1").arg(m_setup.address),
        detail + QStringLiteral("; stopped, the mails not stored come again with the next run"));
}

void ReceiveWorker::reportTotal(int total)
{
    m_reportedHandled = 0;
    Q_EMIT progressed(0, total);
}

void ReceiveWorker::flush(int total, bool force)
{
    if (!force && m_handled - qMax(m_reportedHandled, 0) < m_setup.groupMails
        && m_sinceCommit.elapsed() < m_setup.groupMilliseconds)
        return;
    if (m_store && m_store->inTransaction() && !m_store->commit()) {
        // The group is gone; its mails come again with the next run, which
        // must then also find every later one missing: the run stops.
        m_storedCount -= int(m_uncommitted.size());
        m_uncommitted.clear();
        storageFailed(QStringLiteral("saving received mail failed (%1)").arg(m_store->lastError()));
        if (m_journal)
            m_journal->sweep(m_db);
    } else if (m_journal) {
        m_journal->clear();
    }
    for (const ReceivedMailRecord &record : std::as_const(m_uncommitted))
        Q_EMIT mailStored(record);
    if (!m_uncommitted.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_lastStored = m_uncommitted.constLast();
    }
    m_uncommitted.clear();
    m_sinceCommit.restart();
    if (m_handled != m_reportedHandled) {
        m_reportedHandled = m_handled;
        Q_EMIT progressed(m_handled, total);
    }
}

void ReceiveWorker::receiveMessages(Pop3Session &session, const QList<int> &numbers, const QStringList &uids,
                                    int total, ReceiveWorkerKind kind)
{
    if (!m_store)
        m_store = std::make_unique<MailRecordStore>(m_db, kind);
    m_sinceCommit.start();
    // The sizes the server lists decide before any fetch: a message over the
    // limit would end the session every run and keep the mails after it
    // from ever arriving. A server without LIST gets every message asked for.
    QList<int> wanted;
    QStringList wantedIds;
    QStringList tooLarge;
    if (!numbers.isEmpty()) {
        QHash<int, qint64> sizes;
        const OperationResult listed = session.listSizes(&sizes);
        if (!listed && listed.code != OperationResult::PeerRefused) {
            if (listed.code != OperationResult::Cancelled)
                setFailure(listed);
            return;
        }
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            const qint64 size = sizes.value(numbers.at(i), -1);
            if (size > m_setup.maxMessageBytes) {
                tooLarge << QStringLiteral("message %1 (id %2, %3 bytes)").arg(numbers.at(i)).arg(uids.at(i)).arg(size);
                ++m_newCount;
                ++m_handled;
                continue;
            }
            wanted << numbers.at(i);
            wantedIds << uids.at(i);
        }
    }
    // OpenPGP mail is opened with the account's own key before it is
    // decoded; senders' Autocrypt keys are learnt on the way.
    const QString accountsFolder = QDir::current().filePath(QStringLiteral("Accounts"));
    FilePassphraseStore passphrases(accountsFolder);
    OwnOpenPgpKey ownKey(accountsFolder, m_setup.address, &passphrases);
    ownKey.load();
    PeerKeyTable peers(m_db);
    OpenPgpMailReader openPgp(ownKey.secretKey(), ownKey.passphrase(), &peers);
    OpenPgpMailOutcome openPgpOutcome;

    ComponentMessage message;
    ReceivedMailRecord record;
    qsizetype next = 0;
    const AttachmentStore::JournalScope journalScope(m_journal.get());
    const OperationResult fetched = session.retrieveEach(wanted, [&](int, QByteArray &bytes) {
        const QString uid = wantedIds.at(next++);
        ++m_newCount;
        record.reset();
        record.mailid = uid;
        setParseProperties(message);
        {
            OpenPgpMailReader::Result opened = openPgp.read(bytes);
            openPgpOutcome = opened.outcome;
            if (openPgpOutcome.openPgp)
                bytes = std::move(opened.message);
        }
        if (kind == ReceiveWorkerKind::ThreadSSL) {
            record.size = MailRecordTable::formatSizeText(QString::number(bytes.size()));
            // Parsed from the bytes, so 8-bit text keeps its own charset.
            message.ParseMessage(bytes);
            // The text is read only when the component found no header
            // block; made always, it would double a large mail in memory.
            const QString text = message.Headers().isEmpty() ? Pop3Retrieval::decodeFetchedText(bytes) : QString();
            ReceivedMessageDecoder::decodeReceivedMessage(message, text, record, kind);
        } else {
            message.ParseMessage(bytes);
            record.size = MailRecordTable::formatSizeText(QString::number(message.Size()));
            // This way has no raw text to fall back on; the parsed message is all.
            ReceivedMessageDecoder::decodeReceivedMessage(message, QString(), record, kind);
        }
        // A mail that cannot be kept whole is not stored at all: it stays
        // unknown, so the next run fetches it again.
        bool kept = record.unsavedAttachments == 0;
        if (!kept)
            storageFailed(QStringLiteral("%1 attachment(s) of message %2 could not be written")
                              .arg(record.unsavedAttachments)
                              .arg(uid));
        m_store->begin();
        bool stored = false;
        if (kept && m_store->store(record, m_setup.keepOriginals ? bytes : QByteArray())) {
            stored = true;
            if (openPgpOutcome.openPgp && !openPgpOutcome.store(m_db, record.mailid))
                qCDebug(lcRetrieval).noquote() << "receive: the OpenPGP outcome of" << uid << "was not stored";
            ++m_storedCount;
            m_uncommitted << record;
        } else if (kept && !m_store->lastError().isEmpty()) {
            kept = false;
            storageFailed(QStringLiteral("storing message %1 failed (%2)").arg(uid, m_store->lastError()));
        }
        if (!stored) {
            // What it wrote would lie beside the files of the next try; a
            // blank mail, left out on purpose, has no row to show its files.
            for (const QString &path : record.attachment.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                QFile::remove(path.trimmed());
        }
        if (!kept)
            return false;
        ++m_handled;
        message.setBody(QString());
        message.setHTMLBody(QString());
        flush(total, false);
        return !isStopRequested() && m_storageFailure.ok();
    });
    flush(total, true);
    if (!m_storageFailure.ok())
        setFailure(m_storageFailure);
    else if (!fetched && fetched.code != OperationResult::Cancelled)
        setFailure(fetched);
    else if (!tooLarge.isEmpty())
        setFailure(OperationResult::failure(OperationResult::TooLarge,
                                            QStringLiteral("receive for %1").arg(m_setup.address),
                                            QStringLiteral("left on the server, larger than %1 bytes: %2")
                                                .arg(m_setup.maxMessageBytes)
                                                .arg(tooLarge.join(QStringLiteral("; ")))));
}

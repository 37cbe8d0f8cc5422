/*
 * Imports single mail files, Maildirs and mbox files into one folder of an account. prepare()
 * checks the folder and account, opens a connection and record store of its own, sweeps files an
 * interrupted earlier import left in its journal, and lists the sources with their total size.
 * step() goes through the sources in order and reads an mbox message by message across slices.
 * Each message is checked, given an id from its bytes, tested for duplicates, decoded and stored.
 * Each slice ends by committing its rows, or by removing its files when the commit fails.
 */
#include "retrieval/MailImport.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailFileReader.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/MailRedecode.h"
#include "retrieval/MboxReader.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>

namespace {

// Long enough for the window to stay responsive, short enough that a
// transaction does not hold the database for long.
constexpr int SliceMilliseconds = 50;

struct FolderName
{
    const char *name;
    int folder;
};

const FolderName importFolders[] = {
    {"inbox", MailRecordTable::Inbox},
    {"drafts", MailRecordTable::Drafts},
    {"sent", MailRecordTable::Sent},
    {"deleted", MailRecordTable::Deleted},
};

// A mail file starts with a header field ("Name: value"); an .eml saved by
// some programs starts with an mbox separator line, which is dropped.
bool startsLikeMail(QByteArray *bytes)
{
    // Example: "Subject: hi" starts like a mail and "Hello world" does not. The separator line is
    // removed from `bytes` itself, so the caller hashes and decodes what follows it. A "From "
    // line with no line break is refused.
    if (bytes->startsWith("From ")) {
        const qsizetype end = bytes->indexOf('\n');
        if (end < 0)
            return false;
        bytes->remove(0, end + 1);
    }
    // Matches a field name of printable ASCII without space or colon, then optional blanks, then a
    // colon.
    static const QRegularExpression field(QStringLiteral("^[!-9;-~]+[ \\t]*:"));
    const qsizetype end = bytes->indexOf('\n');
    return field.match(QString::fromLatin1(bytes->left(end < 0 ? bytes->size() : end))).hasMatch();
}

// Removes the files listed in the attachment column, one per line, for a mail that is not stored.
void removeFiles(const ReceivedMailRecord &record)
{
    for (const QString &path : record.attachment.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QFile::remove(path.trimmed());
}

} // namespace

// Returns -1 for an unknown name, which prepare() refuses as no such folder.
int MailImport::folderByName(const QString &name)
{
    for (const FolderName &f : importFolders)
        if (name == QLatin1String(f.name))
            return f.folder;
    return -1;
}

MailImport::MailImport(const QString &address, int folder, const QStringList &paths, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_folder(folder)
    , m_paths(paths)
{
    qRegisterMetaType<MailImport::Summary>();
}

MailImport::~MailImport()
{
    closeSource();
    // The store goes before the connection is removed, since it was built on m_db.
    m_store.reset();
    if (!m_connectionName.isEmpty()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void MailImport::cancel()
{
    m_cancelled = true;
}

OperationResult MailImport::prepare()
{
    const QString operation = QStringLiteral("import into %1").arg(m_address);
    if (m_folder < 0)
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no such folder"));
    if (!getUserAccountInfo().loadAccountList().contains(m_address))
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no such account"));
    m_connectionName = QStringLiteral("%1#import#%2").arg(m_address).arg(quintptr(this), 0, 16);
    m_db = getUserAccountInfo::openAccountDatabase(m_address, m_connectionName);
    if (!m_db.isOpen())
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot open the account database"));
    m_store = std::make_unique<MailRecordStore>(m_db, ReceiveWorkerKind::ThreadSSL);
    // A journal of its own: the receive runs' journal is swept by them, and
    // would take this import's files of rows not yet committed.
    m_journal = std::make_unique<AttachmentStore::Journal>(
        QDir::current().absoluteFilePath(QStringLiteral("Accounts/%1/import.pending").arg(m_address)));
    // Removes files of an earlier import whose rows were never committed, before any new file is
    // noted.
    m_journal->sweep(m_db);

    for (const QString &path : std::as_const(m_paths)) {
        const QFileInfo info(path);
        if (info.isDir()) {
            QDir dir(path);
            // A Maildir: its delivered mail is in cur/ and new/; tmp/ holds
            // deliveries in progress.
            QStringList folders;
            for (const char *sub : {"cur", "new"})
                if (dir.exists(QLatin1String(sub)))
                    folders << dir.filePath(QLatin1String(sub));
            // A folder with neither cur nor new is read as plain files; only its top level is
            // listed, sorted by name.
            if (folders.isEmpty())
                folders << dir.path();
            for (const QString &folder : std::as_const(folders)) {
                const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
                for (const QFileInfo &file : files) {
                    m_sources << Source{file.filePath()};
                    // These sizes make up the byte total that progress() counts against.
                    m_total += file.size();
                }
            }
        } else {
            m_sources << Source{path};
            m_total += info.size();
        }
    }
    return OperationResult::success();
}

OperationResult MailImport::start()
{
    const OperationResult prepared = prepare();
    if (!prepared)
        return prepared;
    Q_EMIT progress(0, m_total);
    QTimer::singleShot(0, this, &MailImport::runSlice);
    return OperationResult::success();
}

void MailImport::runSlice()
{
    if (step())
        QTimer::singleShot(0, this, &MailImport::runSlice);
}

// Blocks until every source is done, the import fails or it is cancelled; that outcome comes
// through finished().
OperationResult MailImport::run()
{
    const OperationResult prepared = prepare();
    if (!prepared)
        return prepared;
    Q_EMIT progress(0, m_total);
    while (step()) {
    }
    return OperationResult::success();
}

// Counts the whole file as done and moves to the next source; with no file open, only the index
// moves.
void MailImport::closeSource()
{
    if (m_file)
        m_done += m_file->size();
    m_mbox.reset();
    m_file.reset();
    ++m_next;
}

// A broken source or message is logged and listed, and the import goes on.
void MailImport::broken(const QString &where, const QString &why)
{
    qCDebug(lcRetrieval).noquote() << "import:" << where << why;
    m_summary.brokenFiles << where;
}

bool MailImport::step()
{
    if (m_finished)
        return false;
    QElapsedTimer slice;
    slice.start();
    // Saves made during this slice note into this import's journal. The optional lets the scope
    // end before the journal is cleared or swept below.
    std::optional<AttachmentStore::JournalScope> journalScope(std::in_place, m_journal.get());
    while (!m_cancelled && slice.elapsed() < SliceMilliseconds) {
        if (!m_file) {
            if (m_next >= m_sources.size())
                break;
            const QString path = m_sources.at(m_next).path;
            m_file = std::make_unique<QFile>(path);
            // An unreadable or missing source is listed as broken and skipped.
            if (!QFileInfo(path).isFile() || !m_file->open(QIODevice::ReadOnly)) {
                broken(path, m_file->exists() ? m_file->errorString() : QStringLiteral("no such file"));
                m_file.reset();
                ++m_next;
                continue;
            }
            // A file named .eml is never read as mbox, even when it starts with "From ";
            // startsLikeMail() drops that line. The open file and reader carry over to later
            // slices.
            if (MboxReader::looksLikeMbox(m_file->peek(5)) && !path.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)) {
                m_mbox = std::make_unique<MboxReader>(m_file.get());
                m_mbox->detect();
                continue;
            }
            if (m_file->size() > MailFileReader::MaxFileBytes) {
                broken(path, QStringLiteral("too large"));
            } else {
                importMessage(m_file->readAll(), path);
            }
            closeSource();
            continue;
        }
        QByteArray message;
        bool tooLarge = false;
        const QString path = m_file->fileName();
        if (m_mbox->next(&message, &tooLarge)) {
            // Example: "box.mbox (message 3)" names the message in the broken list.
            const QString where = QStringLiteral("%1 (message %2)").arg(path).arg(m_mbox->index());
            if (tooLarge)
                broken(where, QStringLiteral("too large"));
            else
                importMessage(message, where);
        } else {
            if (m_mbox->notMbox())
                broken(path, QStringLiteral("not an mbox file"));
            closeSource();
        }
    }
    journalScope.reset();
    const bool committed = !m_store->inTransaction() || m_store->commit();
    if (committed) {
        // The committed rows now refer to the slice's files, so their journal lines are no longer
        // needed.
        m_journal->clear();
        m_uncommitted = 0;
    } else {
        // Example: seven mails stored in the slice and a failed commit take seven off the imported
        // count. sweep() then removes the listed files of mails without a row.
        m_summary.imported -= m_uncommitted;
        m_uncommitted = 0;
        m_journal->sweep(m_db);
        finish(OperationResult::failure(OperationResult::StorageFailed, QStringLiteral("import into %1").arg(m_address),
                                        m_store->lastError()));
        return false;
    }
    // Reports the bytes of finished sources plus the read position in the open one.
    Q_EMIT progress(m_done + (m_file ? m_file->pos() : 0), m_total);
    if (m_cancelled) {
        finish(OperationResult::failure(OperationResult::Cancelled, QStringLiteral("import into %1").arg(m_address),
                                        QStringLiteral("cancelled")));
        return false;
    }
    if (!m_file && m_next >= m_sources.size()) {
        finish(OperationResult::success());
        return false;
    }
    return true;
}

void MailImport::finish(const OperationResult &result)
{
    m_finished = true;
    closeSource();
    Q_EMIT finished(m_summary, result);
}

// The id is checked first. A Message-ID with the same stored date is compared only when one is
// given and the mailThreadIds table exists.
bool MailImport::isDuplicate(const QString &mailId, const QString &messageId, const QString &date)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM mailInfoTable WHERE mailid = ?"));
    q.addBindValue(mailId);
    if (q.exec() && q.next())
        return true;
    if (messageId.isEmpty() || !m_db.tables().contains(QStringLiteral("mailThreadIds")))
        return false;
    q.prepare(QStringLiteral("SELECT 1 FROM mailThreadIds t JOIN mailInfoTable m ON m.mailid = t.mailid "
                             "WHERE t.messageid = ? AND m.date = ? LIMIT 1"));
    q.addBindValue(messageId);
    q.addBindValue(date);
    return q.exec() && q.next();
}

void MailImport::importMessage(const QByteArray &original, const QString &where)
{
    QByteArray bytes = original;
    if (bytes.trimmed().isEmpty() || !startsLikeMail(&bytes)) {
        broken(where, QStringLiteral("not a mail"));
        return;
    }
    // The same bytes give the same id: importing a file twice finds it.
    const QString mailId = QStringLiteral("imp")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(27));
    // With no Message-ID this is only the id test, done before decoding.
    if (isDuplicate(mailId, QString(), QString())) {
        ++m_summary.duplicates;
        return;
    }
    ReceivedMailRecord record;
    record.mailid = mailId;
    // Decoding writes the attachment files the record lists, so every rejection below removes
    // them.
    MailRedecode::decodeOriginal(bytes, record);
    record.boxtype = m_folder;
    // A mail with any attachment left unwritten is not imported at all.
    if (record.unsavedAttachments > 0) {
        removeFiles(record);
        broken(where, QStringLiteral("attachments could not be written"));
        return;
    }
    if (isDuplicate(mailId, record.messageId, record.date)) {
        removeFiles(record);
        ++m_summary.duplicates;
        return;
    }
    m_store->begin();
    // The original bytes are stored only when m_keepOriginals is set.
    if (m_store->store(record, m_keepOriginals ? bytes : QByteArray())) {
        ++m_summary.imported;
        // The row stays uncommitted until the slice ends in step().
        ++m_uncommitted;
        return;
    }
    removeFiles(record);
    // A store failure without an error text is reported as "no sender".
    broken(where, m_store->lastError().isEmpty() ? QStringLiteral("no sender") : m_store->lastError());
}

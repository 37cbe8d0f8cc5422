/*
 * Re-decodes stored mails of one account from their kept original bytes and overwrites only the
 * decoded columns of each mailInfoTable row. run() opens a connection of its own, named after the
 * account and this object's address. It collects the ids (all rows when none are given), calls
 * redecodeOne() for each until cancelled, and then brings the body index up to date once.
 * redecodeOne() decodes a mail and updates its row and thread ids in one transaction. It removes
 * attachment files by comparing the old and new path lists: the new ones on failure, the replaced
 * old ones after a commit.
 */
#include "retrieval/MailRedecode.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "accounts/MailThreadIds.h"
#include "accounts/getUserAccountInfo.h"
#include "browse/MailBodyIndex.h"
#include "component/ComponentMessage.h"
#include "retrieval/MailOriginalStore.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceiveWorker.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QStringList attachmentPaths(const QString &column)
{
    QStringList paths;
    // The column holds one path per line, and runs of CR and LF split it, so "a\r\n\r\nb" gives
    // two paths and blank lines give none.
    for (const QString &path : column.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        paths << path.trimmed();
    return paths;
}

// What decoding makes of a mail; the rest of the row is the user's.
const char *const decodedColumns[] = {"attachmark", "sendernick",  "subject",        "date",
                                      "size",       "isencrypt",   "receiver",       "cc",
                                      "bcc",        "content",     "attachment",     "contenttype",
                                      "sendercomplete", "isnormalmail", "encryptedattachname"};

} // namespace

MailRedecode::MailRedecode(const QString &address, QObject *parent)
    : QObject(parent)
    , m_address(address)
{
}

MailRedecode::~MailRedecode()
{
    // Only a run() that got as far as naming a connection has one to remove. The handle is reset
    // before removeDatabase so that no live copy of the connection remains.
    if (!m_connectionName.isEmpty()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void MailRedecode::decodeOriginal(const QByteArray &bytes, ReceivedMailRecord &record)
{
    // The size column is formatted from the byte count of the original, the same way a received
    // mail's size is.
    record.size = MailRecordTable::formatSizeText(QString::number(bytes.size()));
    ComponentMessage message;
    ReceiveWorker::setParseProperties(message);
    message.ParseMessage(bytes);
    // As the receive worker does: the text only when the parser found no
    // header block, so a large mail is not doubled in memory.
    const QString text = message.Headers().isEmpty() ? Pop3Retrieval::decodeFetchedText(bytes) : QString();
    ReceivedMessageDecoder::decodeReceivedMessage(message, text, record, ReceiveWorkerKind::ThreadSSL);
}

OperationResult MailRedecode::run(const QStringList &mailIds)
{
    const QString operation = QStringLiteral("re-decode in %1").arg(m_address);
    // The account is checked before a connection is opened, so an unknown address leaves
    // m_connectionName empty and the destructor has nothing to remove.
    if (!getUserAccountInfo().loadAccountList().contains(m_address))
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no such account"));
    // This object's address in hex keeps the connection name distinct from that of any other live
    // MailRedecode on the same account.
    m_connectionName = QStringLiteral("%1#redecode#%2").arg(m_address).arg(quintptr(this), 0, 16);
    m_db = getUserAccountInfo::openAccountDatabase(m_address, m_connectionName);
    if (!m_db.isOpen())
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot open the account database"));
    QStringList ids = mailIds;
    if (ids.isEmpty()) {
        QSqlQuery all(m_db);
        if (!all.exec(QStringLiteral("SELECT mailid FROM mailInfoTable")))
            return OperationResult::failure(OperationResult::StorageFailed, operation, all.lastError().text());
        while (all.next())
            ids << all.value(0).toString();
    }
    Q_EMIT progress(0, int(ids.size()));
    // Cancel is checked only between mails. The mail in progress completes, and the mails after it
    // are neither redecoded nor listed as failed.
    for (qsizetype i = 0; i < ids.size() && !m_cancelled; ++i) {
        if (!redecodeOne(ids.at(i)))
            m_summary.failed << ids.at(i);
        Q_EMIT progress(int(i + 1), int(ids.size()));
    }
    // This also runs after a cancel, so the mails already rewritten become searchable by their new
    // words.
    MailBodyIndex::catchUp(m_db, MailBodyIndex::CatchUpNow);
    if (m_cancelled)
        return OperationResult::failure(OperationResult::Cancelled, operation, QStringLiteral("cancelled"));
    return OperationResult::success();
}

bool MailRedecode::redecodeOne(const QString &mailId)
{
    QSqlQuery old(m_db);
    old.prepare(QStringLiteral("SELECT attachment FROM mailInfoTable WHERE mailid = ?"));
    old.addBindValue(mailId);
    if (!old.exec() || !old.next()) {
        qCDebug(lcRetrieval).noquote() << "re-decode: no mail" << mailId;
        return false;
    }
    const QStringList oldFiles = attachmentPaths(old.value(0).toString());
    const std::optional<QByteArray> original = MailOriginalStore::get(m_db, mailId);
    // A missing, damaged or empty original is counted in withoutOriginal and returns true, so the
    // mail is not listed as failed.
    if (!original || original->isEmpty()) {
        ++m_summary.withoutOriginal;
        return true;
    }
    ReceivedMailRecord record;
    record.mailid = mailId;
    decodeOriginal(*original, record);
    const QStringList newFiles = attachmentPaths(record.attachment);
    // Decoding may write to a path the old row already names, so a file is removed only when the
    // old row did not list it.
    const auto dropNew = [&] {
        const QSet<QString> keep(oldFiles.cbegin(), oldFiles.cend());
        for (const QString &path : newFiles)
            if (!keep.contains(path))
                QFile::remove(path);
    };
    // A decode that could not save every attachment, or that yields a blank sender, fails here and
    // leaves the row untouched.
    if (record.unsavedAttachments > 0 || MailRecordStore::isBlankMail(record, ReceiveWorkerKind::ThreadSSL)) {
        dropNew();
        return false;
    }

    const QSqlRecord values = MailRecordStore::toSqlRecord(record);
    QStringList sets;
    for (const char *column : decodedColumns)
        sets << QLatin1String(column) + QStringLiteral(" = ?");
    QSqlQuery update(m_db);
    // The transaction is opened before the update so that the row and its thread ids change
    // together or not at all.
    if (!m_db.transaction()) {
        dropNew();
        return false;
    }
    update.prepare(QStringLiteral("UPDATE mailInfoTable SET ") + sets.join(QStringLiteral(", "))
                   + QStringLiteral(" WHERE mailid = ?"));
    for (const char *column : decodedColumns)
        update.addBindValue(values.value(QLatin1String(column)));
    update.addBindValue(mailId);
    // Exactly one row must change: a row deleted since the SELECT above gives 0 and counts as a
    // failure.
    bool ok = update.exec() && update.numRowsAffected() == 1;
    if (ok && !record.messageId.isEmpty())
        ok = MailThreadIds(m_db).remember(mailId, {record.messageId, record.references});
    // A failed update, thread-id write or commit all roll back, so the row and its thread ids stay
    // as they were and only the newly written files go.
    if (!ok || !m_db.commit()) {
        qCDebug(lcRetrieval).noquote() << "re-decode of" << mailId << "failed:" << update.lastError().text();
        m_db.rollback();
        dropNew();
        return false;
    }
    // Old files that the new row still names are kept; only those the new decode no longer lists
    // are deleted, and only after the commit.
    const QSet<QString> keep(newFiles.cbegin(), newFiles.cend());
    for (const QString &path : oldFiles)
        if (!keep.contains(path))
            QFile::remove(path);
    ++m_summary.redecoded;
    return true;
}

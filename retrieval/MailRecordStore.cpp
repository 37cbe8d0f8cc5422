/*
 * Turns a ReceivedMailRecord into mailInfoTable column values and inserts them through one
 * statement prepared per instance, optionally inside a transaction the caller begins and commits.
 * The insert's column list is taken from toSqlRecord() of an empty record, so toSqlRecord() alone
 * decides the columns and their order. store() then binds a record's values by position in that
 * same order. Blank mails are refused before any database work. A stored mail with a Message-ID
 * also has its thread ids remembered, and the two-argument store() keeps the original bytes
 * through MailOriginalStore.
 */
#include "retrieval/MailRecordStore.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "browse/MailBodyIndex.h"
#include "retrieval/MailOriginalStore.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace {

void append(QSqlRecord &row, const QString &name, const QVariant &value)
{
    // The field type comes from the value's meta type and the value is set afterwards, so each
    // column is bound with the type of the record member that fills it.
    QSqlField field(name, value.metaType());
    field.setValue(value);
    row.append(field);
}

} // namespace

bool MailRecordStore::isBlankMail(const ReceivedMailRecord &record, ReceiveWorkerKind kind)
{
    // For the SSL worker only a "<>" sender with an empty nick is blank; a "<>" sender with any
    // non-empty nick is stored.
    const bool noAddress = record.sendercomplete == QLatin1String("<>") && record.sendernick.isEmpty();
    if (kind == ReceiveWorkerKind::ThreadSSL)
        return noAddress;
    // The component worker's sender falls back to "<>" as well when the
    // message has no From at all; that is as blank as an empty one.
    return noAddress || record.sendercomplete.isEmpty()
        || record.sendernick.toLower() == QLatin1String("unknown");
}

QSqlRecord MailRecordStore::toSqlRecord(const ReceivedMailRecord &record)
{
    QSqlRecord row;
    append(row, QStringLiteral("mailid"), record.mailid);
    append(row, QStringLiteral("attachmark"), record.attachmark);
    append(row, QStringLiteral("sendernick"), record.sendernick);
    append(row, QStringLiteral("subject"), record.subject);
    append(row, QStringLiteral("date"), record.date);
    append(row, QStringLiteral("size"), record.size);
    append(row, QStringLiteral("isencrypt"), record.isencrypt);
    append(row, QStringLiteral("receiver"), record.receiver);
    append(row, QStringLiteral("cc"), record.cc);
    append(row, QStringLiteral("bcc"), record.bcc);
    append(row, QStringLiteral("content"), record.content);
    append(row, QStringLiteral("attachment"), record.attachment);
    append(row, QStringLiteral("contenttype"), record.contenttype);
    append(row, QStringLiteral("sendercomplete"), record.sendercomplete);
    append(row, QStringLiteral("isnormalmail"), record.isnormalmail);
    append(row, QStringLiteral("islock"), record.islock);
    // boxtype is bound as its decimal text, so a value of 3 is written as the string "3".
    append(row, QStringLiteral("boxtype"), QString::number(record.boxtype));
    append(row, QStringLiteral("encryptedattachname"), record.encryptedattachname);
    // A quick reply is only ever recorded after receipt.
    append(row, QStringLiteral("quickreplycontent"), QString(QLatin1String("")));
    return row;
}

MailRecordStore::MailRecordStore(QSqlDatabase db, ReceiveWorkerKind kind)
    : m_db(db)
    , m_kind(kind)
    , m_insert(db)
    , m_threadIds(db)
{
    if (!m_db.isOpen())
        return;
    // The empty record only supplies the column names; its values are not used.
    const QSqlRecord row = toSqlRecord(ReceivedMailRecord());
    QStringList names;
    QStringList marks;
    for (int i = 0; i < row.count(); ++i) {
        names << row.fieldName(i);
        marks << QStringLiteral("?");
    }
    // When preparation fails, m_prepared stays false and every later store() is refused with an
    // error, instead of executing an unprepared query.
    m_prepared = m_insert.prepare(QStringLiteral("INSERT INTO mailInfoTable (%1) VALUES (%2)")
                                      .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    if (!m_prepared)
        qCDebug(lcRetrieval).noquote() << "mailInfoTable insert not prepared:" << m_insert.lastError().text();
}

bool MailRecordStore::begin()
{
    // A second begin() while a transaction is open returns true without doing anything. On a
    // closed connection it returns false without trying.
    if (m_inTransaction || !m_db.isOpen())
        return m_inTransaction;
    m_inTransaction = m_db.transaction();
    return m_inTransaction;
}

bool MailRecordStore::commit()
{
    // Without an open group there is nothing to commit, so this counts as success. The flag is
    // cleared before committing so that a failed commit also ends the group.
    if (!m_inTransaction)
        return true;
    m_inTransaction = false;
    m_error.clear();
    if (m_db.commit()) {
        // The run's mails are findable by their words before the list
        // shows them; a larger backlog is left to the list's own catch-up.
        MailBodyIndex::catchUp(m_db, MailBodyIndex::CatchUpNow);
        return true;
    }
    m_error = m_db.lastError().text();
    qCDebug(lcRetrieval).noquote() << "receive: commit failed:" << m_error;
    // Rolling back after a failed commit discards every row stored since begin(); the caller
    // learns why from lastError().
    m_db.rollback();
    return false;
}

bool MailRecordStore::store(const ReceivedMailRecord &record)
{
    m_error.clear();
    // A blank mail returns false with m_error left empty, which is how callers tell a skipped mail
    // from a failed insert.
    if (isBlankMail(record, m_kind)) {
        if (m_kind == ReceiveWorkerKind::ThreadSSL)
            qCDebug(lcRetrieval).noquote() << QStringLiteral("receive blank email,uid is---") + record.mailid;
        return false;
    }
    const char *failed = m_kind == ReceiveWorkerKind::ThreadSSL ? "ThreadSSL insert mail db failed!"
                                                                : "ThreadReceive insert mail db failed!";
    if (!m_db.isOpen()) {
        m_error = QStringLiteral("the account database is not open");
        qCDebug(lcRetrieval) << failed << m_error;
        return false;
    }
    if (!m_prepared) {
        m_error = QStringLiteral("the insert could not be prepared");
        qCDebug(lcRetrieval) << failed << m_error;
        return false;
    }
    const QSqlRecord row = toSqlRecord(record);
    // Binding by index holds only because the prepared column list and this row both come from
    // toSqlRecord().
    for (int i = 0; i < row.count(); ++i)
        m_insert.bindValue(i, row.value(i));
    if (!m_insert.exec()) {
        m_error = m_insert.lastError().text();
        qCDebug(lcRetrieval).noquote() << failed << m_error;
        return false;
    }
    // Only answers need them: a mail without is still stored.
    if (!record.messageId.isEmpty())
        m_threadIds.remember(record.mailid, {record.messageId, record.references});
    return true;
}

bool MailRecordStore::store(const ReceivedMailRecord &record, const QByteArray &original)
{
    if (!store(record))
        return false;
    // The result of put() is not checked: the row is already inserted, so store() returns true
    // even when the original was not kept.
    if (!original.isEmpty())
        MailOriginalStore::put(m_db, record.mailid, original);
    return true;
}

bool MailRecordStore::storeMailRecord(const ReceivedMailRecord &record, QSqlDatabase db, ReceiveWorkerKind kind)
{
    // A temporary store prepares the insert for this single call and is destroyed with it, so the
    // row is written outside any transaction begun elsewhere.
    return MailRecordStore(db, kind).store(record);
}

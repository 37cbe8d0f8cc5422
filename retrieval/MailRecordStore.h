#pragma once

#include "accounts/MailThreadIds.h"

#include "retrieval/ReceiveWorkerKind.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

// Appends received mail to an account's mailInfoTable.
//
// An instance serves one run: the insert is prepared once, and rows can be
// grouped into transactions (begin()/commit()) so a run does not pay one
// disk sync per mail. Rows of an open group are lost when the process dies;
// the next run fetches those mails again.
class MailRecordStore
{
public:
    MailRecordStore(QSqlDatabase db, ReceiveWorkerKind kind);

    // Same rules as storeMailRecord.
    bool store(const ReceivedMailRecord &record);
    // The same, keeping the bytes the server sent beside the row
    // (MailOriginalStore) when `original` is not empty. A row whose bytes
    // could not be kept stays: the mail itself is whole.
    bool store(const ReceivedMailRecord &record, const QByteArray &original);
    bool begin();
    bool commit();
    bool inTransaction() const { return m_inTransaction; }
    // Why the last store() or commit() failed; empty after a success and
    // for a blank mail, which is left out on purpose.
    QString lastError() const { return m_error; }

    // Appends the row through `db`, a connection opened on the calling
    // thread (getUserAccountInfo::openAccountDatabase with a connection name
    // of the worker's own); every value is bound. Nothing is stored for a
    // blank mail (no sender). Returns true when a row was stored; a refused
    // insert (an id already stored, a closed connection) is logged.
    static bool storeMailRecord(const ReceivedMailRecord &record, QSqlDatabase db,
                                ReceiveWorkerKind kind = ReceiveWorkerKind::ThreadSSL);

    // Whether the record has no sender worth storing.
    static bool isBlankMail(const ReceivedMailRecord &record, ReceiveWorkerKind kind);

    // The 19 columns of mailInfoTable in table order, as stored: what the
    // workers keep of the last mail for the new-mail popup.
    static QSqlRecord toSqlRecord(const ReceivedMailRecord &record);

private:
    QSqlDatabase m_db;
    ReceiveWorkerKind m_kind;
    QSqlQuery m_insert;
    MailThreadIds m_threadIds;
    bool m_prepared = false;
    bool m_inTransaction = false;
    QString m_error;
};

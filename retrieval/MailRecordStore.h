#pragma once

#include "retrieval/ReceiveWorkerKind.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QSqlDatabase>
#include <QSqlRecord>

// Appends received mail to an account's mailInfoTable.
class MailRecordStore
{
public:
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
};

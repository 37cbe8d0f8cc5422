#pragma once

#include "app/OperationResult.h"

#include <QSqlRecord>
#include <QString>

// A mail saved as a file (.eml), decoded exactly as a received mail is, but
// stored nowhere: the record is handed back and the attachments go into a
// folder the caller owns and removes.
class MailFileReader
{
public:
    // A larger file is not a mail anyone sends; reading it whole would only
    // tie up memory.
    static constexpr qint64 MaxFileBytes = 100 * 1024 * 1024;
    // The record's mail id, and the name of its attachments' folder under
    // the caller's folder.
    static constexpr const char *MailId = "mail";

    // Reads `path` and fills `record` (the columns of mailInfoTable; folder
    // code -1: in no folder). Attachments and inline pictures are saved
    // under attachmentFolder(`folder`).
    static OperationResult read(const QString &path, const QString &folder, QSqlRecord *record);
    static QString attachmentFolder(const QString &folder);
};

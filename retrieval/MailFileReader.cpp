/*
 * Decodes one mail file into a mailInfoTable record without storing it. It follows the same path
 * as a mail fetched over POP3S: the file is checked, read whole, parsed and decoded, with its
 * attachments saved under the caller's folder, and the result becomes a record in no folder.
 */
#include "retrieval/MailFileReader.h"

#include "accounts/MailRecordTable.h"
#include "component/ComponentMessage.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailRecordStore.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceiveWorker.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString MailFileReader::attachmentFolder(const QString &folder)
{
    // Gives `folder`/"mail", the mail id passed through safeFileName().
    return QDir(folder).absoluteFilePath(AttachmentStore::safeFileName(QLatin1String(MailId)));
}

OperationResult MailFileReader::read(const QString &path, const QString &folder, QSqlRecord *record)
{
    const QString operation = QStringLiteral("open the mail file %1").arg(path);
    QFile file(path);
    // isFile() turns away folders before anything is opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        file.exists() ? file.errorString() : QStringLiteral("no such file"));
    // The size is checked before readAll(), so an oversized file is never loaded.
    if (file.size() > MaxFileBytes)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("larger than %1 bytes").arg(MaxFileBytes));
    QByteArray bytes = file.readAll();
    // A file of only whitespace counts as empty.
    if (bytes.trimmed().isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("the file is empty"));

    // The way a mail fetched over POP3S is decoded: parsed from the bytes,
    // with the text at hand for a header block the parser could not read.
    const Pop3Retrieval::Fetched fetched = Pop3Retrieval::fetched(std::move(bytes));
    ReceivedMailRecord mail;
    mail.mailid = QLatin1String(MailId);
    mail.size = MailRecordTable::formatSizeText(QString::number(fetched.size));
    ComponentMessage message;
    ReceiveWorker::setParseProperties(message);
    message.ParseMessage(fetched.bytes);
    ReceivedMessageDecoder::decodeReceivedMessage(message, fetched.text, mail, ReceiveWorkerKind::ThreadSSL,
                                                  QDir(folder).absolutePath());
    mail.boxtype = -1;
    *record = MailRecordStore::toSqlRecord(mail);
    return OperationResult::success();
}

#include "retrieval/ThreadSSL.h"

#include "accounts/MailRecordTable.h"
#include "component/ComponentMessage.h"
#include "component/CurlHandle.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QDebug>

ThreadSSL::ThreadSSL(const QString &address, const QString &password, const QStringList &knownIds,
                     QObject *parent)
    : ReceiveWorker(address, knownIds, parent)
    , m_password(password)
    , m_baseUrl(Pop3Retrieval::baseUrl(address))
{
}

ThreadSSL::~ThreadSSL()
{
    stopAndJoin();
}

void ThreadSSL::run()
{
    if (m_password.isEmpty()) {
        setFailure(QStringLiteral("no password stored"));
        return;
    }
    ComponentMessage message;
    setParseProperties(message);

    QString error;
    const QString listing = Pop3Retrieval::listUniqueIds(address(), m_password, m_baseUrl, &error, abortFlag());
    if (listing.isEmpty()) {
        if (!error.isEmpty())
            setFailure(error);
        return;
    }
    Q_EMIT signalUpdateProgressBarTotalNum(Pop3Retrieval::listingMessageCount(listing));

    CurlHandle handle;
    if (!Pop3Retrieval::prepareFetchHandle(handle, abortFlag())) {
        setFailure(QStringLiteral("no libcurl handle"));
        return;
    }
    if (!openRunDatabase()) {
        Q_EMIT signalUpdateProgressBarStepByStep();
        Q_EMIT signalReceiveOverAllMails(0, address());
        return;
    }
    ReceivedMailRecord record;
    for (const Pop3Retrieval::ListingEntry &entry : Pop3Retrieval::listingNewestFirst(listing)) {
        if (isStopRequested())
            break;
        if (isKnown(entry.uid))
            continue;
        countNew();
        const Pop3Retrieval::Fetched fetched =
            Pop3Retrieval::fetchMessage(handle, address(), m_password, m_baseUrl, entry.number);
        if (!fetched.ok) {
            // A broken transfer would store a cut message under this id for
            // good; the next run fetches it again instead.
            qDebug().noquote() << "ThreadSSL: message" << entry.number << "not fetched:" << handle.errorText();
        } else {
            record.reset();
            record.mailid = entry.uid;
            record.size = MailRecordTable::formatSizeText(QString::number(fetched.size));
            // Parsed from the bytes, so 8-bit text keeps its own charset.
            message.ParseMessage(fetched.bytes);
            ReceivedMessageDecoder::decodeReceivedMessage(message, fetched.text, record, ReceiveWorkerKind::ThreadSSL);
            storeRecord(record, ReceiveWorkerKind::ThreadSSL);
        }
        Q_EMIT signalUpdateProgressBarStepByStep();
        message.setBody(QString());
        message.setHTMLBody(QString());
    }
    closeRunDatabase();
    Q_EMIT signalUpdateProgressBarStepByStep();
    Q_EMIT signalReceiveOverAllMails(storedCount(), address());
}

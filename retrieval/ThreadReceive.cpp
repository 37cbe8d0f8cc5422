#include "retrieval/ThreadReceive.h"

#include "accounts/MailRecordTable.h"
#include "component/ComponentMessage.h"
#include "component/ComponentPop3.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QDebug>

ThreadReceive::ThreadReceive(const QString &address, ComponentPop3 *pop3, const QStringList &knownIds,
                             QObject *parent)
    : ReceiveWorker(address, knownIds, parent)
    , m_pop3(pop3)
{
}

ThreadReceive::~ThreadReceive()
{
    stopAndJoin();
}

void ThreadReceive::run()
{
    if (!openRunDatabase()) {
        Q_EMIT signalUpdateProgressBarStepByStep();
        Q_EMIT signalReceiveOverAllMails(0, address());
        return;
    }
    ComponentMessage message;
    ReceivedMailRecord record;
    const int count = m_pop3 ? m_pop3->Count() : 0;
    for (int k = count; k >= 1; --k) {
        if (isStopRequested())
            break;
        record.reset();
        const QString uid = m_pop3->GetMessageUID(k);
        if (uid.isEmpty()) {
            // Without its id a message could be neither recognised nor
            // stored; it is left for a later run.
            qDebug() << "ThreadReceive: no unique id for message" << k;
            continue;
        }
        if (isKnown(uid))
            continue;
        countNew();
        const QByteArray raw = m_pop3->messageData(k);
        if (raw.isEmpty()) {
            // A fetch that failed is retried by the next run rather than
            // stored as an empty mail under this id.
            qDebug().noquote() << "ThreadReceive: message" << k << "not fetched:" << m_pop3->lastError();
        } else {
            setParseProperties(message);
            message.ParseMessage(raw);
            record.mailid = uid;
            record.size = MailRecordTable::formatSizeText(QString::number(message.Size()));
            // This way has no raw text to fall back on; the parsed message is all.
            ReceivedMessageDecoder::decodeReceivedMessage(message, QString(), record, ReceiveWorkerKind::ThreadReceive);
            storeRecord(record, ReceiveWorkerKind::ThreadReceive);
        }
        Q_EMIT signalUpdateProgressBarStepByStep();
        message.setBody(QString());
        message.setHTMLBody(QString());
    }
    closeRunDatabase();
    Q_EMIT signalUpdateProgressBarStepByStep();
    Q_EMIT signalReceiveOverAllMails(newCount(), address());
}

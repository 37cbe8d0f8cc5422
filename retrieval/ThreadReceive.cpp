/*
 * Runs the component-way retrieval on the worker thread. It opens the run database and connects
 * the component's POP3 object with the account's settings. It then collects the numbers and unique
 * ids of unknown messages from Count() down to 1 and passes them to receiveMessages. The database
 * is closed on every path that follows a successful open.
 */
#include "retrieval/ThreadReceive.h"
#include "app/LogCategories.h"

#include "component/ComponentPop3.h"
#include "retrieval/Pop3Retrieval.h"

#include <QDebug>

ThreadReceive::ThreadReceive(const Setup &setup, QObject *parent) : ReceiveWorker(setup, parent) {}

ThreadReceive::~ThreadReceive()
{
    stopAndJoin();
}

void ThreadReceive::run()
{
    if (!openRunDatabase())
        return;
    Pop3Retrieval::ComponentWay way;
    way.server = setup().server;
    way.port = setup().port;
    way.implicitTls = setup().implicitTls;
    way.stlsOfferedBefore = setup().stlsOfferedBefore;
    way.policy = setup().policy;
    way.abort = abortFlag();
    way.maxMessageBytes = setup().maxMessageBytes;
    const std::unique_ptr<ComponentPop3> pop3 = Pop3Retrieval::openComponentPop3(address(), setup().password, way);
    // The STLS outcome is remembered even when the connection then turns out to have failed.
    rememberStls(pop3->session());
    if (!pop3->isConnected()) {
        // A disconnected object with a successful result is reported as invalid input.
        if (!pop3->result().ok())
            setFailure(pop3->result());
        else
            setFailure(OperationResult::failure(OperationResult::InvalidInput,
                                                QStringLiteral("POP3 connect for %1").arg(address()),
                                                QStringLiteral("not a mail address")));
        closeRunDatabase();
        return;
    }
    const int count = pop3->Count();
    reportTotal(count);
    QList<int> numbers;
    QStringList uids;
    for (int k = count; k >= 1 && count > 0; --k) {
        const QString uid = pop3->GetMessageUID(k);
        if (uid.isEmpty()) {
            // An empty id from a dropped connection ends the listing, while an empty id on a live
            // connection skips only that message.
            if (!pop3->isConnected())
                break;
            // Without its id a message could be neither recognised nor
            // stored; it is left for a later run.
            qCDebug(lcRetrieval) << "ThreadReceive: no unique id for message" << k;
            continue;
        }
        if (isKnown(uid))
            continue;
        numbers << k;
        uids << uid;
    }
    // A connection lost while listing fails the run instead of receiving part of the list.
    if (count > 0 && !pop3->isConnected()) {
        setFailure(pop3->result());
        closeRunDatabase();
        return;
    }
    receiveMessages(pop3->session(), numbers, uids, count, ReceiveWorkerKind::ThreadReceive);
    closeRunDatabase();
}

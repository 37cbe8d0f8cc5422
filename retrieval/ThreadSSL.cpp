/*
 * Runs the special provider's retrieval. It checks that a password is stored, opens the run
 * database, and opens a Pop3Session on the base URL built in the constructor. It then lists the
 * unique ids, keeps the unknown ones in newest-first order, and receives them in that same
 * session.
 */
#include "retrieval/ThreadSSL.h"

#include "component/Pop3Session.h"
#include "retrieval/Pop3Retrieval.h"

ThreadSSL::ThreadSSL(const Setup &setup, QObject *parent)
    : ReceiveWorker(setup, parent)
    , m_baseUrl(Pop3Retrieval::baseUrl(setup.address, setup.providerDomain))
{
}

ThreadSSL::~ThreadSSL()
{
    stopAndJoin();
}

void ThreadSSL::run()
{
    const QString operation = QStringLiteral("POP3 receive for %1").arg(address());
    // This check comes before the database is opened, so an early return has nothing to close.
    if (setup().password.isEmpty()) {
        setFailure(OperationResult::failure(OperationResult::InvalidInput, operation,
                                            QStringLiteral("no password stored")));
        return;
    }
    if (!openRunDatabase())
        return;
    Pop3Session session;
    Pop3Session::Settings settings;
    settings.policy = setup().policy;
    settings.connectSeconds = Pop3Retrieval::ConnectSeconds;
    settings.stlsOfferedBefore = setup().stlsOfferedBefore;
    settings.abort = abortFlag();
    settings.maxMessageBytes = setup().maxMessageBytes;
    const OperationResult opened = Pop3Retrieval::openBaseUrl(session, address(), setup().password, m_baseUrl, settings);
    rememberStls(session);
    if (!opened) {
        // A cancelled open ends the run without recording a failure.
        if (opened.code != OperationResult::Cancelled)
            setFailure(opened);
        closeRunDatabase();
        return;
    }
    OperationResult listed;
    const QString listing = Pop3Retrieval::listUniqueIds(session, &listed);
    // An empty listing records a failure only when the listing call itself failed; an empty
    // mailbox ends with no failure set.
    if (listing.isEmpty()) {
        if (!listed)
            setFailure(listed);
        closeRunDatabase();
        return;
    }
    const int total = Pop3Retrieval::listingMessageCount(listing);
    reportTotal(total);
    QList<int> numbers;
    QStringList uids;
    for (const Pop3Retrieval::ListingEntry &entry : Pop3Retrieval::listingNewestFirst(listing)) {
        if (isKnown(entry.uid))
            continue;
        numbers << entry.number;
        uids << entry.uid;
    }
    receiveMessages(session, numbers, uids, total, ReceiveWorkerKind::ThreadSSL);
    closeRunDatabase();
}

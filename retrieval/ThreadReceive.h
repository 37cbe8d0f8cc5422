#pragma once

#include "retrieval/ReceiveWorker.h"

#include <memory>

class ComponentPop3;

// The receive worker of the component way: walks the messages of an already
// connected POP3 object from the newest (number Count()) to the oldest,
// skips the known ids, decodes and stores each new message.
//
// signalReceiveOverAllMails carries the number of messages found new;
// storedCount() tells how many of them were stored (blank mails are not).
class ThreadReceive : public ReceiveWorker
{
    Q_OBJECT

public:
    // Takes ownership of `pop3`.
    ThreadReceive(const QString &address, ComponentPop3 *pop3, const QStringList &knownIds,
                  QObject *parent = nullptr);
    ~ThreadReceive() override;

protected:
    void run() override;

private:
    std::unique_ptr<ComponentPop3> m_pop3;
};

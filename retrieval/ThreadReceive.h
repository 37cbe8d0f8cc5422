#pragma once

#include "retrieval/ReceiveWorker.h"

// The receive worker of the component way: connects the component's POP3
// object on its own thread, then walks the messages from the newest (number
// Count()) to the oldest, skips the known ids, decodes and stores each new
// message.
//
// Its completion count is the number of messages found new; storedCount()
// tells how many of them were stored (blank mails are not).
class ThreadReceive : public ReceiveWorker
{
    Q_OBJECT

public:
    explicit ThreadReceive(const Setup &setup, QObject *parent = nullptr);
    ~ThreadReceive() override;

    int completionCount() const override { return newCount(); }

protected:
    void run() override;
};

#pragma once

#include "retrieval/ReceiveWorker.h"

// The receive worker of the special provider: signs in over POP3S to
// "pop." + the account's domain, lists the unique ids, then fetches, decodes
// and stores each new message from the newest to the oldest in the same
// session.
//
// Ends without progress when the password is empty or the listing fails or
// is empty (result() says which, success for an empty mailbox). Its
// completion count is the number of messages stored.
class ThreadSSL : public ReceiveWorker
{
    Q_OBJECT

public:
    explicit ThreadSSL(const Setup &setup, QObject *parent = nullptr);
    ~ThreadSSL() override;

    QString baseUrl() const { return m_baseUrl; }
    int completionCount() const override { return storedCount(); }

protected:
    void run() override;

private:
    QString m_baseUrl;
};

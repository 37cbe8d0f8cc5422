#pragma once

#include "retrieval/ReceiveWorker.h"

// The receive worker of the special provider: lists the unique ids over
// libcurl POP3S, then fetches, decodes and stores each new message from the
// newest to the oldest over one easy handle.
//
// Ends without any signal when the password is empty or the listing fails
// or is empty (failure() says which); finished() still comes.
// signalReceiveOverAllMails carries the number of messages stored.
class ThreadSSL : public ReceiveWorker
{
    Q_OBJECT

public:
    ThreadSSL(const QString &address, const QString &password, const QStringList &knownIds,
              QObject *parent = nullptr);
    ~ThreadSSL() override;

    QString baseUrl() const { return m_baseUrl; }

Q_SIGNALS:
    void signalUpdateProgressBarTotalNum(int total);

protected:
    void run() override;

private:
    QString m_password;
    QString m_baseUrl;
};

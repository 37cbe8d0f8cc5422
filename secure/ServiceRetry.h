#pragma once

#include "app/TransportPolicy.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

// One call to the secure mail service that is sent again when the service
// could not serve it for the moment: an answer 503 (its store is failing
// over; nothing of the request was applied) or a connection that failed or
// was reset before any answer. Only for reads and for writes that are safe
// to repeat (a lock, an unlock, a contact update by id): a repeated one
// leaves the same state. Other writes go once, through SecureService::get.
//
// Waits between tries double from FirstDelayMs, or follow the service's
// Retry-After, up to MaxDelayMs; after MaxAttempts the last reply is given
// to the caller as it stands, and SecureService::outcome() reports it.
//
// finished() carries the last reply, which the caller reads and releases
// with deleteLater(); the ServiceRetry object releases itself after it.
// When `owner` goes first, the call is aborted without a signal.
class ServiceRetry : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxAttempts = 4;
    static constexpr int FirstDelayMs = 500;
    // A failover of the store takes seconds; a client waiting longer than
    // this between tries is better told to try later.
    static constexpr int MaxDelayMs = 8000;

    // Sends `url` for `account` now (SecureService::get under `policy`) and
    // again as described above.
    static ServiceRetry *get(const QUrl &url, const QString &account, QObject *owner, const TransportPolicy &policy);

    // True when `reply` (finished) is worth sending again: 503, or no HTTP
    // answer because the connection was refused, reset or closed early.
    static bool isTransient(QNetworkReply *reply);
    // The wait before try `attempt` (2, 3, ...): the service's Retry-After
    // when it gave one, else FirstDelayMs doubled per earlier retry; never
    // over MaxDelayMs.
    static int delayMs(int attempt, int retryAfterSeconds);

    int attempts() const { return m_attempts; }

Q_SIGNALS:
    void finished(QNetworkReply *reply);

private:
    using Sender = std::function<QNetworkReply *(QObject *owner)>;
    ServiceRetry(Sender sender, QObject *owner);
    void send();
    void onFinished(QNetworkReply *reply);

    Sender m_sender;
    int m_attempts = 0;
};

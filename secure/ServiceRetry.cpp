/*
 * Sends a service call through a stored sender and repeats it after a computed wait while the
 * answer is transient. send() counts each try and routes the reply to onFinished(), which either
 * drops the reply and arms a timer for send() or hands the last reply to finished() and deletes
 * the object.
 */
#include "secure/ServiceRetry.h"

#include "secure/SecureService.h"

#include <QTimer>

ServiceRetry::ServiceRetry(Sender sender, QObject *owner)
    : QObject(owner)
    , m_sender(std::move(sender))
{
}

ServiceRetry *ServiceRetry::get(const QUrl &url, const QString &account, QObject *owner,
                                const TransportPolicy &policy)
{
    auto *call = new ServiceRetry(
        [url, account, policy](QObject *replyOwner) { return SecureService::get(url, account, replyOwner, policy); },
        owner);
    call->send();
    return call;
}

bool ServiceRetry::isTransient(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 503)
        return true;
    // Any other HTTP status is a real answer; status 0 means none came, so the network error
    // decides.
    if (status != 0)
        return false;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        // Certificate failures, timeouts, aborts and bad URLs stay as they are.
        return false;
    }
}

int ServiceRetry::delayMs(int attempt, int retryAfterSeconds)
{
    if (retryAfterSeconds > 0)
        return int(qMin<qint64>(qint64(retryAfterSeconds) * 1000, MaxDelayMs));
    // Attempt 2 waits 500 ms, 3 waits 1000 and 4 waits 2000; the bound keeps the shift small. A
    // Retry-After of 30 gives 30000, capped to 8000.
    const int doublings = qBound(0, attempt - 2, 16);
    return int(qMin<qint64>(qint64(FirstDelayMs) << doublings, MaxDelayMs));
}

void ServiceRetry::send()
{
    ++m_attempts;
    QNetworkReply *reply = m_sender(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void ServiceRetry::onFinished(QNetworkReply *reply)
{
    // Only tries 1 to 3 can be repeated, so at most four sends go out; a Retry-After that is not a
    // plain number of seconds reads as 0 and falls back to doubling.
    if (m_attempts < MaxAttempts && isTransient(reply)) {
        const int retryAfter = reply->rawHeader("Retry-After").trimmed().toInt();
        reply->deleteLater();
        QTimer::singleShot(delayMs(m_attempts + 1, retryAfter), this, &ServiceRetry::send);
        return;
    }
    // The reply outlives this object, which would abort it on its way out:
    // the caller reads and releases it.
    disconnect(this, nullptr, reply, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    Q_EMIT finished(reply);
    deleteLater();
}

/*
 * Builds GET requests to the secure mail service and turns their replies into OperationResults.
 * url() fills a path template and accepts only an https base that names a host. get() takes the
 * calling thread's QNetworkAccessManager, applies the transport policy (TLS settings, an optional
 * connect-to target) and the account's bearer token, and caps the reply size. readReply() and
 * outcome() then read the finished reply; a reply cut off for size carries a property that both of
 * them check.
 */
#include "secure/SecureService.h"

#include "app/TransportPolicy.h"
#include "secure/ServiceToken.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <QUrlQuery>

namespace {

// Set on a reply aborted for size, so that it later gives no body and a TooLarge result.
const char *const TooLargeProperty = "mailclientReplyTooLarge";

} // namespace

// Each '%' followed by digits becomes the value at that 1-based index, percent-encoded. For
// example, 'userMail=%1' with {"a b@c"} gives 'userMail=a%20b%40c'. A '%' with no digit after it
// is copied as is, and '%3' with two values disappears.
QString SecureService::fillTemplate(const QString &pathTemplate, const QStringList &values)
{
    QString out;
    out.reserve(pathTemplate.size());
    for (qsizetype i = 0; i < pathTemplate.size(); ++i) {
        const QChar c = pathTemplate.at(i);
        qsizetype j = i + 1;
        while (c == QLatin1Char('%') && j < pathTemplate.size() && pathTemplate.at(j).isDigit())
            ++j;
        if (j == i + 1) {
            out += c;
            continue;
        }
        const int n = QStringView(pathTemplate).mid(i + 1, j - i - 1).toInt();
        if (n >= 1 && n <= values.size())
            out += QString::fromLatin1(QUrl::toPercentEncoding(values.at(n - 1)));
        // A placeholder without a value becomes empty rather than a stray "%".
        i = j - 1;
    }
    return out;
}

QUrl SecureService::url(const QString &base, const QString &pathTemplate, const QStringList &values)
{
    const QUrl root(base, QUrl::StrictMode);
    // The service carries codes and keys: never in clear text.
    if (!root.isValid() || root.scheme() != QLatin1String("https") || root.host().isEmpty())
        return QUrl();
    QString trimmedBase = base;
    while (trimmedBase.endsWith(QLatin1Char('/')))
        trimmedBase.chop(1);
    return QUrl(trimmedBase + fillTemplate(pathTemplate, values), QUrl::StrictMode);
}

QNetworkAccessManager *SecureService::accessForThisThread()
{
    // One per thread: an access object serves only the thread it lives in,
    // and sharing it keeps connections to the service alive between requests.
    static QThreadStorage<QPointer<QNetworkAccessManager>> perThread;
    QPointer<QNetworkAccessManager> &access = perThread.localData();
    // QPointer turns null once the manager is deleted, so the thread gets a new one the next time
    // it asks.
    if (!access) {
        access = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        QCoreApplication *app = QCoreApplication::instance();
        // The main thread's manager lives as long as the application. A worker thread's manager is
        // scheduled for deletion when that thread finishes.
        if (app && thread == app->thread())
            access->setParent(app);
        else
            QObject::connect(thread, &QThread::finished, access.data(), &QObject::deleteLater,
                             Qt::DirectConnection);
    }
    return access;
}

QString SecureService::accountOf(const QUrl &url)
{
    // Gives empty when the URL has no userMail item, and get() then sends no token.
    return QUrlQuery(url).queryItemValue(QStringLiteral("userMail"), QUrl::FullyDecoded);
}

QNetworkReply *SecureService::get(const QUrl &url, QObject *owner, const TransportPolicy &policy)
{
    return get(url, accountOf(url), owner, policy);
}

QNetworkReply *SecureService::get(const QUrl &url, const QString &account, QObject *owner,
                                  const TransportPolicy &policy)
{
    QNetworkAccessManager *access = accessForThisThread();
    // Kept-alive connections were verified under the trust of their time;
    // when the trust changes they must not carry another request.
    static QThreadStorage<QString> trustInUse;
    if (trustInUse.hasLocalData() && trustInUse.localData() != policy.extraCaFile)
        access->clearConnectionCache();
    trustInUse.setLocalData(policy.extraCaFile);
    QNetworkRequest request(url);
    request.setSslConfiguration(policy.sslConfiguration());
    request.setTransferTimeout(TransferTimeoutMs);
    // MAILCLIENT_CONNECT_TO: the connection goes elsewhere, while the
    // certificate is still checked against, and the Host header still names,
    // the host of the URL.
    const quint16 port = quint16(url.port(443));
    const ConnectTo::Target target = policy.resolve(url.host(), port);
    if (url.isValid() && !url.host().isEmpty()
        && (target.host.compare(url.host(), Qt::CaseInsensitive) != 0 || target.port != port)) {
        QUrl redirected = url;
        redirected.setHost(target.host);
        redirected.setPort(target.port);
        request.setUrl(redirected);
        request.setPeerVerifyName(url.host());
        const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                                                                   : url.host();
        request.setRawHeader("Host", (url.port() < 0 ? host : host + QLatin1Char(':') + QString::number(port)).toUtf8());
    }
    request.setRawHeader("Server", "application/json");
    const QByteArray token = account.isEmpty() ? QByteArray() : ServiceToken::read(account);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token);
        // The service never redirects; a redirect must not carry the token
        // to another host.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    QNetworkReply *reply = access->get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // The property makes the abort happen once; later progress signals see it and do nothing.
        if (received > MaxReplyBytes && !reply->property(TooLargeProperty).toBool()) {
            reply->setProperty(TooLargeProperty, true);
            reply->abort();
        }
    });
    if (owner) {
        QObject::connect(owner, &QObject::destroyed, reply, [reply, owner] {
            // The owner is half gone: what it connected to the reply must
            // not run for the abort's "finished".
            QObject::disconnect(reply, nullptr, owner, nullptr);
            reply->abort();
            reply->deleteLater();
        });
    }
    return reply;
}

QByteArray SecureService::readReply(QNetworkReply *reply)
{
    if (!reply || reply->property(TooLargeProperty).toBool())
        return QByteArray();
    return reply->readAll();
}

bool SecureService::isServiceRefusal(const QByteArray &replyText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(replyText, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return true;
    const QJsonObject object = doc.object();
    return object.value(QLatin1String("isSuccess")).toBool(false)
        || object.value(QLatin1String("returnValue")).toBool(false);
}

OperationResult SecureService::outcome(QNetworkReply *reply, const QByteArray &replyText, const QString &operation,
                                       int *retryAfterSeconds)
{
    // Zeroed first, so the caller reads 0 on every path that sets no wait.
    if (retryAfterSeconds)
        *retryAfterSeconds = 0;
    if (reply && reply->property(TooLargeProperty).toBool())
        return OperationResult::failure(OperationResult::TooLarge, operation,
                                        QStringLiteral("the reply is larger than %1 bytes").arg(MaxReplyBytes));
    if (!isServiceRefusal(replyText))
        return OperationResult::success();
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QJsonDocument doc = QJsonDocument::fromJson(replyText);
    if (status == 0 || !doc.isObject()) {
        // No answer from the service itself: say what the network said.
        const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
        const QString detail = reply ? reply->errorString() : QStringLiteral("no reply");
        // A failed TLS handshake maps to a certificate failure, and a timeout or cancellation to a
        // timeout. An HTTP status with a body that is not a JSON object is a protocol error;
        // anything else means no connection.
        OperationResult::Code code = OperationResult::CannotConnect;
        if (error == QNetworkReply::SslHandshakeFailedError)
            code = OperationResult::CertificateFailed;
        else if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
            code = OperationResult::TimedOut;
        else if (status != 0)
            code = OperationResult::ProtocolError;
        return OperationResult::failure(code, operation, detail);
    }
    const QJsonObject object = doc.object();
    // The message falls back from 'message' to 'error' to the bare status, for example 'refused
    // (HTTP 403)'.
    QString message = object.value(QLatin1String("message")).toString();
    if (message.isEmpty())
        message = object.value(QLatin1String("error")).toString();
    if (message.isEmpty())
        message = QStringLiteral("refused (HTTP %1)").arg(status);
    const int retryAfter = object.value(QLatin1String("retryAfter")).toInt(0);
    OperationResult::Code code = OperationResult::PeerRefused;
    // A positive retryAfter or HTTP 429 means rate limiting, then 401 means a failed login, and
    // anything else is a plain refusal. A negative retryAfter is reported as 0.
    if (retryAfter > 0 || status == 429)
        code = OperationResult::RateLimited;
    else if (status == 401)
        code = OperationResult::LoginFailed;
    if (retryAfterSeconds)
        *retryAfterSeconds = qMax(retryAfter, 0);
    return OperationResult::failure(code, operation, OperationResult::quoted(message));
}

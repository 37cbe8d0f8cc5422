#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

struct TransportPolicy;
class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// Requests to the secure mail service: HTTPS GETs built from a path template
// and its values, and the one rule by which every reply is judged.
//
// A caller builds the URL with url(), sends it with get() and, when the
// reply's finished() arrives, reads it, judges it with isServiceRefusal()
// (or reads its own fields) and releases it with deleteLater().
class SecureService
{
public:
    // `base` (the service's base URL) + `pathTemplate` with %1, %2, ... replaced by `values` in
    // order. Each value is percent-encoded as a whole (everything but
    // letters, digits and "-._~"), so a "+", "&", "=", "#" or "%" in an
    // address, name or code stays data and cannot change the query. The
    // replacement is one pass: a "%1" inside a value is not substituted
    // again. An empty or non-https base URL gives an invalid URL, which
    // get() turns into a failed reply.
    static QUrl url(const QString &base, const QString &pathTemplate, const QStringList &values);

    // Percent-encodes the values into the template (the query part of url()).
    static QString fillTemplate(const QString &pathTemplate, const QStringList &values);

    // GET over TLS 1.2 or newer with certificate verification against
    // `policy`'s trust, with the header
    // "Server: application/json", on the calling thread's one network access
    // object. A transfer that moves nothing for TransferTimeoutMs is aborted,
    // so a hung service cannot hang its caller. Never null: a bad URL or an
    // unreachable, untrusted or silent server finishes the reply with an
    // error and an empty body, which isServiceRefusal() refuses. The reply
    // is aborted and released when `owner` goes first.
    // MAILCLIENT_CONNECT_TO redirections apply (see ConnectTo); the
    // certificate is still checked against the URL's host.
    //
    // The call is for `account`: its service token (ServiceToken) goes with
    // it as "Authorization: Bearer <token>". Without a token, or for an
    // empty `account`, the request goes without the header and the service
    // refuses it. The overloads without `account` take it from the URL's
    // "userMail" value.
    static QNetworkReply *get(const QUrl &url, const QString &account, QObject *owner, const TransportPolicy &policy);
    static QNetworkReply *get(const QUrl &url, QObject *owner, const TransportPolicy &policy);

    // The decoded "userMail" query value of `url`, empty when there is none.
    static QString accountOf(const QUrl &url);

    static constexpr int TransferTimeoutMs = 30000;
    // The service answers in small JSON objects; a reply that grows past
    // this is aborted, so a broken or hostile server cannot fill memory.
    static constexpr qint64 MaxReplyBytes = 1 << 20;

    // Reads the whole reply body (the caller still releases the reply);
    // empty for a reply aborted as too large.
    static QByteArray readReply(QNetworkReply *reply);

    // Refusal when the text is not a JSON object, or its "isSuccess" is
    // true, or its "returnValue" is true; otherwise granted. The service
    // answers "isSuccess": false when a request was granted.
    static bool isServiceRefusal(const QByteArray &replyText);

    // A finished reply as an outcome for people: Ok when granted; otherwise
    // CertificateFailed, CannotConnect or TimedOut when no reply came,
    // TooLarge for a reply over MaxReplyBytes,
    // RateLimited when the service asked to wait ("retryAfter", also stored
    // in `retryAfterSeconds`), LoginFailed for a refused token (401),
    // PeerRefused for other refusals. The message names `operation` and
    // quotes the service's own "message" or the network error.
    static OperationResult outcome(QNetworkReply *reply, const QByteArray &replyText, const QString &operation,
                                   int *retryAfterSeconds = nullptr);

    // The calling thread's access object: made on first use, gone with the
    // thread (with the application on its thread).
    static QNetworkAccessManager *accessForThisThread();
};


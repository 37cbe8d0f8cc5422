#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One reply of the service. The client's rule: "isSuccess" false means
// granted; a refusal carries "isSuccess" and "returnValue" true, a 4xx
// status, an "error" code word, a short English "message" and, when a limit
// blocks, "retryAfter" in seconds.
struct ServiceReply
{
    int status = 200;
    QJsonObject json;
    int retryAfter = -1;
    QByteArray html; // set for the web page; json is unused then

    static ServiceReply granted(const QJsonObject &payload = QJsonObject());
    static ServiceReply refused(int status, const QString &error, const QString &message, int retryAfter = -1);
    static ServiceReply page(const QByteArray &html);

    bool isGranted() const { return status == 200; }
    QByteArray body() const;
    QByteArray contentType() const;
    // The whole HTTP/1.1 response, for answers written straight to a socket
    // (oversized requests) that then close the connection.
    QByteArray rawResponse(bool close) const;
};

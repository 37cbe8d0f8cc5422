#include "service/ServiceReply.h"

#include <QJsonDocument>

ServiceReply ServiceReply::granted(const QJsonObject &payload)
{
    ServiceReply reply;
    reply.json = payload;
    reply.json.insert(QStringLiteral("isSuccess"), false);
    reply.json.insert(QStringLiteral("returnValue"), false);
    return reply;
}

ServiceReply ServiceReply::refused(int status, const QString &error, const QString &message, int retryAfter)
{
    ServiceReply reply;
    reply.status = status;
    reply.retryAfter = retryAfter;
    reply.json.insert(QStringLiteral("isSuccess"), true);
    reply.json.insert(QStringLiteral("returnValue"), true);
    reply.json.insert(QStringLiteral("error"), error);
    reply.json.insert(QStringLiteral("message"), message);
    if (retryAfter >= 0)
        reply.json.insert(QStringLiteral("retryAfter"), retryAfter);
    return reply;
}

ServiceReply ServiceReply::page(const QByteArray &html)
{
    ServiceReply reply;
    reply.html = html;
    return reply;
}

QByteArray ServiceReply::body() const
{
    return html.isEmpty() ? QJsonDocument(json).toJson(QJsonDocument::Compact) : html;
}

QByteArray ServiceReply::contentType() const
{
    return html.isEmpty() ? QByteArrayLiteral("application/json") : QByteArrayLiteral("text/html; charset=utf-8");
}

QByteArray ServiceReply::rawResponse(bool close) const
{
    const QByteArray content = body();
    QByteArray reason = "Error";
    switch (status) {
    case 200: reason = "OK"; break;
    case 400: reason = "Bad Request"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 414: reason = "URI Too Long"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 503: reason = "Service Unavailable"; break;
    default: break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType()
        + "\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n";
    if (retryAfter >= 0)
        out += "Retry-After: " + QByteArray::number(retryAfter) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n" + content;
    return out;
}

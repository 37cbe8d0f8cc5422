#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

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
    QByteArray encoded; // set when the JSON body was written straight to bytes; json is unused then

    // A string field, or a list of strings when `list` is set.
    struct Field {
        QLatin1String name;
        QString text;
        const QStringList *list = nullptr;
    };

    static ServiceReply granted(const QJsonObject &payload = QJsonObject());
    // The same answer as granted() with these fields would give, byte for
    // byte, written without building a JSON object first (the frequent
    // reads). A value that is not plain printable ASCII takes the JSON
    // object's way, so its escaping stays Qt's.
    static ServiceReply grantedFields(const QList<Field> &fields);
    static ServiceReply refused(int status, const QString &error, const QString &message, int retryAfter = -1);
    static ServiceReply page(const QByteArray &html);

    bool isGranted() const { return status == 200; }
    QByteArray body() const;
    QByteArray contentType() const;
    // The whole HTTP/1.1 response, for answers written straight to a socket
    // (oversized requests) that then close the connection.
    QByteArray rawResponse(bool close) const;
};

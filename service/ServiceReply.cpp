/*
 * Builds service replies and turns them into response bytes. A reply holds one of three bodies: an
 * HTML page, pre-encoded JSON bytes, or a QJsonObject. body() picks them in that order, and
 * contentType() reports HTML only for a page. grantedFields() is a faster path to the same result
 * as granted(): when every value is plain printable ASCII it writes the JSON by hand with the
 * flags in sorted key order, and otherwise it builds the object. rawResponse() frames any reply as
 * a complete HTTP/1.1 response for callers that write to the socket themselves.
 */
#include "service/ServiceReply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <string_view>

namespace {

// Written as it stands inside quotes by any JSON writer.
bool isPlain(const QString &text)
{
    // Anything below space, above tilde, a quote or a backslash would need escaping, so the reply
    // goes down the QJsonObject path.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\')
            return false;
    }
    return true;
}

// Only called on text that isPlain() accepted, so each UTF-16 unit fits in one byte and the cast
// keeps it unchanged.
void appendQuoted(QByteArray *out, const QString &text)
{
    out->append('"');
    const qsizetype at = out->size();
    // Grows the buffer once and writes straight into it. The size is exactly text.size() because
    // every character becomes one byte.
    out->resize(at + text.size());
    char *d = out->data() + at;
    for (QChar c : text)
        *d++ = char(c.unicode());
    out->append('"');
}

} // namespace

// Both flags are false on success, by the client's rule. They are inserted after the payload, so a
// payload key of the same name is overwritten.
ServiceReply ServiceReply::granted(const QJsonObject &payload)
{
    ServiceReply reply;
    reply.json = payload;
    reply.json.insert(QStringLiteral("isSuccess"), false);
    reply.json.insert(QStringLiteral("returnValue"), false);
    return reply;
}

ServiceReply ServiceReply::grantedFields(const QList<Field> &fields)
{
    bool plain = true;
    // The size is only a reserve() hint: 48 bytes for the braces and the two flags, plus per list
    // item its quotes and comma, plus per field its name's quotes, colon and separator.
    qsizetype size = 48;
    for (const Field &field : fields) {
        if (field.list) {
            for (const QString &item : *field.list) {
                plain = plain && isPlain(item);
                size += item.size() + 3;
            }
        } else {
            plain = plain && isPlain(field.text);
            size += field.text.size();
        }
        size += field.name.size() + 6;
    }
    // One non-plain value anywhere sends the whole reply through Qt, so the two writers never mix
    // within one body.
    if (!plain) {
        QJsonObject payload;
        for (const Field &field : fields) {
            if (field.list)
                payload.insert(field.name, QJsonArray::fromStringList(*field.list));
            else
                payload.insert(field.name, field.text);
        }
        return granted(payload);
    }
    // A JSON object's keys come out sorted, the two flags among them.
    static const QStringList flagText;
    QList<Field> all = fields;
    all.append(Field{QLatin1String("isSuccess"), QString(), &flagText});
    all.append(Field{QLatin1String("returnValue"), QString(), &flagText});
    // Names compare as bytes. Example: lockMailList sorts between isSuccess and returnValue,
    // giving {"isSuccess":false,"lockMailList":["a"],"returnValue":false}.
    std::sort(all.begin(), all.end(), [](const Field &a, const Field &b) {
        return std::string_view(a.name.data(), size_t(a.name.size()))
            < std::string_view(b.name.data(), size_t(b.name.size()));
    });
    ServiceReply reply;
    reply.encoded.reserve(size);
    reply.encoded.append('{');
    for (const Field &field : all) {
        // After '{' the buffer holds one byte, so the first field gets no comma and every later
        // one does.
        if (reply.encoded.size() > 1)
            reply.encoded.append(',');
        reply.encoded.append('"').append(field.name.data(), field.name.size()).append("\":");
        if (field.list == &flagText) {
            reply.encoded.append("false");
        } else if (field.list) {
            reply.encoded.append('[');
            for (qsizetype i = 0; i < field.list->size(); ++i) {
                if (i > 0)
                    reply.encoded.append(',');
                appendQuoted(&reply.encoded, field.list->at(i));
            }
            reply.encoded.append(']');
        } else {
            appendQuoted(&reply.encoded, field.text);
        }
    }
    reply.encoded.append('}');
    return reply;
}

// Refusals carry both flags true, the status, an error word and a message. A retryAfter below zero
// (the default -1) leaves both the field and the header out.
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

// An HTML page wins, then pre-encoded bytes; otherwise the JSON object is serialized compactly on
// each call.
QByteArray ServiceReply::body() const
{
    if (!html.isEmpty())
        return html;
    if (!encoded.isEmpty())
        return encoded;
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray ServiceReply::contentType() const
{
    return html.isEmpty() ? QByteArrayLiteral("application/json") : QByteArrayLiteral("text/html; charset=utf-8");
}

// Example: a 503 with retryAfter 1 and close set gives "HTTP/1.1 503 Service Unavailable",
// Content-Type, Content-Length, "Retry-After: 1", "Connection: close", a blank line, then the
// body.
QByteArray ServiceReply::rawResponse(bool close) const
{
    const QByteArray content = body();
    // Statuses without a listed phrase, such as 404 or 429, go out with the reason "Error".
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

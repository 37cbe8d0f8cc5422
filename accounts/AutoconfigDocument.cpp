/*
 * Turns a provider's mail configuration XML into one incoming and one outgoing server for a given
 * address. parse walks the token stream itself. It refuses oversized input and any DTD, and it
 * tracks nesting depth. It hands each incomingServer or outgoingServer element to readServer,
 * which reads the children up to the matching end element. Entries without a valid host, port and
 * socket type, or without encryption, are dropped. The first IMAP server is preferred over the
 * first incoming one.
 */
#include "accounts/AutoconfigDocument.h"

#include <QList>
#include <QXmlStreamReader>

namespace {

// What readServer gathers from one server element; parse keeps it only when both complete and
// secure are true.
struct Entry
{
    QString type;
    DiscoveredServer server;
    bool secure = false;
    bool complete = false;
};

QString filled(QString text, const QString &address)
{
    const QString local = address.section(QLatin1Char('@'), 0, 0);
    const QString domain = address.section(QLatin1Char('@'), 1);
    text.replace(QLatin1String("%EMAILADDRESS%"), address);
    text.replace(QLatin1String("%EMAILLOCALPART%"), local);
    text.replace(QLatin1String("%EMAILDOMAIN%"), domain);
    return text;
}

// One <incomingServer> or <outgoingServer>; the reader stands on its start.
bool readServer(QXmlStreamReader &xml, const QString &address, Entry *entry)
{
    entry->type = xml.attributes().value(QLatin1String("type")).toString().trimmed().toLower();
    bool portOk = false;
    bool hasSocket = false;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("hostname")) {
            entry->server.host = filled(xml.readElementText().trimmed(), address).toLower();
        } else if (name == QLatin1String("port")) {
            const int port = xml.readElementText().trimmed().toInt(&portOk);
            // portOk describes the last port element read; a value such as 0 or 70000 leaves port
            // 0 and the entry incomplete.
            portOk = portOk && port >= 1 && port <= 65535;
            entry->server.port = portOk ? quint16(port) : 0;
        } else if (name == QLatin1String("socketType")) {
            const QString socket = xml.readElementText().trimmed().toUpper();
            hasSocket = true;
            // Any other socket type, such as "plain", leaves secure false, so the StartTls value
            // set below never reaches a kept entry.
            entry->secure = socket == QLatin1String("SSL") || socket == QLatin1String("STARTTLS");
            entry->server.security =
                socket == QLatin1String("SSL") ? DiscoveredServer::ImplicitTls : DiscoveredServer::StartTls;
        } else if (name == QLatin1String("username")) {
            entry->server.username = filled(xml.readElementText().trimmed(), address);
        } else {
            xml.skipCurrentElement();
        }
        if (xml.hasError())
            return false;
    }
    // The host is checked after its placeholders are filled and lowered, so a template like
    // "%EMAILDOMAIN%" is judged by its result.
    entry->complete = hasSocket && portOk && DiscoveredServer::isHostName(entry->server.host);
    return !xml.hasError();
}

} // namespace

bool AutoconfigDocument::parse(const QByteArray &document, const QString &address, Servers *servers, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (document.size() > MaxDocumentBytes)
        return fail(QStringLiteral("document larger than %1 bytes").arg(MaxDocumentBytes));

    QList<Entry> incoming;
    QList<Entry> outgoing;
    QXmlStreamReader xml(document);
    int depth = 0;
    bool root = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Refusing a DTD and any entity reference keeps declared entities from expanding the text
        // past the size check above.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return fail(QStringLiteral("document type declarations are not accepted"));
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Depth counts the start elements still open; the children that readServer reads are not
        // counted.
        if (++depth > MaxDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(MaxDepth));
        // root records that clientConfig was seen, so a document with no element at all is still
        // refused after the loop.
        if (depth == 1) {
            if (xml.name() != QLatin1String("clientConfig"))
                return fail(QStringLiteral("not a mail configuration document"));
            root = true;
            continue;
        }
        const bool in = xml.name() == QLatin1String("incomingServer");
        const bool out = xml.name() == QLatin1String("outgoingServer");
        if (!in && !out)
            continue;
        Entry entry;
        if (!readServer(xml, address, &entry))
            break;
        --depth; // readServer consumed the end element
        // Clear-text or incomplete servers are passed over silently; if none is left for one
        // direction, the document fails below.
        if (!entry.complete || !entry.secure)
            continue;
        // An incoming element typed "smtp" or an outgoing one typed "imap" matches neither branch
        // and is dropped.
        if (in && (entry.type == QLatin1String("imap") || entry.type == QLatin1String("pop3"))) {
            entry.server.protocol = entry.type == QLatin1String("imap") ? DiscoveredServer::Imap : DiscoveredServer::Pop3;
            incoming.append(entry);
        } else if (out && entry.type == QLatin1String("smtp")) {
            entry.server.protocol = DiscoveredServer::Smtp;
            outgoing.append(entry);
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("malformed XML at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (!root)
        return fail(QStringLiteral("not a mail configuration document"));
    if (incoming.isEmpty() || outgoing.isEmpty())
        return fail(QStringLiteral("no encrypted %1 server listed")
                        .arg(incoming.isEmpty() ? QStringLiteral("incoming") : QStringLiteral("outgoing")));

    Servers result;
    // The first usable incoming server stands unless an IMAP one exists: with pop3 listed before
    // imap, the imap entry wins.
    result.incoming = incoming.first().server;
    for (const Entry &e : incoming) {
        if (e.server.protocol == DiscoveredServer::Imap) {
            result.incoming = e.server;
            break;
        }
    }
    // Outgoing has no preference rule: the first usable SMTP server in document order is taken.
    result.outgoing = outgoing.first().server;
    if (servers)
        *servers = result;
    return true;
}

// Reading providers' configuration documents and ordering SRV records:
// both take outside input, so both sides of every limit.

#include "accounts/AutoconfigDocument.h"
#include "accounts/DnsResolver.h"

#include <QtTest>

namespace {

const QString Address = QStringLiteral("jo@example.org");

// Pastes the arguments in as raw bytes with no escaping, so a row can put an entity reference, a
// bad host or an out-of-range port straight into the document; the username defaults to the
// full-address placeholder.
QByteArray server(const char *element, const char *type, const char *host, const char *port, const char *socket,
                  const char *user = "%EMAILADDRESS%")
{
    return QByteArray("<") + element + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port
        + "</port><socketType>" + socket + "</socketType><username>" + user + "</username></" + element + ">";
}

// The declaration written here is exactly 21 bytes long, which the external-entity row relies on
// when it cuts it off with mid(21).
QByteArray config(const QByteArray &servers)
{
    return "<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"example.org\">" + servers
        + "</emailProvider></clientConfig>";
}

const QByteArray Smtp = server("outgoingServer", "smtp", "smtp.example.org", "465", "SSL");

} // namespace

class tst_AutoconfigDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void srvOrder_data();
    void srvOrder();
};

void tst_AutoconfigDocument::parse_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("incoming"); // type host:port tls user
    QTest::addColumn<QString>("outgoing");

    const QString smtp = QStringLiteral("smtp smtp.example.org:465 ssl jo@example.org");
    QTest::newRow("imap-ssl") << config(server("incomingServer", "imap", "imap.example.org", "993", "SSL") + Smtp)
                              << true << QStringLiteral("imap imap.example.org:993 ssl jo@example.org") << smtp;
    // The pop3 server comes first in the document, yet imap is expected, so the choice must not
    // follow document order; this row also checks that %EMAILLOCALPART% yields the bare "jo".
    QTest::newRow("imap-preferred-over-earlier-pop3")
        << config(server("incomingServer", "pop3", "pop.example.org", "995", "SSL")
                  + server("incomingServer", "imap", "imap.example.org", "143", "STARTTLS", "%EMAILLOCALPART%") + Smtp)
        << true << QStringLiteral("imap imap.example.org:143 starttls jo") << smtp;
    QTest::newRow("pop3-alone") << config(server("incomingServer", "pop3", "POP.%EMAILDOMAIN%", "995", "SSL") + Smtp)
                                << true << QStringLiteral("pop3 pop.example.org:995 ssl jo@example.org") << smtp;
    // A plain imap server is passed over although imap is otherwise preferred, so security is
    // weighed before protocol.
    QTest::newRow("plain-imap-skipped-for-secure-pop3")
        << config(server("incomingServer", "imap", "imap.example.org", "143", "plain")
                  + server("incomingServer", "pop3", "pop.example.org", "995", "SSL") + Smtp)
        << true << QStringLiteral("pop3 pop.example.org:995 ssl jo@example.org") << smtp;
    // When only plain servers are left, the whole parse fails rather than returning one of them.
    QTest::newRow("only-plain-servers")
        << config(server("incomingServer", "imap", "imap.example.org", "143", "plain") + Smtp) << false << QString()
        << QString();
    QTest::newRow("no-outgoing") << config(server("incomingServer", "imap", "imap.example.org", "993", "SSL")) << false
                                 << QString() << QString();
    // Both sides of the port range: 65535 is accepted and 65536 must fail.
    QTest::newRow("port-65535") << config(server("incomingServer", "imap", "imap.example.org", "65535", "SSL") + Smtp)
                                << true << QStringLiteral("imap imap.example.org:65535 ssl jo@example.org") << smtp;
    QTest::newRow("port-65536") << config(server("incomingServer", "imap", "imap.example.org", "65536", "SSL") + Smtp)
                                << false << QString() << QString();
    // A host with a path part or an empty label between dots fails the whole document.
    QTest::newRow("host-with-slash")
        << config(server("incomingServer", "imap", "imap.example.org/x", "993", "SSL") + Smtp) << false << QString()
        << QString();
    QTest::newRow("host-with-empty-label")
        << config(server("incomingServer", "imap", "imap..example.org", "993", "SSL") + Smtp) << false << QString()
        << QString();
    // The DOCTYPE declares an external entity pointing at a local file, and the hostname uses it;
    // mid(21) drops config's own declaration, so one declaration is followed by the DOCTYPE, and
    // parsing must fail.
    QTest::newRow("external-entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY h SYSTEM \"file:///etc/hostname\">]>")
            + config(server("incomingServer", "imap", "&h;", "993", "SSL") + Smtp).mid(21)
        << false << QString() << QString();
    QTest::newRow("other-root") << QByteArray("<html><incomingServer/></html>") << false << QString() << QString();
    QTest::newRow("truncated") << config(server("incomingServer", "imap", "imap.example.org", "993", "SSL") + Smtp).chopped(20)
                               << false << QString() << QString();
    const QByteArray body = config(server("incomingServer", "imap", "imap.example.org", "993", "SSL") + Smtp);
    // The comment markup "<!--" plus "-->" costs seven bytes, so body.size() + 7 +
    // (MaxDocumentBytes - body.size() - 7) gives exactly the limit, and the next row adds one byte
    // to it.
    const QByteArray pad = "<!--" + QByteArray(AutoconfigDocument::MaxDocumentBytes - body.size() - 7, 'x') + "-->";
    QTest::newRow("at-size-limit") << body + pad << true
                                   << QStringLiteral("imap imap.example.org:993 ssl jo@example.org") << smtp;
    QTest::newRow("over-size-limit") << body + pad + " " << false << QString() << QString();
    QByteArray deep = body;
    // MaxDepth <a> elements wrap both servers, which sit MaxDepth levels deeper than in body; the
    // closing tags go just before </emailProvider>, so the document stays well formed and only its
    // depth is wrong.
    deep.insert(deep.indexOf("<incomingServer"), QByteArray("<a>").repeated(AutoconfigDocument::MaxDepth));
    deep.insert(deep.indexOf("</emailProvider>"), QByteArray("</a>").repeated(AutoconfigDocument::MaxDepth));
    QTest::newRow("too-deep") << deep << false << QString() << QString();
}

void tst_AutoconfigDocument::parse()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, ok);
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);

    // For at-size-limit only, confirms the padding really reached MaxDocumentBytes, so that row
    // tests the boundary and not some smaller size.
    if (document.size() <= AutoconfigDocument::MaxDocumentBytes && QTest::currentDataTag() == QByteArray("at-size-limit"))
        QCOMPARE(document.size(), AutoconfigDocument::MaxDocumentBytes);
    AutoconfigDocument::Servers servers;
    QString error;
    // Success comes back as the result, with servers and error filled through the pointers; every
    // failure must carry a non-empty message.
    QCOMPARE(AutoconfigDocument::parse(document, Address, &servers, &error), ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        return;
    }
    // Anything not Imap or Pop3 prints as smtp, and anything not ImplicitTls prints as starttls,
    // so a plain server can only show up through the ok column.
    auto text = [](const DiscoveredServer &s) {
        const char *type = s.protocol == DiscoveredServer::Imap ? "imap" : s.protocol == DiscoveredServer::Pop3 ? "pop3" : "smtp";
        return QStringLiteral("%1 %2:%3 %4 %5")
            .arg(QLatin1String(type), s.host)
            .arg(s.port)
            .arg(QLatin1String(s.security == DiscoveredServer::ImplicitTls ? "ssl" : "starttls"), s.username);
    };
    QCOMPARE(text(servers.incoming), incoming);
    QCOMPARE(text(servers.outgoing), outgoing);
}

void tst_AutoconfigDocument::srvOrder_data()
{
    // Records are brace-initialised in DnsResolver::Srv's field order; the rows vary the first
    // field to test ordering and the third to test dropping.
    QTest::addColumn<QList<DnsResolver::Srv>>("records");
    QTest::addColumn<QStringList>("targets");

    // A lone "." target yields no record to try at all.
    QTest::newRow("lone-dot-not-offered") << QList<DnsResolver::Srv>{{0, 0, 0, QStringLiteral(".")}} << QStringList();
    QTest::newRow("lowest-priority-first")
        << QList<DnsResolver::Srv>{{20, 0, 993, QStringLiteral("b.example.org")}, {10, 0, 993, QStringLiteral("a.example.org")}}
        << QStringList{QStringLiteral("a.example.org"), QStringLiteral("b.example.org")};
    // The zero-port record would otherwise come first, its first field being lower, yet only
    // b.example.org remains.
    QTest::newRow("port-zero-dropped")
        << QList<DnsResolver::Srv>{{0, 0, 0, QStringLiteral("a.example.org")}, {5, 0, 993, QStringLiteral("b.example.org")}}
        << QStringList{QStringLiteral("b.example.org")};
}

void tst_AutoconfigDocument::srvOrder()
{
    QFETCH(QList<DnsResolver::Srv>, records);
    QFETCH(QStringList, targets);
    QStringList got;
    for (const DnsResolver::Srv &s : DnsResolver::ordered(records))
        got.append(s.target);
    QCOMPARE(got, targets);
}

QTEST_GUILESS_MAIN(tst_AutoconfigDocument)
#include "tst_AutoconfigDocument.moc"

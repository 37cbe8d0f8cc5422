/*
 * Builds the two routes to a POP3 mailbox and the helpers around them. openComponentPop3
 * configures and connects the component object, while baseUrl derives a host from the address and
 * openBaseUrl opens a Pop3Session on it. Over an open session, listUniqueIds rebuilds the UIDL
 * listing as CR LF text for listingMessageCount and listingNewestFirst to read back, and
 * fetchMessage packs each retrieved message through fetched.
 */
#include "retrieval/Pop3Retrieval.h"
#include "app/LogCategories.h"

#include "component/ComponentPop3.h"
#include "component/MailCharset.h"

#include <QDebug>
#include <QTextCodec>

#include <cstdio>

#include <algorithm>

namespace {

// Letters, digits, "-" and "." only: the domain becomes the URL's host.
bool isPlainDomain(const QString &domain)
{
    // Rejects an empty name, one over 253 characters, and a leading, trailing or doubled dot; the
    // loop then rejects any other character. For example, "example.com" passes, while
    // "example..com" and "a@b" do not.
    if (domain.isEmpty() || domain.size() > 253 || domain.startsWith(QLatin1Char('.'))
        || domain.endsWith(QLatin1Char('.')) || domain.contains(QLatin1String("..")))
        return false;
    for (const QChar c : domain) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
              || u == u'.'))
            return false;
    }
    return true;
}

} // namespace

bool Pop3Retrieval::isSpecialProvider(const QString &address, const QString &providerDomain)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at >= 0 && !providerDomain.isEmpty() && address.mid(at + 1) == providerDomain;
}

std::unique_ptr<ComponentPop3> Pop3Retrieval::openComponentPop3(const QString &address, const QString &password,
                                                                const ComponentWay &way)
{
    auto pop3 = std::make_unique<ComponentPop3>(way.policy);
    pop3->setTimeout(3);
    pop3->setStlsOfferedBefore(way.stlsOfferedBefore);
    pop3->setAbortFlag(way.abort);
    pop3->setMaxMessageBytes(way.maxMessageBytes);
    const int port = way.port.trimmed().toInt();
    // Without the TLS flag, and where the policy allows plain, no TLS mode is set here, so the
    // object keeps whatever mode it already has.
    if (way.implicitTls)
        pop3->setTlsMode(ComponentPop3::TlsMode::Implicit);
    else if (!way.policy.allowsPlain(way.server))
        // USER/PASS only over TLS, unless the user allowed plain for this
        // server (with a warning) in the settings.
        pop3->setTlsMode(port == 995 ? ComponentPop3::TlsMode::Implicit : ComponentPop3::TlsMode::StartTlsRequired);
    if (address.contains(QLatin1Char('@')))
        pop3->Connect(address, password, way.server, port);
    return pop3;
}

QString Pop3Retrieval::baseUrl(const QString &address, const QString &providerDomain)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    if (!isPlainDomain(domain))
        return QString();
    return (isSpecialProvider(address, providerDomain) ? QStringLiteral("pop3s://pop.") : QStringLiteral("pop3://pop."))
        + domain;
}

OperationResult Pop3Retrieval::openBaseUrl(Pop3Session &session, const QString &address, const QString &password,
                                           const QString &baseUrl, Pop3Session::Settings settings)
{
    const bool implicit = baseUrl.startsWith(QLatin1String("pop3s://"));
    const QString prefix = implicit ? QStringLiteral("pop3s://") : QStringLiteral("pop3://");
    // An empty URL fails this test as well, since it starts with neither prefix.
    if (baseUrl.isEmpty() || !baseUrl.startsWith(prefix))
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("POP3 connect"),
                                        QStringLiteral("no server address for %1").arg(address));
    const QString host = baseUrl.mid(prefix.size());
    settings.tlsMode = implicit                           ? Pop3Session::TlsMode::Implicit
        : settings.policy.allowsPlain(host) ? Pop3Session::TlsMode::StartTlsWhenOffered
                                            : Pop3Session::TlsMode::StartTlsRequired;
    return session.open(address, password, host, implicit ? 995 : 110, settings);
}

QString Pop3Retrieval::listUniqueIds(Pop3Session &session, OperationResult *error)
{
    QList<ListingEntry> entries;
    QByteArray raw;
    const OperationResult listed = session.listUids(&entries, &raw);
    // The outcome is passed out before the check, so callers can tell a failure from an empty
    // mailbox, since both return an empty string.
    if (error)
        *error = listed;
    if (!listed) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", qPrintable(listed.message));
        return QString();
    }
    qCDebug(lcRetrieval).noquote() << QStringLiteral("get UIDL %1 bytes retrieved success!").arg(raw.size());
    // Lines as the server sent them, each ended by CR LF.
    QString listing;
    for (const ListingEntry &e : entries)
        listing += QString::number(e.number) + QLatin1Char(' ') + e.uid + QStringLiteral("\r\n");
    return listing;
}

Pop3Retrieval::Fetched Pop3Retrieval::fetched(QByteArray bytes)
{
    Fetched f;
    f.ok = true;
    // Size and text are taken before the bytes are moved into the result. Reversing that order
    // would decode the moved-from array.
    f.size = bytes.size();
    f.text = decodeFetchedText(bytes);
    f.bytes = std::move(bytes);
    return f;
}

Pop3Retrieval::Fetched Pop3Retrieval::fetchMessage(Pop3Session &session, int number)
{
    QByteArray bytes;
    const OperationResult got = session.retrieve(number, &bytes);
    if (!got) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", qPrintable(got.message));
        // A failed retrieval returns a default Fetched, with ok false and no bytes.
        return Fetched();
    }
    return fetched(std::move(bytes));
}

bool Pop3Retrieval::isNewMessage(const QString &uid, const QSet<QString> &knownIds)
{
    return !knownIds.contains(uid);
}

QString Pop3Retrieval::decodeFetchedText(const QByteArray &bytes)
{
    if (MailCharset::isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (!codec || codec->mibEnum() == 106) // UTF-8 locale: read what a Chinese 8-bit locale reads
        return MailCharset::decode(bytes, "gb18030");
    return codec->toUnicode(bytes);
}

int Pop3Retrieval::listingMessageCount(const QString &listing)
{
    // Splitting "1 a\r\n2 b\r\n" gives "1 a", "2 b" and "", so the count is 2. An empty listing
    // gives one empty element and a count of 0.
    return int(listing.split(QStringLiteral("\r\n")).size()) - 1;
}

QList<Pop3Retrieval::ListingEntry> Pop3Retrieval::listingNewestFirst(const QString &listing)
{
    QList<ListingEntry> entries = Pop3Session::parseUidl(listing.toLatin1());
    std::reverse(entries.begin(), entries.end());
    return entries;
}

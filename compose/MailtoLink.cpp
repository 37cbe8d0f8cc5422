/*
 * Reads a mailto link into compose fields. The scheme is matched case-insensitively and any
 * fragment is dropped. The path and every to, cc and bcc field add addresses, and only the first
 * subject and body are kept. Percent-escapes are decoded per address list or per value, never for
 * the whole link, so an escaped "&" or "=" stays inside its value.
 */
#include "compose/MailtoLink.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// Percent-escapes are read as UTF-8 bytes, and "+" is left as it is.
QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// One-line fields: a line break inside would end a header.
QString oneLine(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

void addAddresses(QStringList *list, const QString &encoded)
{
    // Commas separate addresses; one encoded as %2C does too once decoded.
    for (const QString &part : decoded(encoded).split(QLatin1Char(','))) {
        const QString address = oneLine(part);
        if (!address.isEmpty())
            list->append(address);
    }
}

} // namespace

bool MailtoLink::parse(const QString &link, Fields *fields)
{
    static const QLatin1String scheme("mailto:");
    if (!link.startsWith(scheme, Qt::CaseInsensitive))
        return false;
    QString rest = link.mid(scheme.size());
    // A fragment is not part of a mailto link.
    const int hash = rest.indexOf(QLatin1Char('#'));
    // The fragment is cut before looking for "?", so a "?" inside the fragment cannot start a
    // query.
    if (hash >= 0)
        rest.truncate(hash);
    const int question = rest.indexOf(QLatin1Char('?'));
    const QString path = question >= 0 ? rest.left(question) : rest;
    const QString query = question >= 0 ? rest.mid(question + 1) : QString();

    QStringList to, cc, bcc;
    QString subject, body;
    bool haveSubject = false, haveBody = false;
    addAddresses(&to, path);
    for (const QString &field : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int eq = field.indexOf(QLatin1Char('='));
        // Names are decoded, trimmed and lower-cased, so "SUBJECT" matches. A field without "="
        // gets an empty value.
        const QString name = decoded(eq >= 0 ? field.left(eq) : field).trimmed().toLower();
        const QString value = eq >= 0 ? field.mid(eq + 1) : QString();
        if (name == QLatin1String("to")) {
            addAddresses(&to, value);
        } else if (name == QLatin1String("cc")) {
            addAddresses(&cc, value);
        } else if (name == QLatin1String("bcc")) {
            addAddresses(&bcc, value);
        } else if (name == QLatin1String("subject") && !haveSubject) {
            // The first subject wins even when it is empty: "subject=&subject=Hi" leaves the
            // subject empty.
            subject = oneLine(decoded(value));
            haveSubject = true;
        } else if (name == QLatin1String("body") && !haveBody) {
            body = decoded(value);
            // CR LF is folded before lone CR; in the other order each CR LF would become two line
            // breaks.
            body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            haveBody = true;
        }
    }
    // A null fields pointer only checks that the link is a mailto link. A link with no address and
    // no field still returns true.
    if (fields) {
        fields->to = to.join(QLatin1Char(';'));
        fields->cc = cc.join(QLatin1Char(';'));
        fields->bcc = bcc.join(QLatin1Char(';'));
        fields->subject = subject;
        fields->body = body;
    }
    return true;
}

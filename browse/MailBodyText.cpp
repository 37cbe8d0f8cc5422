/*
 * Turns a stored mail body into the words a reader sees. fromContent picks plain text or HTML from
 * the content type, and falls back to looksLikeHtml only when the type names neither. fromHtml
 * scans the markup once. It collects character data, with entities decoded, into a run that is
 * folded into the output at the end. Hidden elements are dropped with their content, and tags
 * outside the inline list leave a blank so words on either side stay apart.
 */
#include "browse/MailBodyText.h"

#include <QHash>

namespace {

// Elements whose content is never shown.
bool hiddenElement(const QString &name)
{
    // fromHtml skips the content of these elements up to the matching closing tag.
    return name == QLatin1String("script") || name == QLatin1String("style") || name == QLatin1String("head")
        || name == QLatin1String("title");
}

QString entity(const QString &name)
{
    // A name is lowercased before lookup, so "&AMP;" decodes too. An unknown name gives an empty
    // string, which fromHtml keeps as a literal ampersand.
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("copy"), QStringLiteral("\u00a9")}, {QStringLiteral("reg"), QStringLiteral("\u00ae")},
        {QStringLiteral("mdash"), QStringLiteral("\u2014")}, {QStringLiteral("ndash"), QStringLiteral("\u2013")},
        {QStringLiteral("hellip"), QStringLiteral("\u2026")}, {QStringLiteral("ldquo"), QStringLiteral("\u201c")},
        {QStringLiteral("rdquo"), QStringLiteral("\u201d")}, {QStringLiteral("lsquo"), QStringLiteral("\u2018")},
        {QStringLiteral("rsquo"), QStringLiteral("\u2019")}, {QStringLiteral("euro"), QStringLiteral("\u20ac")},
    };
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // "&#x41;" parses "41" in base 16 to 0x41, 'A'; "&#65;" parses "65" in base 10 to the same
        // code point.
        const uint code = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'))
            ? name.mid(2).toUInt(&ok, 16)
            : name.mid(1).toUInt(&ok, 10);
        // Zero, values past the Unicode range and surrogate halves give an empty string, so the
        // reference stays as written text.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString();
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    return named.value(name.toLower());
}

// Appends `text` with white space folded into single blanks.
void appendFolded(QString &out, QStringView text)
{
    for (const QChar c : text) {
        if (c.isSpace()) {
            // A blank is added only after non-blank output, so leading white space adds nothing
            // and "a \n\t b" becomes "a b". A trailing blank can remain, which callers trim.
            if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
                out.append(QLatin1Char(' '));
        } else {
            out.append(c);
        }
    }
}

} // namespace

bool MailBodyText::looksLikeHtml(const QString &content)
{
    // Only the first 2048 characters are searched, so a mark further into a long body is not seen.
    const QStringView head = QStringView(content).left(2048);
    for (const char *mark : {"<html", "<body", "<div", "<p>", "<p ", "<br", "<table", "<span", "<!doctype"}) {
        if (head.contains(QLatin1String(mark), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString MailBodyText::fromContent(const QString &content, const QString &contentType)
{
    // "text/HTML" is read as HTML, and "text/plain" as plain even when it holds tags. An empty
    // type is sniffed with looksLikeHtml.
    const bool html = contentType.contains(QLatin1String("html"), Qt::CaseInsensitive)
        || (!contentType.contains(QLatin1String("plain"), Qt::CaseInsensitive) && looksLikeHtml(content));
    if (html)
        return fromHtml(content);
    QString out;
    out.reserve(content.size());
    appendFolded(out, content);
    return out.trimmed();
}

QString MailBodyText::fromHtml(const QString &html)
{
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    QString text; // a run of character data, entities decoded
    auto flush = [&] {
        appendFolded(out, text);
        text.clear();
    };
    while (i < n) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('&')) {
            // An entity is short; anything else is a literal ampersand.
            qsizetype end = i + 1;
            // The name may hold at most 10 characters and must be followed by ';'. "&amp;"
            // decodes, while in "AT&T rules" no ';' follows the name, so the '&' stays.
            while (end < n && end - i <= 10 && (html.at(end).isLetterOrNumber() || html.at(end) == QLatin1Char('#')))
                ++end;
            if (end < n && html.at(end) == QLatin1Char(';') && end > i + 1) {
                const QString decoded = entity(html.mid(i + 1, end - i - 1));
                if (!decoded.isEmpty()) {
                    text += decoded;
                    i = end + 1;
                    continue;
                }
            }
            text += c;
            ++i;
            continue;
        }
        if (c != QLatin1Char('<')) {
            text += c;
            ++i;
            continue;
        }
        if (QStringView(html).mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            // An unterminated comment drops the rest of the body.
            i = end < 0 ? n : end + 3;
            continue;
        }
        // A '<' that does not open a tag is text ("a < b").
        if (i + 1 >= n || !(html.at(i + 1).isLetter() || html.at(i + 1) == QLatin1Char('/')
                             || html.at(i + 1) == QLatin1Char('!') || html.at(i + 1) == QLatin1Char('?'))) {
            text += c;
            ++i;
            continue;
        }
        const bool closing = html.at(i + 1) == QLatin1Char('/');
        // A name holds letters, digits and '-'. "<!doctype" and "<?xml" give an empty name, which
        // ends a word like any other non-inline tag.
        qsizetype nameStart = i + (closing ? 2 : 1);
        qsizetype nameEnd = nameStart;
        while (nameEnd < n && (html.at(nameEnd).isLetterOrNumber() || html.at(nameEnd) == QLatin1Char('-')))
            ++nameEnd;
        const QString name = html.mid(nameStart, nameEnd - nameStart).toLower();
        // The tag's end, skipping quoted attribute values.
        qsizetype end = nameEnd;
        QChar quote;
        // A '>' inside a quoted attribute value does not end the tag, as in <a title="x>y">. A
        // quote that never closes runs to the end of the body.
        while (end < n) {
            const QChar d = html.at(end);
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == QLatin1Char('"') || d == QLatin1Char('\'')) {
                quote = d;
            } else if (d == QLatin1Char('>')) {
                break;
            }
            ++end;
        }
        i = end < n ? end + 1 : n;
        if (!closing && hiddenElement(name)) {
            // The closing tag is found without parsing the content, so a '<' inside a script does
            // not matter. "</STYLE>" matches "style", and a missing closing tag drops the rest.
            const qsizetype close = html.indexOf(QLatin1String("</") + name, i, Qt::CaseInsensitive);
            if (close < 0) {
                i = n;
            } else {
                const qsizetype gt = html.indexOf(QLatin1Char('>'), close);
                i = gt < 0 ? n : gt + 1;
            }
            // The blank keeps the words before and after the hidden element apart.
            text += QLatin1Char(' ');
            continue;
        }
        // Inline elements join their words ("<b>mail</b>box" reads
        // "mailbox"); every other element ends a word.
        static const QStringList inlineElements{
            QStringLiteral("a"),    QStringLiteral("b"),      QStringLiteral("i"),      QStringLiteral("u"),
            QStringLiteral("s"),    QStringLiteral("em"),     QStringLiteral("strong"), QStringLiteral("span"),
            QStringLiteral("font"), QStringLiteral("small"),  QStringLiteral("big"),    QStringLiteral("sub"),
            QStringLiteral("sup"),  QStringLiteral("code"),   QStringLiteral("mark"),   QStringLiteral("abbr"),
            QStringLiteral("wbr"),  QStringLiteral("strike"), QStringLiteral("tt"),     QStringLiteral("o:p")};
        // For example, "a<br>b" reads "a b".
        if (!inlineElements.contains(name))
            text += QLatin1Char(' ');
    }
    // All character data is in `text` until here, so it is folded in a single pass.
    flush();
    // The trim removes blanks left by tags at the start or end.
    return out.trimmed();
}

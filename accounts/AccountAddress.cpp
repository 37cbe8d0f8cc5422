/*
 * Checks a typed account address and, at the first rule it breaks, gives a reason string. The
 * rules are: not empty after trimming, not too long, no blanks, control or format characters, path
 * separators or listed punctuation, no ".." run, exactly one '@' with text on both sides, and no
 * dot at either end or beside the '@'. On success the trimmed form goes to the optional output.
 */
#include "accounts/AccountAddress.h"

bool AccountAddress::validate(const QString &text, QString *normalized, QString *reason)
{
    // Every failure goes through this lambda, so a null `reason` is simply skipped, and it returns
    // false for the caller to return directly.
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString address = text.trimmed();
    if (address.isEmpty())
        return fail(QStringLiteral("the address is empty"));
    if (address.size() > MaxLength)
        return fail(QStringLiteral("the address is longer than %1 characters").arg(MaxLength));
    for (const QChar c : address) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.isSpace())
            return fail(QStringLiteral("the address contains a blank or control character"));
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return fail(QStringLiteral("the address contains a path separator"));
        if (c == QLatin1Char(';') || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char(':')
            || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('|'))
            return fail(QStringLiteral("the address contains the character \"%1\"").arg(c));
    }
    if (address.contains(QLatin1String("..")))
        return fail(QStringLiteral("the address contains \"..\""));
    const int at = address.indexOf(QLatin1Char('@'));
    // at <= 0 covers both a missing '@' (-1) and one at the start. For "a@b@c", indexOf gives 1
    // but lastIndexOf gives 3, so it fails.
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return fail(QStringLiteral("the address is not of the form name@domain"));
    // Both neighbours of the '@' exist here, since the check above refused an '@' first or last.
    if (address.startsWith(QLatin1Char('.')) || address.endsWith(QLatin1Char('.'))
        || address.at(at + 1) == QLatin1Char('.') || address.at(at - 1) == QLatin1Char('.'))
        return fail(QStringLiteral("the address has a misplaced \".\""));
    if (normalized)
        *normalized = address;
    return true;
}

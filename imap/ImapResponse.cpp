/*
 * Accessors over parsed IMAP values: pair lookup within a list, and the number and keyword of
 * untagged data.
 */
#include "imap/ImapResponse.h"

const ImapValue *ImapValue::find(const char *name) const
{
    // Steps over name/value pairs at even indexes; an odd trailing item has no value and is
    // skipped.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        if (items.at(i).isAtom(name))
            return &items.at(i + 1);
    }
    return nullptr;
}

QByteArray ImapResponse::keyword() const
{
    if (values.isEmpty() || values.first().kind != ImapValue::Kind::Atom)
        return {};
    // Example: "* 5 EXISTS" has values [5, EXISTS], giving number 5 and keyword "EXISTS".
    if (number() >= 0)
        return values.size() > 1 && values.at(1).kind == ImapValue::Kind::Atom ? values.at(1).text.toUpper()
                                                                               : QByteArray();
    return values.first().text.toUpper();
}

qint64 ImapResponse::number() const
{
    if (values.isEmpty() || values.first().kind != ImapValue::Kind::Atom)
        return -1;
    bool ok = false;
    const qint64 n = values.first().text.toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

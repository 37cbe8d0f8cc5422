#pragma once

#include <QByteArray>
#include <QList>

// One value of a server response: an atom (numbers and flags included), a
// string (quoted or literal, as the server sent its bytes), NIL or a
// parenthesised list.
struct ImapValue
{
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    QByteArray text;
    QList<ImapValue> items;

    bool isList() const { return kind == Kind::List; }
    // Atoms compare without letter case, as IMAP keywords do.
    bool isAtom(const char *word) const { return kind == Kind::Atom && text.compare(word, Qt::CaseInsensitive) == 0; }
    // The value of `name` in a list of name/value pairs (a FETCH item list).
    const ImapValue *find(const char *name) const;
};

// One complete server response. Status responses (OK, NO, BAD, BYE,
// PREAUTH, tagged or not) keep their bracketed code and text apart; every
// other untagged response keeps its values, the first being the number of
// "* 12 FETCH (...)" or the keyword of "* CAPABILITY ...".
struct ImapResponse
{
    enum class Type { Untagged, Tagged, Continuation };
    Type type = Type::Untagged;
    QByteArray tag;
    QByteArray status;  // OK NO BAD BYE PREAUTH, upper case; empty for data
    QByteArray code;    // inside the brackets, e.g. "UIDVALIDITY 1234"
    QByteArray text;    // human text after the code (and a continuation's text)
    QList<ImapValue> values;

    bool isStatus() const { return !status.isEmpty(); }
    // "* 5 EXISTS" -> "EXISTS" (after a number) or "* SEARCH 1 2" -> "SEARCH".
    QByteArray keyword() const;
    // The leading number of "* 5 EXISTS" / "* 5 FETCH"; -1 when none.
    qint64 number() const;
};

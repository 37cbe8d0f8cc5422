#pragma once

#include <QString>

// A "mailto:" link (RFC 6068) read into the fields of a new mail. Addresses
// of the path and of "to" fields, and every "cc" and "bcc" field, are
// collected into address texts separated by ";" as the compose window
// writes them; "subject" and "body" are taken once. Percent-escapes are
// read as UTF-8 ("+" is a plus, not a blank). Other fields (among them
// attachment requests some programs honour) are ignored: a link from a web
// page must not pick files to send.
class MailtoLink
{
public:
    struct Fields
    {
        QString to;
        QString cc;
        QString bcc;
        QString subject; // one line
        QString body;    // plain text, line breaks as "\n"
    };

    // False when `link` is not a mailto link.
    static bool parse(const QString &link, Fields *fields);
};

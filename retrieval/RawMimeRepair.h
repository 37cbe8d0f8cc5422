#pragma once

#include "retrieval/ReceiveWorkerKind.h"

#include <QString>

// Reads a body out of a message's raw MIME text when the component could not
// take it apart: boundaries that do not match their declaration, part
// headers that got lost, wrong charset labels, Base64 or quoted-printable
// text without any structure around it.
class RawMimeRepair
{
public:
    // The HTML part when there is one, else the plain text as HTML. Empty
    // when nothing usable was found (parts, but only attachments). For the
    // libcurl worker, a result that shows garbling the input did not have is
    // given up for the input.
    static QString extractBody(const QString &text, ReceiveWorkerKind kind);

    // Evidence that a text was decoded with the wrong charset: U+FFFD, "锛",
    // or "锘?" (a UTF-8 byte order mark read as gbk).
    static bool hasGarblingMarks(const QString &text);
    // A plain-text body as HTML: special characters escaped, line ends as
    // "<br>".
    static QString plainTextToHtml(const QString &text);
};

#pragma once

#include <QString>

// The words a reader sees in a stored mail body: what the body search
// indexes. HTML is reduced to its text (no markup, no style or script, no
// comments; entities decoded), and every run of white space becomes one
// blank so a phrase matches across line breaks and block ends.
//
// The result must stay the same for the same input: the body index takes a
// mail's words out again by producing them anew (see MailBodyIndex).
class MailBodyText
{
public:
    static QString fromContent(const QString &content, const QString &contentType);
    static QString fromHtml(const QString &html);
    // Whether a body stored without a usable content type is HTML.
    static bool looksLikeHtml(const QString &content);
};

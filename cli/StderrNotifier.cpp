/*
 * Implements UserNotifier for a terminal. Notices are translated and printed to stderr as "title:
 * text". Questions are printed the same way and always answered no.
 */
#include "cli/StderrNotifier.h"

#include "app/Language.h"

#include <cstdio>

void StderrNotifier::notice(Pair title, Pair text, Icon, const QString &arg)
{
    QString message = Language::pair(text.key, text.disambiguation);
    // A null arg means the text has no placeholder to fill. An empty but non-null arg is still
    // substituted.
    if (!arg.isNull())
        message = message.arg(arg);
    std::fprintf(stderr, "%s: %s\n", qPrintable(Language::pair(title.key, title.disambiguation)),
                 qPrintable(message));
}

bool StderrNotifier::ask(Pair title, Pair text, const QString &arg)
{
    notice(title, text, Question, arg);
    return false;
}

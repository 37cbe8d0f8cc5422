#pragma once

#include "cli/CommandContext.h"

// mailctl import ADDRESS [--folder NAME] PATH...: .eml files, mbox files and
// Maildir folders into a folder of the account (inbox unless named). Each
// file that could not be imported is named on a line "broken: PATH"; the
// last line counts what was imported, skipped as duplicates, and broken.
// Exit status 1 when anything was broken or the import stopped early.
//
// mailctl export ADDRESS --folder NAME (--mbox FILE | --dir DIR) [MAILID...]:
// the folder's mails (or the ones named) as one mbox file or one .eml file
// each; the last line is the number written.
class ImportCommand
{
public:
    static int import(CommandContext &ctx);
    static int exportMails(CommandContext &ctx);
};

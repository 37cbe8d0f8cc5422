#pragma once

#include "cli/CommandContext.h"

// mailctl show ADDRESS MAILID: every column of the mail's row, one
// "name: value" line each in table order, the content last. Line breaks
// inside values are written as \r and \n, except in the content, which is
// written as it is stored. An OpenPGP mail gets "openpgp..." lines before
// the content: whether it was encrypted or could not be opened, and who
// signed it.
struct OpenPgpMailOutcome;

class ShowCommand
{
public:
    static int run(CommandContext &ctx);

private:
    static void printOpenPgp(CommandContext &ctx, const OpenPgpMailOutcome &outcome);
};

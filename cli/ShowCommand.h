#pragma once

#include "cli/CommandContext.h"

// mailctl show ADDRESS MAILID: every column of the mail's row, one
// "name: value" line each in table order, the content last. Line breaks
// inside values are written as \r and \n, except in the content, which is
// written as it is stored.
class ShowCommand
{
public:
    static int run(CommandContext &ctx);
};

#pragma once

#include "cli/CommandContext.h"

// mailctl sync ADDRESS / mailctl watch ADDRESS (IMAP accounts)
class SyncCommand
{
public:
    static int sync(CommandContext &ctx);
    static int watch(CommandContext &ctx);

private:
    static int run(CommandContext &ctx, bool watch);
};

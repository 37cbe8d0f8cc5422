#pragma once

#include "cli/CommandContext.h"

// mailctl sync, watch and read (IMAP accounts)
class SyncCommand
{
public:
    static int sync(CommandContext &ctx);
    static int watch(CommandContext &ctx);
    // mailctl read ADDRESS MAILID [--unread]: the read mark, for the server
    // at the next sync.
    static int read(CommandContext &ctx);

private:
    static int run(CommandContext &ctx, bool watch);
};

#pragma once

#include "cli/CommandContext.h"

// mailctl decrypt FILE --sender TEXT --to TEXT [--cc TEXT]: opens a
// ".tervalin" attachment as the receive path would for a stored mail with
// those sender, To and Cc texts, and writes the inner message to stdout.
class DecryptCommand
{
public:
    static int run(CommandContext &ctx);
};

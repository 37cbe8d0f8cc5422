#pragma once

#include "cli/CommandContext.h"

// mailctl source ADDRESS MAILID [--out FILE]: the mail's bytes as the server
// sent them (an .eml), to FILE or to stdout. Fails for a mail whose bytes
// were not kept (received before they were, or with keeping turned off).
class SourceCommand
{
public:
    static int run(CommandContext &ctx);
};

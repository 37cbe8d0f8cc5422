#pragma once

#include "cli/CommandContext.h"

// mailctl receive ADDRESS: one receive run of the account, exactly as the
// mail view starts it, without the window. Progress goes to stdout, one line
// per handled message; the last line is the number of mails this run stored.
// Ctrl-C (SIGINT) or SIGTERM stops after the message in progress; what was
// stored stays, and the next run completes the rest.
class ReceiveCommand
{
public:
    static int run(CommandContext &ctx);
};

#pragma once

#include "cli/CommandContext.h"

// mailctl lock|unlock ADDRESS MAILID..., mailctl locks ADDRESS
class LockCommand
{
public:
    static int lock(CommandContext &ctx);
    static int unlock(CommandContext &ctx);
    static int locks(CommandContext &ctx);

private:
    static int change(CommandContext &ctx, bool locked);
};

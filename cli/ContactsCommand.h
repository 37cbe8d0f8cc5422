#pragma once

#include "cli/CommandContext.h"

// mailctl contacts ADDRESS list|add|update|delete
class ContactsCommand
{
public:
    static int run(CommandContext &ctx);
};

/*
 * Declares the service command. run takes the verb from the first argument and hands the rest to
 * one private handler.
 */
#pragma once

#include "cli/CommandContext.h"

// mailctl service enroll|status|devices|revoke
class ServiceCommand
{
public:
    static int run(CommandContext &ctx);

private:
    static int enroll(CommandContext &ctx);
    static int status(CommandContext &ctx);
    static int devices(CommandContext &ctx);
    static int revoke(CommandContext &ctx);
};

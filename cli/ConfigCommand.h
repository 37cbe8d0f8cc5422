#pragma once

#include "cli/CommandContext.h"

// mailctl config path|get|set: config.ini of the profile folder, read and
// written the way the programs do (scripts must not edit the INI by hand).
class ConfigCommand
{
public:
    static int run(CommandContext &ctx);
};

#pragma once

#include "cli/CommandContext.h"

// mailctl account add|list|remove
class AccountCommand
{
public:
    static int run(CommandContext &ctx);

    // "HOST", "HOST:PORT" or "[V6]:PORT"; false on a malformed port.
    static bool splitHostPort(const QString &text, const QString &defaultPort, QString *host, QString *port);

private:
    static int add(CommandContext &ctx);
    static int list(CommandContext &ctx);
    static int remove(CommandContext &ctx);
};

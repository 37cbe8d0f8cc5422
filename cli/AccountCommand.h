#pragma once

#include "accounts/AccountSetup.h"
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
    // add ADDRESS --auto [--yes]: the servers found from the address.
    static int addFound(CommandContext &ctx, const QString &address, bool confirmed, bool loginTest);
    static int create(CommandContext &ctx, AccountSetup::Request request, const TransportPolicy &policy);
    static int list(CommandContext &ctx);
    static int remove(CommandContext &ctx);
};

#pragma once

#include "cli/CommandContext.h"

// mailctl redecode ADDRESS (MAILID... | --all): rebuilds the stored mails
// from their kept originals through the current decoder. Each mail that
// failed is named on a line "failed: MAILID"; the last line counts the
// mails re-decoded, left without an original, and failed. Exit status 1
// when any failed.
class RedecodeCommand
{
public:
    static int run(CommandContext &ctx);
};

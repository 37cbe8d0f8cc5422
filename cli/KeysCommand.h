#pragma once

#include "cli/CommandContext.h"

// mailctl keys ADDRESS ...: the account's own OpenPGP key and the keys it
// has pinned for its peers. Passphrases come from stdin, one a line.
//   show                    own fingerprint, then "peer<TAB>address<TAB>fingerprint[<TAB>changed:<fpr>]"
//   fingerprint             own fingerprint (the key is made when there is none)
//   export [--secret]       own public key, armored; --secret: the secret key
//                           protected by the passphrase on stdin
//   import FILE             a peer's public key, pinned for the addresses it
//                           names; a secret key replaces the account's own
//                           (its passphrase on stdin)
class KeysCommand
{
public:
    static int run(CommandContext &ctx);
};

// Who signs a note and when: the effective user as the password file names it, and the time.
#pragma once

#include <string>
#include <sys/types.h>

namespace nnotes::detail {

struct Signature {
    std::string signer;
    std::string signedAt;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

// The name of uid's first entry in the password file at path (lines "name:password:uid:...",
// of any length); uid in decimal when the file has no entry for it, or that entry no name.
std::string userName(const std::string& passwdPath, uid_t uid);

// This process's signature now: its effective user as /etc/passwd names it, read directly,
// since a statically linked program has no name service to ask.
Signature signatureNow();

}  // namespace nnotes::detail

// Who owns the job pipe. The monitor writes a user's document only into a pipe whose
// owner is that user, so the program names its own account as the pipe's owner when it
// creates it: Windows would otherwise give the pipe the token's default owner, which is
// the Administrators group for an elevated administrator (and nothing at all under Wine).
// The DACL is left to the system's default for the program's token. The Linux platform
// layer records the creating account as the owner of every pipe by itself.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace hcy::ui {

struct PipeSecurity {
#if defined(_WIN32)
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_DESCRIPTOR descriptor{};
  std::vector<BYTE> user;  // the TOKEN_USER of the program's process token
#endif
};

// The attributes to create the pipe with, kept in `security`; null when the platform
// needs none or the account cannot be read (the pipe then gets the default owner).
LPSECURITY_ATTRIBUTES PipeOwnedByThisAccount(PipeSecurity* security);

}  // namespace hcy::ui

// Who a process runs as, in the form the platform names accounts by: a user id on Linux, a
// SID in its string form on Windows. check-ui compares the pipe server's account with the
// printing user's and shows both.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::cli {

#if defined(_WIN32)
using AccountId = std::string;  // "S-1-5-21-..."
inline AccountId UnknownAccount() { return {}; }
#else
using AccountId = long long;  // the effective user id
inline AccountId UnknownAccount() { return -1; }
#endif

inline bool KnownAccount(const AccountId& account) { return account != UnknownAccount(); }

// The account process `pid` runs as; unknown when it cannot be read.
AccountId ProcessAccount(DWORD pid);
// The account this process runs as.
AccountId OwnAccount();
// "uid 1000 (alice)", "uid 1000" when the account has no name; on Windows "HOST\alice
// (S-1-5-21-...)", or the SID alone. "unknown" for an unknown account.
std::string AccountText(const AccountId& account);

}  // namespace hcy::cli

// The machine root the backend uses as root: it loads the monitor library and the spooler's
// registry from it, so only a root that root alone can change is used.
#pragma once

#include <string>

namespace hcy::cups {

// The message for a backend that does not run as root.
std::string NotRootText();
// BackendError (exit 4) with NotRootText() unless the effective user is root.
void RequireRunningAsRoot();

// Switches the process to machine root `root` after checking that it is an absolute path
// of an existing folder, and that the root, its registry folder and its system folder
// C:\Windows\System32 are folders owned by the effective user and writable by no group or
// other account. BackendError (exit 4) naming the first that is not.
void UseTrustedRoot(const std::string& root);

}  // namespace hcy::cups

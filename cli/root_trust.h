// Which machine roots a process running as root may use: the CUPS backend loads the
// monitor library from the root's system folder and the spooler's settings from its
// registry folder, so whoever may change those folders runs code as root.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace hcy::cli {

// Checks the machine root in use: the root, its registry folder and its system folder
// C:\Windows\System32 must be folders owned by `owner` and writable by no group or other
// account. Nullopt when they are; else the first that is not, as "WHAT PATH FAULT"
// ("its registry folder /r/registry is writable by group or others (mode 0775)")..
std::optional<std::string> UntrustedRootFolder(uid_t owner);

}  // namespace hcy::cli

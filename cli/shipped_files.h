// The files shipped with the halcyra command (the monitor library, the UI program, the
// platform library, the CUPS backend), found where a build or an installation puts them.
#pragma once

#include <filesystem>

namespace hcy::cli {

// The folder, relative to the executable's, where an installation keeps the monitor
// library, the UI program and the CUPS backend.
inline constexpr char kInstalledShippedFolder[] = "../lib/halcyra";

// File `name` beside this executable (a build), else in `installed`, relative to the
// executable's folder (an installation). CommandError naming `what` and both folders when
// neither holds it.
std::filesystem::path FindShippedFile(const char* what, const char* name,
                                      const char* installed = kInstalledShippedFolder);

}  // namespace hcy::cli

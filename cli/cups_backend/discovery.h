// The backend's device discovery (run without arguments): one backend(7) line per port of
// the Halcyra monitor.
#pragma once

#include <string>
#include <vector>

namespace hcy::cups {

// The ports of "Halcyra Monitor" (EnumPortsW level 2) in the running spooler, UTF-8.
// BackendError (exit 4) when the spooler cannot list them.
std::vector<std::string> HalcyraPorts();

// Prints the discovery lines of the configured machine root on standard output. Never
// fails CUPS's listing: every problem is a line on standard error and the result is 0.
int RunDiscovery();

}  // namespace hcy::cups

// The machine root: the folder that holds everything that is machine state on Windows.
#pragma once

#include <string>

namespace hcy {

// The current machine root as an absolute UTF-8 path without a trailing slash, created with
// its skeleton on first use. Empty when none is configured and none can be made (the
// caller reports ERROR_PATH_NOT_FOUND).
std::string MachineRoot();

// Called, in registration order, whenever the process switches to another root, so caches
// that belong to the old root are dropped.
void OnMachineRootChange(void (*listener)());

}  // namespace hcy

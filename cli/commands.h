// The halcyra commands. Each parses its own options (its `args` follow the command name)
// and returns the process exit status; mistakes in the options throw UsageError, failures
// CommandError.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace halcyra {

int RunSetup(Context& context, const std::vector<std::string>& args);
int RunPorts(Context& context, const std::vector<std::string>& args);

}  // namespace halcyra

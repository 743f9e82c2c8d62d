// The halcyra commands. Each parses its own options (its `args` follow the command name)
// and returns the process exit status; mistakes in the options throw UsageError, failures
// CommandError.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace hcy::cli {

int RunSetup(Context& context, const std::vector<std::string>& args);
int RunPorts(Context& context, const std::vector<std::string>& args);
int RunAddPort(Context& context, const std::vector<std::string>& args);
int RunDeletePort(Context& context, const std::vector<std::string>& args);
int RunXcv(Context& context, const std::vector<std::string>& args);
int RunDosdev(Context& context, const std::vector<std::string>& args);
int RunAddPrinter(Context& context, const std::vector<std::string>& args);
int RunDeletePrinter(Context& context, const std::vector<std::string>& args);
int RunPrinters(Context& context, const std::vector<std::string>& args);
int RunPrint(Context& context, const std::vector<std::string>& args);
int RunQueue(Context& context, const std::vector<std::string>& args);
int RunCancel(Context& context, const std::vector<std::string>& args);
int RunJobs(Context& context, const std::vector<std::string>& args);
int RunLog(Context& context, const std::vector<std::string>& args);
// Linux: uninstall --cups; Windows: the monitor, the UI program and their files.
int RunUninstall(Context& context, const std::vector<std::string>& args);
int RunCheckUi(Context& context, const std::vector<std::string>& args);
// Windows only: the monitor, the UI program and the data folder into the system.
int RunInstall(Context& context, const std::vector<std::string>& args);

}  // namespace hcy::cli

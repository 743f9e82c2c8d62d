// check-ui on Windows, from a halcyra.exe that drives the system's spooler: that process
// cannot load the project's spooler host (its WINSPOOL.DRV imports are bound to the system's),
// so the check runs in a second halcyra.exe inside a temporary host folder.
#pragma once

#include <string>
#include <vector>

namespace hcy::cli {

// Makes a temporary host folder (in the temporary folder, open to this account alone) with
// copies of this halcyra.exe, the host's winspool.drv and spoolss.dll (from the "host"
// folder beside it) and halcyramon.dll (beside it), runs that copy's check-ui with `args`
// (standard output and error passed through) for up to `limitSeconds`, ending it then, and
// returns its exit code. The folder and the host's registry key are removed on every exit.
// CommandError when the folder cannot be made or the copy cannot run.
int RunCheckUiInTemporaryHost(const std::vector<std::string>& args, unsigned long long limitSeconds);

}  // namespace hcy::cli

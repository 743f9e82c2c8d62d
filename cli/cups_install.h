// The halcyra backend in CUPS: `setup --cups` installs it, `uninstall --cups` removes it.
// CUPS runs <ServerBin>/backend/halcyra for every job of a queue whose device URI starts with
// "halcyra:", as root when the file is owned by root with mode 0700, and the backend reads
// the machine root it serves from <ServerRoot>/halcyra.conf.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace hcy::cli {

// CUPS's folders as given on the command line; unset ones come from `cups-config`, else
// from the Debian defaults.
struct CupsFolderOptions {
  std::optional<std::string> serverBin;   // --cups-serverbin
  std::optional<std::string> serverRoot;  // --cups-serverroot
};

// Takes --cups-serverbin DIR or --cups-serverroot DIR at args[*index], as TakeValue does.
bool TakeCupsFolderOption(const std::vector<std::string>& args, size_t* index, const std::string& command,
                          CupsFolderOptions* options);

// CommandError unless this process runs as root: CUPS's folders belong to root, and the
// backend must be owned by root for CUPS to run it as root.
void RequireRootForCups(const std::string& command);

// CommandError, with the advice to use another root, when the current machine root is one
// the backend refuses to serve (the root, its registry folder or its system folder not
// owned by root or writable by group or others) or one an ordinary account cannot enter
// (the UI program runs as the account that printed).
void CheckMachineRootServesCups();

// Installs the backend shipped with this command and halcyra.conf naming the current
// machine root, printing what it did.
void InstallCupsBackend(const CupsFolderOptions& options);

int RunUninstall(Context& context, const std::vector<std::string>& args);

}  // namespace hcy::cli

/*
 * Checks that the backend runs as root and switches the process to a machine root that passes
 * inspection. RequireRunningAsRoot comes first in a job run, and UseTrustedRoot must finish before
 * the spooler starts. Each failure throws kExitStop, since the next job would meet it too.
 */
#include "cli/cups_backend/trusted_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/cups_backend/backend_error.h"
#include "cli/options.h"
#include "cli/root_trust.h"

namespace hcy::cups {

std::string NotRootText() {
  return "the halcyra backend runs as uid " + std::to_string(geteuid()) +
         ", not as root; CUPS runs a backend as root only when its file has mode 0700 and belongs to root: "
         "install it with 'halcyra setup --cups'";
}

void RequireRunningAsRoot() {
  if (geteuid() != 0) throw BackendError(kExitStop, NotRootText());
}

void UseTrustedRoot(const std::string& root) {
  if (root.empty() || root[0] != '/') {
    throw BackendError(kExitStop, "the machine root \"" + root + "\" is not an absolute path");
  }
  struct stat status = {};
  if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw BackendError(kExitStop,
                       "the machine root " + root + " does not exist; run 'halcyra --root " + root + " setup'");
  }
  try {
    cli::UseMachineRoot(root);
  } catch (const cli::CommandError& error) {
    throw BackendError(kExitStop, error.what());
  }
  // Runs after UseMachineRoot because it is given no path, only the owner to expect: it inspects
  // the root the process has just switched to.
  if (std::optional<std::string> untrusted = cli::UntrustedRootFolder(geteuid())) {
    throw BackendError(kExitStop, "untrusted machine root: " + *untrusted +
                                      "; the backend runs as root and loads the monitor from the machine root, so it "
                                      "uses only a root that root alone can change (chown root and chmod go-w it)");
  }
}

}  // namespace hcy::cups

// The machine root of the Linux spooler host: which one a command works on, and switching
// the process to it.
#include <stdlib.h>

#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_test.h"

namespace hcy::cli {

namespace {

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

}  // namespace

std::string ResolveRoot(const Context& context) {
  if (context.root) {
    if (context.root->empty()) throw UsageError("the machine root given with --root is empty");
    return *context.root;
  }
  if (std::string root = Environment("HALCYRA_ROOT"); !root.empty()) return root;
  // XDG: a relative XDG_STATE_HOME is invalid and ignored.
  if (std::string state = Environment("XDG_STATE_HOME"); !state.empty() && state[0] == '/') {
    return state + "/halcyra";
  }
  if (std::string home = Environment("HOME"); !home.empty()) return home + "/.local/state/halcyra";
  throw CommandError("no machine root: give --root DIR or set HALCYRA_ROOT");
}

void UseMachineRoot(const std::string& root) {
  if (!PlatformSetMachineRoot(root.c_str())) {
    throw CommandError("cannot use machine root " + root + ": " + Win32ErrorText(GetLastError()));
  }
}

}  // namespace hcy::cli

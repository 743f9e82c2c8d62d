/*
 * Fills the table of job calls by name from the winspool.drv already in the process, on the first
 * JobHost call, and keeps it for later ones.
 */
#include <string>

#include "cli/check_ui/job_host.h"
#include "cli/options.h"

namespace hcy::cli {
namespace {

template <typename Function>
Function Find(HMODULE module, const char* name) {
  // Through the generic function type, which converts to every other.
  typedef void (*AnyFunction)(void);
  auto found = reinterpret_cast<Function>(reinterpret_cast<AnyFunction>(GetProcAddress(module, name)));
  if (found == nullptr) {
    throw CommandError(std::string("the loaded winspool.drv is not the spooler host: it has no ") + name);
  }
  return found;
}

JobHostCalls LookUp() {
  // Finds the module only if it is loaded already; it neither loads it nor adds a reference.
  HMODULE host = GetModuleHandleW(L"winspool.drv");
  if (host == nullptr) throw CommandError("no winspool.drv is loaded");
  return {Find<decltype(&SpoolerTestSubmitJob)>(host, "SpoolerTestSubmitJob"),
          Find<decltype(&SpoolerWaitJob)>(host, "SpoolerWaitJob"),
          Find<decltype(&SpoolerGetJobResult)>(host, "SpoolerGetJobResult")};
}

}  // namespace

const JobHostCalls& JobHost() {
  // If LookUp throws, the static stays uninitialised and the next call looks again.
  static const JobHostCalls calls = LookUp();
  return calls;
}

}  // namespace hcy::cli

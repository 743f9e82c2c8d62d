#include "cli/spooler_host_win.h"

#include <string>

#include "cli/error_text.h"
#include "cli/options.h"

namespace hcy::cli {
namespace {

template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  // Through the generic function type, which converts to every other.
  typedef void (*AnyFunction)(void);
  *function = reinterpret_cast<Function>(reinterpret_cast<AnyFunction>(GetProcAddress(module, name)));
  return *function != nullptr;
}

SpoolerHostCalls LookUpHost(bool* found) {
  SpoolerHostCalls calls = {};
  HMODULE module = GetModuleHandleW(L"winspool.drv");
  *found = module != nullptr && Find(module, "SpoolerStart", &calls.start) && Find(module, "SpoolerStop", &calls.stop) &&
           Find(module, "SpoolerMonitorCount", &calls.monitorCount) &&
           Find(module, "SpoolerGetMonitor", &calls.getMonitor) &&
           Find(module, "SpoolerMonitorError", &calls.monitorError) &&
           Find(module, "SpoolerHostFolder", &calls.hostFolder) &&
           Find(module, "SpoolerSystemFolder", &calls.systemFolder);
  return calls;
}

hcy::WideString FolderFrom(SpoolerFolderCall call, const char* what) {
  hcy::WideString folder(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = call(folder.data(), static_cast<DWORD>(folder.size()));
    if (length == 0) throw CommandError(std::string("the spooler host cannot tell its ") + what + ": " +
                                        Win32ErrorText(GetLastError()));
    if (length < folder.size()) return hcy::WideString(folder.data(), length);
    folder.resize(length);
  }
}

}  // namespace

const SpoolerHostCalls* ProjectSpoolerHost() {
  static bool found = false;
  static const SpoolerHostCalls calls = LookUpHost(&found);
  return found ? &calls : nullptr;
}

hcy::WideString SpoolerHostFolderPath() { return FolderFrom(ProjectSpoolerHost()->hostFolder, "folder"); }

hcy::WideString SpoolerHostSystemFolderPath() {
  return FolderFrom(ProjectSpoolerHost()->systemFolder, "system folder");
}

}  // namespace hcy::cli

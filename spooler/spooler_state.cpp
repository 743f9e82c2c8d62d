#include "spooler/spooler_state.h"

#include <new>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::spooler {

SpoolerState& State() {
  // Never destroyed: monitors may still be unloading from static destructors.
  static SpoolerState* state = new SpoolerState();
  return *state;
}

HANDLE SpoolerHandle() { return static_cast<HANDLE>(&State()); }

MONITORINIT* NewMonitorInit(HKEY root) {
  MONITORINIT* init = new (std::nothrow) MONITORINIT{};
  if (!init) return nullptr;
  init->cbSize = sizeof(MONITORINIT);
  init->hSpooler = SpoolerHandle();
  init->hckRegistryRoot = reinterpret_cast<decltype(init->hckRegistryRoot)>(root);
  // The callbacks are never changed through this pointer; the record's type is the
  // platform's, which has no const.
  init->pMonitorReg = const_cast<MONITORREG*>(RegistryCallbacks());
  init->bLocal = TRUE;
  init->pszServerName = nullptr;
  return init;
}

void DeleteMonitorInit(MONITORINIT* init) {
  if (!init) return;
  if (init->hckRegistryRoot) RegCloseKey(reinterpret_cast<HKEY>(init->hckRegistryRoot));
  delete init;
}

hcy::WideString MonitorKeyPath(LPCWSTR name) {
  hcy::WideString path = SPOOLER_MONITORS_KEY;
  path += HCY_TEXT('\\');
  path += name;
  return path;
}

}  // namespace hcy::spooler

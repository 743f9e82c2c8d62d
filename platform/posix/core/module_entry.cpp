// Linked into each module that has a DllMain and/or a string table (see module_glue.h).
// The symbols here are hidden, so every module keeps its own copy.
#include "platform/posix/core/module_glue.h"

extern "C" {
// Defined by the module's generated string table source; absent when it has none.
extern const PlatformStringTable g_halcyraModuleStrings __attribute__((weak, visibility("hidden")));
// The module's process attach and detach handler; absent when it has none.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) __attribute__((weak, visibility("hidden")));
}

namespace {

HMODULE g_module = nullptr;

__attribute__((constructor)) void ModuleLoaded() {
  g_module = PlatformModuleAttach(reinterpret_cast<const void*>(&ModuleLoaded), &g_halcyraModuleStrings);
  if (DllMain && !DllMain(g_module, DLL_PROCESS_ATTACH, nullptr)) PlatformModuleInitFailed(g_module);
}

__attribute__((destructor)) void ModuleUnloading() {
  if (DllMain) DllMain(g_module, DLL_PROCESS_DETACH, nullptr);
  PlatformModuleDetach(g_module);
  g_module = nullptr;
}

}  // namespace

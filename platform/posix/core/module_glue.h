// The contract between a module built on this layer and the layer's module loader.
//
// Every library or program that has a DllMain or a string table links the layer's entry
// glue (module_entry.cpp). When the module is loaded, the glue registers it with the
// loader, handing over the module's own string table, and calls its DllMain with
// DLL_PROCESS_ATTACH, reporting a refusal; when it is unloaded, DLL_PROCESS_DETACH, then it
// is unregistered.
#pragma once

#include "platform/platform.h"

extern "C" {

typedef struct PlatformStringResource {
  UINT id;
  const WCHAR* text;  // terminated
  UINT length;        // characters, terminator not counted
} PlatformStringResource;

typedef struct PlatformStringTable {
  const PlatformStringResource* entries;  // sorted by id
  UINT count;
} PlatformStringTable;

// Registers the module that contains `addressInModule` (found through the dynamic loader)
// and returns its handle. `strings` may be null. The same module registered twice gives
// the same handle.
HMODULE PlatformModuleAttach(const void* addressInModule, const PlatformStringTable* strings);
// Reports that the module's DllMain refused DLL_PROCESS_ATTACH. The load that is bringing
// the module in fails with ERROR_DLL_INIT_FAILED and is undone (the unload runs DllMain
// with DLL_PROCESS_DETACH, as on Windows).
void PlatformModuleInitFailed(HMODULE module);
// Unregisters a module; its handle becomes invalid.
void PlatformModuleDetach(HMODULE module);

}  // extern "C"

// The contract between a module built on this layer and the layer's module loader.
//
// Every library or program that has a DllMain or a string table links the layer's entry
// glue (module_entry.cpp). When the module is loaded, the glue registers it with the
// loader, handing over the module's own string table, and calls its DllMain with
// DLL_PROCESS_ATTACH; when it is unloaded, DLL_PROCESS_DETACH, then it is unregistered.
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
// Unregisters a module; its handle becomes invalid.
void PlatformModuleDetach(HMODULE module);

}  // extern "C"

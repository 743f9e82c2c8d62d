// The Windows host's folder and registry, for the host's own files (spooler/spooler.h
// describes both).
#pragma once

#include "platform/platform_cxx.h"

namespace hcy::spooler {

#if defined(_WIN32)
// The host folder (the folder of the loaded winspool.drv, no trailing backslash) and its
// System32 folder; empty with the last error set when the library's file cannot be told.
hcy::WideString HostFolderPath();
hcy::WideString HostSystemFolderPath();

// Why the host's registry could not be made the process's HKEY_LOCAL_MACHINE when the
// library was loaded, or 0 when it is. While it is not 0 the host refuses to start and every
// client call fails with it: HKEY_LOCAL_MACHINE would be the system's own.
DWORD HostRegistryError();

// Fails the calling client call with HostRegistryError() (the last error set, FALSE) when
// there is one; TRUE when the host's registry is in place.
BOOL HostRegistryReady();
#else
// On Linux the machine root's registry is the host's own.
inline BOOL HostRegistryReady() { return TRUE; }
#endif

}  // namespace hcy::spooler

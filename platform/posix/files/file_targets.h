// CreateFileW serves names that are no file on a drive (\\.\pipe\NAME, \\.\COM1) through
// openers that the modules owning those objects register.
#pragma once

#include "platform/platform.h"

namespace hcy {

// CreateFileW's arguments as the caller passed them (generic rights not yet expanded).
struct CreateFileRequest {
  LPCWSTR name;
  DWORD desiredAccess;
  DWORD shareMode;
  LPSECURITY_ATTRIBUTES security;
  DWORD creationDisposition;
  DWORD flagsAndAttributes;
};

// Returns the new handle, or INVALID_HANDLE_VALUE with the thread's last error set.
using CreateFileOpener = HANDLE (*)(const CreateFileRequest& request);

// Names that begin with `prefix` (compared without regard to case) go to `opener`; of
// several matching prefixes the longest wins. Safe to call from static initialisers.
void RegisterCreateFileTarget(const char16_t* prefix, CreateFileOpener opener);

// The opener registered for `name`, or null when the name is an ordinary file path.
CreateFileOpener FindCreateFileTarget(LPCWSTR name);

}  // namespace hcy

// The registry file shared by every process of a machine root: reading it (cached until the
// file changes), changing it atomically, and reporting a malformed file.
//
// Readers hold a shared flock on "system.reg.lock" beside the file while they read it;
// a change holds an exclusive one from reading the current file to renaming the new one
// over it, so concurrent changes from any number of processes and threads are applied one
// after another and none is lost. A change is written to a temporary file in the same
// folder, flushed to disk and renamed over the old file, so a reader always sees one whole
// version; a temporary file left by a writer that died before its rename is removed by the
// next change. A malformed file is never overwritten: every call that needs it fails with
// ERROR_BADDB until it is repaired.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/posix/registry/registry_tree.h"

namespace hcy {

using RegistrySnapshot = std::shared_ptr<const RegKeyRecord>;

// The registry as it is now. The file is read again only when it changed (another inode,
// size or modification time) since this process last looked. Returns ERROR_SUCCESS,
// ERROR_BADDB for a malformed file (RegistryMalformedReport tells why), or the error met
// reading the file. A missing file is an empty registry.
LONG RegistryRead(RegistrySnapshot& out);

// Applies `change` to the registry as it is now and writes the result. `change` returns a
// Win32 code; with a non-zero code, or with `changed` set to false, nothing is written.
// The result is `change`'s code or the error met reading or writing the file
// (ERROR_ACCESS_DENIED when this thread may not write the registry folder). `change` must
// not call back into the registry.
LONG RegistryChange(const std::function<LONG(RegKeyRecord& root, bool& changed)>& change);

// ERROR_SUCCESS when the calling thread (its file-system identity) may change the registry,
// else the reason (ERROR_ACCESS_DENIED when the registry folder is not writable for it).
LONG RegistryWriteAccess();

// "<root>/registry/system.reg line N: <what>" for the last malformed file met, or empty.
std::string RegistryMalformedReport();

}  // namespace hcy

// Registry key handles: what a handle stands for, and the argument rules every registry
// call shares.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/registry/registry_store.h"
#include "platform/posix/registry/registry_tree.h"

namespace hcy {

// One version of the registry that a handle's listings of one kind (values or subkeys) read.
struct KeyListingVersion {
  RegistrySnapshot version;        // null: none kept
  unsigned long long takenAt = 0;  // this process's count of changes before it was read
  bool fresh = false;              // kept by RegQueryInfoKeyW, not yet listed from index 0
};

// A key handle keeps its key's path and the rights granted when it was opened. The key is
// found by its path on every call, so a handle whose key was deleted (here or by another
// process) reports ERROR_KEY_DELETED from then on, except within a listing (below).
//
// Listings. Other processes rewrite the registry file at any moment, and a caller lists a
// key by index over several calls, so each handle keeps the version of the registry its
// listings read, one for its value listing and one for its subkey listing:
// - RegQueryInfoKeyW reads the registry as it is now and keeps that version for both. The
//   next RegEnumValueW and the next RegEnumKeyExW from index 0 list that same version, so
//   their counts and names agree with what RegQueryInfoKeyW reported.
// - Any other RegEnumValueW (RegEnumKeyExW) at index 0 starts a new listing of values
//   (subkeys): it reads the registry as it is now and keeps that version for that listing.
// - RegEnumValueW (RegEnumKeyExW) at an index above 0 reads the version kept for values
//   (subkeys); with none kept it reads the registry as it is now and keeps it.
// - A kept version is dropped once this process has changed that key (added, replaced or
//   deleted one of its values, created or deleted one of its subkeys, or deleted the key),
//   through this handle or any other: the next listing call reads the registry as it is
//   now, so this process sees its own changes at once, as with a registry of one process.
// Everything else (RegQueryValueExW, opening keys, changes) reads the registry as it is
// now. HKEY_LOCAL_MACHINE itself keeps no version: its listings read the current one.
struct RegistryKeyObject : HandleObject {
  RegistryKeyObject(std::vector<std::u16string> keyPath, REGSAM grantedAccess)
      : HandleObject(HandleKind::Key), path(std::move(keyPath)), granted(grantedAccess) {}
  const std::vector<std::u16string> path;  // key names from HKEY_LOCAL_MACHINE down
  const REGSAM granted;
  std::mutex listingLock;  // guards the two below: a handle may be used by several threads
  KeyListingVersion values;
  KeyListingVersion subkeys;
};

struct KeyRef {
  std::vector<std::u16string> path;
  REGSAM granted = 0;
};

// The key a handle stands for. HKEY_LOCAL_MACHINE itself is the root with every right.
// The other predefined keys give ERROR_INVALID_HANDLE: their hives are not kept on this
// platform, and a handle that cannot be used is what Windows reports for a hive that is not
// loaded. Anything that is not an open key handle gives ERROR_INVALID_HANDLE too.
LONG ResolveKey(HKEY key, KeyRef& out);

// Splits a subkey path ("A\B\C") into key names. Null or empty is no name (the key
// itself); one trailing backslash is allowed. A leading backslash or an empty name in the
// middle gives ERROR_INVALID_PARAMETER; with `forCreate`, so does a name that the registry
// file cannot carry (a line break or an unpaired surrogate).
LONG SplitSubKey(LPCWSTR subKey, bool forCreate, std::vector<std::u16string>& names);

// The rights a new handle gets for `desired`: generic rights mapped to key rights and
// MAXIMUM_ALLOWED to every right the caller has. Asking for a right that changes the
// registry (set value, create subkey, delete, ...) while the calling thread may not write
// the registry gives ERROR_ACCESS_DENIED, as opening a protected key does on Windows.
LONG GrantAccess(REGSAM desired, REGSAM& granted);

// Checks that the handle was opened with every right in `needed` (ERROR_ACCESS_DENIED).
inline LONG CheckAccess(const KeyRef& ref, REGSAM needed) {
  return (ref.granted & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The handle's key in `root`, or ERROR_KEY_DELETED when it is no longer there.
LONG LocateKey(const RegKeyRecord& root, const KeyRef& ref, const RegKeyRecord*& key);

// A new key handle in the handle table. ERROR_NOT_ENOUGH_MEMORY when the table is full.
// The thread's last error is left as it was.
LONG NewKeyHandle(std::vector<std::u16string> path, REGSAM granted, HKEY* result);

// Which call reads a version of the registry for a listing of `key` (see above).
enum class ListingCall { QueryInfo, EnumValue, EnumKey };

// The version of the registry that `call` at `index` on `key` reads, by the rules above.
// `key` is HKEY_LOCAL_MACHINE or a handle that ResolveKey accepted. Returns RegistryRead's
// result when it reads the registry as it is now.
LONG ListingVersion(HKEY key, ListingCall call, DWORD index, RegistrySnapshot& out);

// Records that this process changed the key at `path` (stored key names). Called after
// the change is written, before the changing call returns.
void NoteLocalChange(const std::vector<std::u16string>& path);

// A value name argument: null is the default (empty-named) value.
inline std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

}  // namespace hcy

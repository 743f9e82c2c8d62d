// Registry key handles: what a handle stands for, and the argument rules every registry
// call shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/registry/registry_tree.h"

namespace hcy {

// A key handle keeps its key's path and the rights granted when it was opened. The key is
// found by its path on every call, so a handle whose key was deleted (here or by another
// process) reports ERROR_KEY_DELETED from then on.
struct RegistryKeyObject : HandleObject {
  RegistryKeyObject(std::vector<std::u16string> keyPath, REGSAM grantedAccess)
      : HandleObject(HandleKind::Key), path(std::move(keyPath)), granted(grantedAccess) {}
  const std::vector<std::u16string> path;  // key names from HKEY_LOCAL_MACHINE down
  const REGSAM granted;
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

// A value name argument: null is the default (empty-named) value.
inline std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

}  // namespace hcy

// RegCreateKeyExW, RegOpenKeyExW, RegCloseKey, RegDeleteKeyW, RegEnumKeyExW and
// RegQueryInfoKeyW on HKEY_LOCAL_MACHINE.
#include <string.h>

#include <algorithm>

#include "platform/posix/registry/registry_handle.h"
#include "platform/posix/registry/registry_store.h"

namespace hcy {
namespace {

// Appends the stored names of the keys `names` leads to below `base`; false when one is
// missing.
bool WalkExisting(const RegKeyRecord& base, const std::vector<std::u16string>& names,
                  std::vector<std::u16string>& path) {
  const RegKeyRecord* key = &base;
  for (const std::u16string& name : names) {
    key = FindSubkey(*key, name);
    if (!key) return false;
    path.push_back(key->name);
  }
  return true;
}

// What opening or creating a key below `key` starts from: the parent, the names of
// `subKey` (`forCreate` applies the rules for names a new key may have), the access granted
// for `desired`, and the stored key of the parent in a snapshot of the registry.
struct KeyLookup {
  KeyRef parent;
  std::vector<std::u16string> names;
  REGSAM granted = 0;
  RegistrySnapshot snapshot;
  const RegKeyRecord* base = nullptr;
};

LONG StartKeyLookup(HKEY key, LPCWSTR subKey, bool forCreate, REGSAM desired, KeyLookup& lookup) {
  LONG error = ResolveKey(key, lookup.parent);
  if (error == ERROR_SUCCESS) error = SplitSubKey(subKey, forCreate, lookup.names);
  if (error == ERROR_SUCCESS) error = GrantAccess(desired, lookup.granted);
  if (error == ERROR_SUCCESS) error = RegistryRead(lookup.snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*lookup.snapshot, lookup.parent, lookup.base);
  return error;
}

void CopyName(const std::u16string& name, LPWSTR out) {
  memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = u'\0';
}

void PutFileTime(ULONGLONG time, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(time >> 32);
}

// Keys have no class here: the class is always the empty string.
LONG PutEmptyClass(LPWSTR keyClass, LPDWORD classChars) {
  if (!keyClass) {
    if (classChars) *classChars = 0;
    return ERROR_SUCCESS;
  }
  if (!classChars) return ERROR_INVALID_PARAMETER;
  if (*classChars < 1) return ERROR_MORE_DATA;
  keyClass[0] = u'\0';
  *classChars = 0;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace hcy

using namespace hcy;

// Creating a key needs the right to change the registry, not a right of the parent handle
// (Windows checks the parent key's security, not the handle). REG_OPTION_VOLATILE is
// accepted, but the key is kept in the file like any other: this platform has no boot
// after which volatile keys would vanish. Class and security attributes are not kept. A key
// more than kRegistryMaxDepth levels below HKEY_LOCAL_MACHINE cannot be made
// (ERROR_INVALID_PARAMETER).
extern "C" LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                       REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                       LPDWORD disposition) {
  (void)reserved;
  (void)keyClass;
  (void)security;
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options & ~REG_OPTION_VOLATILE) return ERROR_INVALID_PARAMETER;
  KeyLookup lookup;
  LONG error = StartKeyLookup(key, subKey, true, desired, lookup);
  if (error != ERROR_SUCCESS) return error;
  const KeyRef& parent = lookup.parent;
  const std::vector<std::u16string>& names = lookup.names;
  // No key lies deeper than the registry allows, however it is reached.
  if (parent.path.size() + names.size() > kRegistryMaxDepth) return ERROR_INVALID_PARAMETER;

  std::vector<std::u16string> path = parent.path;
  bool created = false;
  if (!WalkExisting(*lookup.base, names, path)) {
    error = RegistryChange([&](RegKeyRecord& root, bool& changed) -> LONG {
      RegKeyRecord* walk = FindKey(root, parent.path);
      if (!walk) return ERROR_KEY_DELETED;
      path = parent.path;
      changed = false;
      for (const std::u16string& name : names) {
        bool added = false;
        walk = &AddSubkey(*walk, name, &added);
        changed = changed || added;
        path.push_back(walk->name);
      }
      created = changed;  // once one key on the path is new, so is every key below it
      return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) return error;
    // Each key from the parent down gained a subkey or is new.
    for (size_t depth = parent.path.size(); created && depth <= path.size(); ++depth) {
      NoteLocalChange(std::vector<std::u16string>(path.begin(), path.begin() + depth));
    }
  }
  error = NewKeyHandle(std::move(path), lookup.granted, result);
  if (error == ERROR_SUCCESS && disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return error;
}

extern "C" LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  (void)options;
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyLookup lookup;
  LONG error = StartKeyLookup(key, subKey, false, desired, lookup);
  if (error != ERROR_SUCCESS) return error;
  std::vector<std::u16string> path = lookup.parent.path;
  if (!WalkExisting(*lookup.base, lookup.names, path)) return ERROR_FILE_NOT_FOUND;
  return NewKeyHandle(std::move(path), lookup.granted, result);
}

extern "C" LONG WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  auto object = HandleRemove(key, HandleKind::Key);
  if (!object) return ERROR_INVALID_HANDLE;
  return static_cast<LONG>(object->Close());
}

// A key that still has subkeys is refused with ERROR_ACCESS_DENIED, as on Windows; an
// empty subkey path deletes the handle's own key.
extern "C" LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  KeyRef parent;
  std::vector<std::u16string> names;
  RegistrySnapshot snapshot;
  const RegKeyRecord* base;
  LONG error = ResolveKey(key, parent);
  if (error == ERROR_SUCCESS) error = SplitSubKey(subKey, false, names);
  if (error == ERROR_SUCCESS) error = RegistryRead(snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*snapshot, parent, base);
  if (error != ERROR_SUCCESS) return error;
  std::vector<std::u16string> path = parent.path;
  if (!WalkExisting(*base, names, path)) return ERROR_FILE_NOT_FOUND;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // HKEY_LOCAL_MACHINE itself
  if (!FindKey(*snapshot, path)->subkeys.empty()) return ERROR_ACCESS_DENIED;

  std::vector<std::u16string> ownerPath(path.begin(), path.end() - 1);
  error = RegistryChange([&](RegKeyRecord& root, bool&) -> LONG {
    if (!FindKey(root, parent.path)) return ERROR_KEY_DELETED;
    RegKeyRecord* owner = FindKey(root, ownerPath);
    const RegKeyRecord* target = owner ? FindSubkey(*owner, path.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    RemoveSubkey(*owner, path.back());
    return ERROR_SUCCESS;
  });
  if (error == ERROR_SUCCESS) {
    NoteLocalChange(ownerPath);
    NoteLocalChange(path);
  }
  return error;
}

// Subkeys are listed from the version of the registry the handle keeps for its listing
// (registry_handle.h).
extern "C" LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                     LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWrite) {
  (void)reserved;
  KeyRef ref;
  RegistrySnapshot snapshot;
  const RegKeyRecord* found;
  LONG error = ResolveKey(key, ref);
  if (error == ERROR_SUCCESS) error = CheckAccess(ref, KEY_ENUMERATE_SUB_KEYS);
  if (error == ERROR_SUCCESS && (!name || !nameChars || (keyClass && !classChars))) error = ERROR_INVALID_PARAMETER;
  if (error == ERROR_SUCCESS) error = ListingVersion(key, ListingCall::EnumKey, index, snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*snapshot, ref, found);
  if (error != ERROR_SUCCESS) return error;
  if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const RegKeyRecord& sub = found->subkeys[index];
  // The room is counted in characters with the terminator; it is left unchanged when too
  // small (RegQueryInfoKeyW tells the longest name).
  if (*nameChars <= sub.name.size()) return ERROR_MORE_DATA;
  if ((error = PutEmptyClass(keyClass, classChars)) != ERROR_SUCCESS) return error;
  CopyName(sub.name, name);
  *nameChars = static_cast<DWORD>(sub.name.size());
  PutFileTime(sub.lastWrite, lastWrite);
  return ERROR_SUCCESS;
}

// Every out argument is optional. Lengths of names are in characters without the
// terminator, the longest data in bytes. The version read is kept for the handle's next
// listings (registry_handle.h), so they list what was counted here. Keys carry no class and no security descriptor
// here, so those sizes are 0.
extern "C" LONG WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                                        LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                                        LPDWORD values, LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                                        LPDWORD securityDescriptorBytes, PFILETIME lastWrite) {
  (void)reserved;
  KeyRef ref;
  RegistrySnapshot snapshot;
  const RegKeyRecord* found;
  LONG error = ResolveKey(key, ref);
  if (error == ERROR_SUCCESS) error = CheckAccess(ref, KEY_QUERY_VALUE);
  if (error == ERROR_SUCCESS) error = ListingVersion(key, ListingCall::QueryInfo, 0, snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*snapshot, ref, found);
  if (error == ERROR_SUCCESS) error = PutEmptyClass(keyClass, classChars);
  if (error != ERROR_SUCCESS) return error;
  size_t longestSubKey = 0;
  for (const RegKeyRecord& sub : found->subkeys) longestSubKey = std::max(longestSubKey, sub.name.size());
  size_t longestName = 0;
  size_t longestData = 0;
  for (const RegValueRecord& value : found->values) {
    longestName = std::max(longestName, value.name.size());
    longestData = std::max(longestData, value.data.size());
  }
  if (subKeys) *subKeys = static_cast<DWORD>(found->subkeys.size());
  if (maxSubKeyChars) *maxSubKeyChars = static_cast<DWORD>(longestSubKey);
  if (maxClassChars) *maxClassChars = 0;
  if (values) *values = static_cast<DWORD>(found->values.size());
  if (maxValueNameChars) *maxValueNameChars = static_cast<DWORD>(longestName);
  if (maxValueBytes) *maxValueBytes = static_cast<DWORD>(longestData);
  if (securityDescriptorBytes) *securityDescriptorBytes = 0;
  PutFileTime(found->lastWrite, lastWrite);
  return ERROR_SUCCESS;
}

// RegQueryValueExW, RegSetValueExW, RegDeleteValueW and RegEnumValueW.
#include <string.h>

#include "platform/posix/faults/call_faults.h"
#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_handle.h"
#include "platform/posix/registry/registry_store.h"

namespace hcy {
namespace {

// The value's type and data into the caller's optional places. With no data buffer only
// the size is reported; a buffer that is too small gives ERROR_MORE_DATA with the size it
// needs.
LONG PutData(const RegValueRecord& value, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  if (type) *type = value.type;
  DWORD size = static_cast<DWORD>(value.data.size());
  if (!data) {
    if (dataBytes) *dataBytes = size;
    return ERROR_SUCCESS;
  }
  LONG result = ERROR_SUCCESS;
  if (*dataBytes < size) {
    result = ERROR_MORE_DATA;
  } else if (size > 0) {
    memcpy(data, value.data.data(), size);
  }
  *dataBytes = size;
  return result;
}

// The key behind `key` in the registry as it is now, checked for `needed` rights.
LONG ReadKey(HKEY key, REGSAM needed, KeyRef& ref, RegistrySnapshot& snapshot, const RegKeyRecord*& found) {
  LONG error = ResolveKey(key, ref);
  if (error == ERROR_SUCCESS) error = CheckAccess(ref, needed);
  if (error == ERROR_SUCCESS) error = RegistryRead(snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*snapshot, ref, found);
  return error;
}

}  // namespace
}  // namespace hcy

using namespace hcy;

extern "C" LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                        LPDWORD dataBytes) {
  KeyRef ref;
  RegistrySnapshot snapshot;
  const RegKeyRecord* found;
  LONG error = ReadKey(key, KEY_QUERY_VALUE, ref, snapshot, found);
  if (error != ERROR_SUCCESS) return error;
  if (reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
  const RegValueRecord* value = FindValue(*found, ValueName(valueName));
  if (!value) return ERROR_FILE_NOT_FOUND;
  return PutData(*value, type, data, dataBytes);
}

// The bytes are kept exactly as given, whatever the type says about them (a REG_DWORD of
// another size than 4, a REG_SZ without terminator or of odd length).
extern "C" LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                      DWORD dataBytes) {
  (void)reserved;
  if (LONG injected = hcy::CallFailure(PLATFORM_CALLS_REGISTRY_WRITE, "RegSetValueExW", HCY_CALLER)) return injected;
  KeyRef ref;
  LONG error = ResolveKey(key, ref);
  if (error == ERROR_SUCCESS) error = CheckAccess(ref, KEY_SET_VALUE);
  if (error != ERROR_SUCCESS) return error;
  if (!data && dataBytes > 0) return ERROR_NOACCESS;  // Windows faults on reading the missing buffer
  std::u16string_view name = ValueName(valueName);
  if (!RegFileCanHoldValueName(name)) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes(data, data + dataBytes);
  bool changed = false;
  error = RegistryChange([&](RegKeyRecord& root, bool& changing) -> LONG {
    RegKeyRecord* found = FindKey(root, ref.path);
    if (!found) return ERROR_KEY_DELETED;
    const RegValueRecord* old = FindValue(*found, name);
    changed = changing = !old || old->type != type || old->data != bytes;
    if (changed) PutValue(*found, name, type, bytes);
    return ERROR_SUCCESS;
  });
  if (error == ERROR_SUCCESS && changed) NoteLocalChange(ref.path);
  return error;
}

extern "C" LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  if (LONG injected = hcy::CallFailure(PLATFORM_CALLS_REGISTRY_WRITE, "RegDeleteValueW", HCY_CALLER)) return injected;
  KeyRef ref;
  RegistrySnapshot snapshot;
  const RegKeyRecord* found;
  LONG error = ReadKey(key, KEY_SET_VALUE, ref, snapshot, found);
  if (error != ERROR_SUCCESS) return error;
  std::u16string_view name = ValueName(valueName);
  if (!FindValue(*found, name)) return ERROR_FILE_NOT_FOUND;
  error = RegistryChange([&](RegKeyRecord& root, bool&) -> LONG {
    RegKeyRecord* current = FindKey(root, ref.path);
    if (!current) return ERROR_KEY_DELETED;
    return RemoveValue(*current, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (error == ERROR_SUCCESS) NoteLocalChange(ref.path);
  return error;
}

// Values are listed in the order they were created, from the version of the registry the
// handle keeps for its listing (registry_handle.h). The name room is counted in characters
// with the terminator and is left unchanged when too small; on success it holds the
// name's length without the terminator.
extern "C" LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                                     LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  KeyRef ref;
  RegistrySnapshot snapshot;
  const RegKeyRecord* found;
  LONG error = ResolveKey(key, ref);
  if (error == ERROR_SUCCESS) error = CheckAccess(ref, KEY_QUERY_VALUE);
  if (error == ERROR_SUCCESS) error = ListingVersion(key, ListingCall::EnumValue, index, snapshot);
  if (error == ERROR_SUCCESS) error = LocateKey(*snapshot, ref, found);
  if (error != ERROR_SUCCESS) return error;
  if (!valueName || !valueNameChars || reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
  if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValueRecord& value = found->values[index];
  if (*valueNameChars <= value.name.size()) return ERROR_MORE_DATA;
  memcpy(valueName, value.name.data(), value.name.size() * sizeof(WCHAR));
  valueName[value.name.size()] = u'\0';
  *valueNameChars = static_cast<DWORD>(value.name.size());
  return PutData(value, type, data, dataBytes);
}

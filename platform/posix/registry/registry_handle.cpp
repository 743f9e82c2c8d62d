#include "platform/posix/registry/registry_handle.h"

#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_store.h"

namespace hcy {
namespace {

constexpr ULONG_PTR kPredefinedFirst = 0x80000000u;
constexpr ULONG_PTR kPredefinedLast = 0x800000FFu;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kChangingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | kWriteDac | kWriteOwner;

}  // namespace

LONG ResolveKey(HKEY key, KeyRef& out) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
  if (key == HKEY_LOCAL_MACHINE) {
    out.path.clear();
    out.granted = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  if (value >= kPredefinedFirst && value <= kPredefinedLast) return ERROR_INVALID_HANDLE;
  auto object = HandleGetAs<RegistryKeyObject>(key, HandleKind::Key);
  if (!object) return ERROR_INVALID_HANDLE;
  out.path = object->path;
  out.granted = object->granted;
  return ERROR_SUCCESS;
}

LONG SplitSubKey(LPCWSTR subKey, bool forCreate, std::vector<std::u16string>& names) {
  names.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::u16string_view rest(subKey);
  // A path relative to a key must not start at a root; repeated separators inside it count
  // as one, as the system's registry reads them.
  if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!rest.empty()) {
    size_t slash = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, slash);
    if (name.empty()) {
      rest = rest.substr(1);
      continue;
    }
    if (forCreate && !RegFileCanHoldKeyName(name)) return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
    if (slash == std::u16string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return ERROR_SUCCESS;
}

LONG GrantAccess(REGSAM desired, REGSAM& granted) {
  granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED |
                        KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (desired & GENERIC_READ) granted |= KEY_READ;
  if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
  if (desired & GENERIC_EXECUTE) granted |= KEY_EXECUTE;
  if (desired & GENERIC_ALL) granted |= KEY_ALL_ACCESS;
  if (granted & kChangingRights) {
    LONG access = RegistryWriteAccess();
    if (access != ERROR_SUCCESS) return access;
  }
  if (desired & MAXIMUM_ALLOWED) granted |= RegistryWriteAccess() == ERROR_SUCCESS ? KEY_ALL_ACCESS : KEY_READ;
  return ERROR_SUCCESS;
}

LONG LocateKey(const RegKeyRecord& root, const KeyRef& ref, const RegKeyRecord*& key) {
  key = FindKey(root, ref.path);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG NewKeyHandle(std::vector<std::u16string> path, REGSAM granted, HKEY* result) {
  DWORD lastError = GetLastError();
  HANDLE handle = HandleInsert(std::make_shared<RegistryKeyObject>(std::move(path), granted));
  SetLastError(lastError);
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *result = static_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

}  // namespace hcy
